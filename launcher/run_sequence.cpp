#include "launcher/run_sequence.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "attached/attached_format.h"
#include "attached/attached_reader.h"
#include "attached/cached_tree.h"
#include "attached/file_extraction.h"
#include "attached/tree_check.h"
#include "base/wide_copy.h"
#include "child/child_command_line.h"
#include "child/child_launch.h"
#include "child/clean_up.h"
#include "child/main_module.h"
#include "child/stale_folders.h"
#include "launcher/env_vars.h"
#include "launcher/fatal_error.h"
#include "launcher/launcher_sections.h"
#include "launcher/own_path.h"
#include "launcher/parent_environment.h"
#include "launcher/role.h"
#include "launcher/run_interruption.h"
#include "launcher/shared_state.h"
#include "pathspec/path_spec.h"

namespace {

// The value of TAVRIN_ONEFILE_DIRECTORY: the launcher's folder.
wchar_t directory_value[OWN_PATH_CHARS];

// The parent hands the main module the folder of the launcher executable
// (the module path as the system reports it, cut at its last backslash)
// and the first argument exactly as the runtime split it.
void set_directory_variables(const wchar_t *original_argv0) {
  copy_wide_bounded(directory_value, get_own_executable_path(/*resolve=*/false), OWN_PATH_CHARS);
  wchar_t *last_backslash = wcsrchr(directory_value, L'\\');
  if (last_backslash != nullptr) *last_backslash = L'\0';
  set_env_var(ENV_DIRECTORY, directory_value);
  if (original_argv0 != nullptr) set_env_var(ENV_ORIGINAL_ARGV0, original_argv0);
}

// Decided once, with the target directory (choose_target_directory).
bool cached = false;

// While the child or the application starts: what killed parents of
// earlier runs left in the temporary folder, or, in the cached mode, other
// versions' trees.
void sweep_stale_folders() {
  ULONGLONG deadline = GetTickCount64() + STALE_SWEEP_BUDGET_MS;
  if (cached) {
    remove_other_cached_trees(deadline);
  } else {
    remove_stale_target_directories(deadline);
  }
}

// The parent's unpack: into a fresh per-run folder of its own, or, in the
// cached mode, only where the kept tree is missing or damaged.
void unpack_for_parent() {
  if (cached) {
    prepare_cached_tree();
    return;
  }
  open_attached_data();
  create_target_directory();
  walk_file_records(launcher_role::parent);
}

// Fills target_directory. In the cached mode both roles expand the cache
// root, and the parent keeps to it only when it can claim it (the user's
// alone). Otherwise the parent's expansion of the per-run path spec stores
// fresh time and token values, and the child's reads them back, and takes
// the per-run directory for the values' presence: both roles arrive at the
// same directory.
void choose_target_directory(launcher_role role) {
  cached = use_cached_tree(role);
  // A failed expansion is reported before the partial result is made
  // absolute: an empty one cannot be, and would end in the abort alone.
  if (cached) {
    if (!expand_cached_tree_path(target_directory)) fail_expand_spec(cache_root_spec());
    make_target_directory_absolute();
    if (role == launcher_role::child || claim_cache_root()) return;
    cached = false;
  }
  if (!expand_path_spec(target_directory, TARGET_DIRECTORY_SPEC, MAX_PATH_CHARS)) {
    fail_expand_spec(TARGET_DIRECTORY_SPEC);
  }
  make_target_directory_absolute();
}

DWORD WINAPI sweep_beside_application(void *) {
  sweep_stale_folders();
  return 0;
}

// The sweep runs on a thread of its own at the lowest priority, so that
// the application's start never waits for it; returns the thread, or null
// when none can be had (the sweep then waits for a later run). The
// application may end the process in the middle of a delete: each tree is
// renamed to a ".stale" name before its delete begins, so a later run
// takes what is left for the rest of a removed tree, never for a whole one.
HANDLE start_sweep_beside_application() {
  HANDLE sweeper = CreateThread(/*attributes=*/nullptr, /*stack_size=*/65536, sweep_beside_application,
                                /*parameter=*/nullptr, CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION,
                                /*thread_id=*/nullptr);
  if (sweeper == nullptr) return nullptr;
  SetThreadPriority(sweeper, THREAD_PRIORITY_LOWEST);
  ResumeThread(sweeper);
  return sweeper;
}

// The cached mode with a kept tree: nothing is deleted at the end, so no
// parent needs to wait, and this process runs the application itself, as
// the child would: the same arguments (the first the launcher's full
// path), the same variables, the main thread and its stack, run_code's
// result as the exit code, once the sweep beside it has ended. The root
// and the in-use marker stay held until the process ends. From here on
// console events are the application's
// own: the handler goes first, then, under the clean-up lock (a handler
// already dispatched either finished its clean-up, and the run ends as
// interrupted, or finds nothing of this run's to delete), the target
// directory becomes the kept tree.
int run_application_here() {
  SetConsoleCtrlHandler(console_event_handler, /*add=*/FALSE);
  lock_clean_up();
  if (run_interrupted.load()) end_interrupted_run();
  enter_cached_tree();
  unlock_clean_up();
  if (main_module_path[0] == L'\0') fail_with_message(MESSAGE_NO_MAIN_MODULE);
  if (__wargv != nullptr) __wargv[0] = const_cast<wchar_t *>(get_launch_module_path());
  // The check's first helper, where one waits, takes the sweep: no thread
  // is started on the way to the application.
  HANDLE sweeper = hand_job_to_check_helper(sweep_beside_application);
  if (sweeper == nullptr) sweeper = start_sweep_beside_application();
  int exit_code = run_main_module();
  // A short-lived application would otherwise end the sweep with the
  // process, run after run: the end waits for it (within its budget).
  if (sweeper != nullptr) {
    WaitForSingleObject(sweeper, INFINITE);
    CloseHandle(sweeper);
  }
  return exit_code;
}

}  // namespace

void make_target_directory_absolute() {
  wchar_t full_path[MAX_PATH_CHARS];
  DWORD length = GetFullPathNameW(target_directory, MAX_PATH_CHARS, full_path, /*file_part=*/nullptr);
  if (length == 0 || length >= MAX_PATH_CHARS) abort_launcher();
  copy_wide_bounded(target_directory, full_path, MAX_PATH_CHARS);
}

int launcher_main() {
  wchar_t **argv = __wargv;

  // The current directory is no place to look for DLLs.
  SetDllDirectoryW(L"");
  // The block and the build values: sections of the launcher's own image.
  load_launcher_sections();

  launcher_role role = detect_child_role() ? launcher_role::child : launcher_role::parent;
  if (role == launcher_role::parent) prepare_parent_environment();

  choose_target_directory(role);

  // Registered only now, when the target directory is final: the handler's
  // thread reads it without a lock.
  if (role == launcher_role::parent && !SetConsoleCtrlHandler(console_event_handler, /*add=*/TRUE)) {
    fail_with_message(MESSAGE_SIGNAL_HANDLER);
  }

  check_attached_data_header();
  if (role == launcher_role::child) {
    open_attached_data();
    walk_file_records(role);
    // A list without file records leaves no main module; a further child
    // would meet the same list, so the child ends here.
    if (main_module_path[0] == L'\0') fail_with_message(MESSAGE_NO_MAIN_MODULE);
    return run_main_module();
  }

  unpack_for_parent();
  set_directory_variables(argv != nullptr ? argv[0] : nullptr);
  if (cached) return run_application_here();
  return static_cast<int>(launch_child_and_wait(sweep_stale_folders));
}
