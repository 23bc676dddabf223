#include "launcher/fatal_error.h"

#include <stdio.h>
#include <stdlib.h>

#include "launcher/run_interruption.h"
#include "launcher/target_directory_removal.h"

namespace {

constexpr DWORD FORMAT_FLAGS = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD LANGUAGE_ENGLISH_US = 1033;

// Ends a reported failure with exit code 2. A target directory that this
// run made goes first, empty or partly unpacked: a damaged launcher fails
// at every start and never reaches a later run's sweep. The clean-up lock
// is held to the end: a console handler already deleting the target
// directory is waited for, and one that comes later finds the process
// ending.
[[noreturn]] void exit_failed() {
  lock_clean_up();
  remove_target_directory_after_failure();
  exit(FATAL_EXIT_CODE);
}

}  // namespace

void report_system_error(const char *message, DWORD code) {
  char *text = nullptr;
  DWORD length = FormatMessageA(FORMAT_FLAGS, /*source=*/nullptr, code, LANGUAGE_ENGLISH_US,
                                reinterpret_cast<char *>(&text), /*size=*/0, /*arguments=*/nullptr);
  // No text for this code (or no English message table): it prints empty.
  if (text == nullptr) length = 0;
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
  fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(code), length > 0 ? text : "");
  // The text is not released: every caller but the tests ends the process next.
}

// A failure after a console event has started the clean-up is most likely
// its consequence (the directory being written is gone): the run then ends
// as interrupted, without the message. stop_if_interrupted() sees to that.

void fail_with_message(const char *message) {
  stop_if_interrupted();
  puts(message);
  exit_failed();
}

void fail_with_system_error(const char *message, DWORD code) {
  stop_if_interrupted();
  report_system_error(message, code);
  exit_failed();
}

void fail_open_for_writing(const wchar_t *path) {
  stop_if_interrupted();
  fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
  exit_failed();
}

// A message that names a path, then the code and the system's text.
[[noreturn]] void fail_with_path(const char *message, const wchar_t *path, DWORD code) {
  stop_if_interrupted();
  // The path as the C runtime converts it, like every path in a message.
  static char text[3 * 4096 + 128];
  snprintf(text, sizeof text, "%s '%ls'", message, path);
  report_system_error(text, code);
  exit_failed();
}

void fail_create_target_directory(const wchar_t *path, DWORD code) {
  fail_with_path("Error, couldn't create target directory", path, code);
}

void fail_replace_cached_tree(const wchar_t *path, DWORD code) {
  fail_with_path("Error, couldn't replace the damaged cached copy", path, code);
}

void fail_expand_spec(const wchar_t *spec) {
  fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
  fflush(stderr);
  abort_launcher();
}
