#include "child/clean_up.h"

#include "child/child_handle.h"
#include "launcher/run_interruption.h"
#include "launcher/shared_state.h"
#include "launcher/target_directory_removal.h"

namespace {

constexpr DWORD CHILD_GRACE_MS = 5000;

void end_child() {
  // Whoever takes the handle out of the slot owns it: the other thread
  // finds the slot empty, so the handle is closed exactly once and never
  // used after that.
  HANDLE child = take_child_process_handle();
  if (child == nullptr) return;
  if (WaitForSingleObject(child, CHILD_GRACE_MS) != WAIT_OBJECT_0) {
    TerminateProcess(child, STATUS_CONTROL_C_EXIT);
  }
  CloseHandle(child);
}

void clean_up_locked() {
  end_child();
  if (!target_directory_begun.load()) return;
  delete_target_directory();
}

}  // namespace

void clean_up() {
  lock_clean_up();
  clean_up_locked();
  unlock_clean_up();
}

BOOL WINAPI console_event_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      begin_interrupted_clean_up();
      clean_up_locked();
      end_interrupted_run();
      break;
    default:
      break;
  }
  return FALSE;
}
