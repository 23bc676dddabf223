// The slot that holds the child's process handle while the parent waits.
//
// Two threads use it: the main thread, which starts and waits for the child,
// and the thread on which the system runs the console control handler. The
// handle is only ever taken out of the slot by an atomic exchange, so
// exactly one thread owns it, waits on it last and closes it; the other
// finds the slot empty and never touches that handle.
#pragma once

#include <windows.h>

#include <atomic>

// Empty (null) at start; holds the child's process handle from its start
// until one thread has taken it out.
extern std::atomic<HANDLE> child_process_handle;

// Empties the slot and returns what it held (null when it was empty). The
// caller owns the returned handle and must close it.
HANDLE take_child_process_handle();
