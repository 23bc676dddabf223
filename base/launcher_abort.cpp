#include "base/launcher_abort.h"

#include <windows.h>

#include <stdlib.h>

void abort_launcher() {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    // The fast-fail request: interrupt 0x29 with the code in ECX. It never
    // returns; the system ends the process with STATUS_STACK_BUFFER_OVERRUN.
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
    __builtin_unreachable();
  }
  abort();
}
