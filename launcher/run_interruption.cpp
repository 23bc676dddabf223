#include "launcher/run_interruption.h"

std::atomic<bool> run_interrupted{false};
void (*end_process_for_tests)(UINT exit_code) = nullptr;

namespace {

SRWLOCK clean_up_lock = SRWLOCK_INIT;

void end_process(UINT exit_code) {
  if (end_process_for_tests != nullptr) {
    end_process_for_tests(exit_code);
    return;
  }
  ExitProcess(exit_code);
}

}  // namespace

void lock_clean_up() { AcquireSRWLockExclusive(&clean_up_lock); }

void unlock_clean_up() { ReleaseSRWLockExclusive(&clean_up_lock); }

void begin_interrupted_clean_up() {
  // The mark is set only while the lock is held: whoever sees it and then
  // takes the lock waits for this clean-up to end.
  lock_clean_up();
  run_interrupted.store(true);
}

void end_interrupted_run() {
  unlock_clean_up();
  end_process(STATUS_CONTROL_C_EXIT);
}

void stop_if_interrupted() {
  if (!run_interrupted.load()) return;
  lock_clean_up();
  end_interrupted_run();
}
