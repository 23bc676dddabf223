#include "launcher/run_sequence.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "attached/attached_format.h"
#include "attached/attached_reader.h"
#include "attached/file_extraction.h"
#include "child/child_launch.h"
#include "child/clean_up.h"
#include "child/main_module.h"
#include "launcher/env_vars.h"
#include "launcher/fatal_error.h"
#include "launcher/own_path.h"
#include "launcher/parent_environment.h"
#include "launcher/role.h"
#include "launcher/shared_state.h"
#include "launcher/wide_copy.h"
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

  launcher_role role = detect_child_role() ? launcher_role::child : launcher_role::parent;
  if (role == launcher_role::parent) prepare_parent_environment();

  // The parent's expansion stores fresh time and token values; the child's
  // reads them back, so both arrive at the same directory.
  bool expanded = expand_path_spec(target_directory, TARGET_DIRECTORY_SPEC, MAX_PATH_CHARS);
  make_target_directory_absolute();
  if (!expanded) fail_expand_spec(TARGET_DIRECTORY_SPEC);

  // Registered only now, when the target directory is final: the handler's
  // thread reads it without a lock.
  if (role == launcher_role::parent && !SetConsoleCtrlHandler(console_event_handler, /*add=*/TRUE)) {
    fail_with_message(MESSAGE_SIGNAL_HANDLER);
  }

  check_attached_data_header();
  open_attached_data();
  // The parent unpacks only into a folder that it has just made, as its own.
  if (role == launcher_role::parent) create_target_directory();
  walk_file_records(role);

  if (role == launcher_role::child) {
    // A list without file records leaves no main module; a further child
    // would meet the same list, so the child ends here.
    if (main_module_path[0] == L'\0') fail_with_message(MESSAGE_NO_MAIN_MODULE);
    return run_main_module();
  }

  set_directory_variables(argv != nullptr ? argv[0] : nullptr);
  return static_cast<int>(launch_child_and_wait());
}
