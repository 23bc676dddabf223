/*
 * Emptying the slot is one exchange, so two takers never share a handle.
 */
#include "child/child_handle.h"

std::atomic<HANDLE> child_process_handle{nullptr};

HANDLE take_child_process_handle() { return child_process_handle.exchange(nullptr); }
