// How a console event that ends the run and the main thread agree.
//
// The console handler runs the clean-up on a thread of its own while the
// main thread may still be unpacking, starting the child or failing. Both
// take the clean-up lock around their clean-up, so the two never delete at
// once; the handler marks the run interrupted once it holds the lock. The
// main thread looks at the mark at every record, every chunk, right after
// the child starts and on every failure exit: once it is set, the main
// thread waits for the handler's clean-up to finish and ends the process
// with STATUS_CONTROL_C_EXIT, so an interrupted run never ends with 0 and
// never ends halfway through the delete.
#pragma once

#include <windows.h>

#include <atomic>

// Set by the console handler while it holds the clean-up lock; never
// cleared (but by tests).
extern std::atomic<bool> run_interrupted;

// The clean-up lock: held by whichever thread runs the clean-up.
void lock_clean_up();
void unlock_clean_up();

// The handler's start: takes the clean-up lock, then marks the run
// interrupted. The caller runs the clean-up and then end_interrupted_run().
void begin_interrupted_clean_up();

// Releases the clean-up lock and ends the process with
// STATUS_CONTROL_C_EXIT (0xC000013A), the code the system gives a process
// that a console event ends.
void end_interrupted_run();

// Returns at once when the run is not interrupted. Otherwise waits until
// the handler's clean-up has finished and ends the process as
// end_interrupted_run() does.
void stop_if_interrupted();

// Test seam: null in the launcher. When set, it is called instead of ending
// the process, and the functions above return to their caller.
extern void (*end_process_for_tests)(UINT exit_code);
