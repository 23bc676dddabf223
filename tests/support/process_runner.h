// Starting programs from a Windows test: an exact command line, an
// environment derived from the test's own, standard output and standard
// error captured apart (as bytes, CR LF included) and the full 32-bit
// exit code.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct process_options {
  std::wstring application;   // empty: taken from the command line by the system
  std::wstring command_line;  // exactly as the program gets it
  // Changes to the test's environment: a value sets, nullopt removes.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
  std::wstring current_directory;  // empty: the test's own
  std::wstring input_path;         // standard input from this file; empty: NUL
  DWORD timeout_ms = 60000;
  DWORD creation_flags = 0;
  // Start with this user's token without elevation (Wine runs every
  // program elevated unless told otherwise).
  bool limited_token = false;
};

struct process_result {
  DWORD exit_code = 0;
  bool timed_out = false;  // the program was terminated after timeout_ms
  std::string out;
  std::string err;
  DWORD process_id = 0;
};

// CreateProcessW (or CreateProcessAsUserW with token, when not null), tried
// again when it fails with ERROR_INTERNAL_ERROR: under Wine a new process
// now and then cannot map its shared user data page (the address is taken
// in the new Unix process) and ends before any of its own code has run,
// and the call reports 1359 (1 in some thousands of starts, more on a
// loaded machine). At most CREATE_PROCESS_TRIES calls; each retry is logged on
// this program's standard error. Every other failure, and 1359 on the last
// try, is returned at once with GetLastError intact.
constexpr int CREATE_PROCESS_TRIES = 3;
BOOL create_process_retrying(HANDLE token, const wchar_t *application, wchar_t *command_line,
                             BOOL inherit_handles, DWORD flags, void *environment,
                             const wchar_t *current_directory, STARTUPINFOW *startup,
                             PROCESS_INFORMATION *info);

// Puts this test program into a job that ends every process still in it
// when the program ends: whatever the program started, and what those
// started in turn, cannot outlive it, hold its output open or run on into
// the next test program. Called once, first thing in main.
void end_started_processes_with_test();

// Runs the program to its end. Fails the calling test (and returns an
// empty result) when the program cannot be started.
process_result run_process(const process_options &options);

// A process started with captured output that the test controls while it
// runs; finish_process waits for it and collects the result.
struct running_process {
  PROCESS_INFORMATION info{};
  HANDLE out_file = INVALID_HANDLE_VALUE;
  HANDLE err_file = INVALID_HANDLE_VALUE;
  std::wstring out_path;
  std::wstring err_path;
};
bool start_process(const process_options &options, running_process &process);
process_result finish_process(running_process &process, DWORD timeout_ms);

// Ctrl-C the way a user sends it: use_own_console() once, before the
// programs are started, gives this test program a console of its own that
// they share; send_ctrl_c() then raises Ctrl-C on it. The event reaches this
// program too, later than the call returns, and Wine would end it with exit
// code 0, which would look like a pass: a handler that consumes the event
// stays for the rest of the program.
void use_own_console();
void send_ctrl_c();

// Options for starting a launcher as a user would: the launcher as the
// application, the given command line, none of the launcher's six
// variables inherited, and TEMP and TMP pointing at temp, so that the
// target directory lands in a folder of the test's own.
process_options launcher_start_options(const std::wstring &launcher, const std::wstring &command_line,
                                       const std::wstring &temp);

// Quotes one argument so that the C runtime's splitter gives it back.
std::wstring quote_argument(const std::wstring &argument);

// The program, then the arguments, each quoted as needed.
std::wstring make_command_line(const std::wstring &program, const std::vector<std::wstring> &arguments);
