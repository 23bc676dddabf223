/*
 * Starts programs for the tests, captures what they write, and reports how they ended. A start
 * builds an environment block from the test's own variables plus the requested changes, opens two
 * fresh capture files and hands them to the child as inherited handles. start_process repeats that
 * whole step on ERROR_INTERNAL_ERROR, and finish_process waits, closes the handles, reads both
 * files and deletes them; run_process joins the two. A running_process filled by a successful
 * start owns open handles and files on disk until finish_process gets it. The rest sets up the
 * job, the console and the command lines that such starts rely on.
 */
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <map>

#include "tests/support/test_files.h"

namespace {

// Folding environment names as Windows does: case-insensitive.
struct name_less {
  // Two names that differ only in case compare as equal here, so the map holds one entry for both.
  // A change to "PATH" thus replaces the value of an inherited "Path", and the key keeps its first
  // spelling.
  bool operator()(const std::wstring &a, const std::wstring &b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  }
};

// Builds the block as CreateProcessW wants it: NAME=value strings, each ended by a null, and one
// more null after the last. Changes are applied in their given order, so a later one for the same
// name wins, and removing a name that is not there does nothing.
std::vector<wchar_t> make_environment_block(const process_options &options) {
  std::map<std::wstring, std::wstring, name_less> variables;
  std::vector<std::wstring> hidden;  // entries such as "=C:=C:\dir" keep their place
  wchar_t *strings = GetEnvironmentStringsW();
  for (const wchar_t *entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    // The search starts at the second character, so a leading equals sign is never taken for the
    // separator.
    const wchar_t *equals = wcschr(entry + 1, L'=');
    if (entry[0] == L'=' || equals == nullptr) {
      hidden.emplace_back(entry);
      continue;
    }
    variables[std::wstring(entry, equals)] = std::wstring(equals + 1);
  }
  FreeEnvironmentStringsW(strings);
  for (const auto &change : options.environment) {
    if (change.second) {
      variables[change.first] = *change.second;
    } else {
      variables.erase(change.first);
    }
  }
  std::vector<wchar_t> block;
  for (const auto &entry : hidden) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  // The map yields the names sorted without regard to case, the order Windows documents for an
  // environment block.
  for (const auto &variable : variables) {
    std::wstring entry = variable.first + L"=" + variable.second;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The handle is inheritable so that the child can write through it. Sharing for read, write and
// delete lets read_file open the file, and DeleteFileW remove it, even while some process still
// holds a handle to it.
HANDLE create_capture_file(const std::wstring &path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, /*bInheritHandle=*/TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// The process id keeps test programs that run side by side apart, and the counter keeps the names
// within one program apart. It rises on each call, so the first start gets "-1.out" and "-2.err",
// and a retry gets "-3.out" and "-4.err".
std::wstring capture_path(const wchar_t *stream) {
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"tavrin-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter) + L"." + stream;
}

// The token of this process's user without its elevation: the linked
// token, which both Windows and Wine keep for an elevated token. Null when
// there is none.
HANDLE make_limited_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  BOOL got = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!got) return nullptr;
  HANDLE primary = nullptr;
  // CreateProcessAsUserW needs a primary token, hence the copy. If the copy fails, primary is
  // still null and the caller sees the same result as for a missing linked token. The caller
  // closes the returned handle.
  DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  return primary;
}

// CreateProcessW, or CreateProcessAsUserW when token is not null.
BOOL create_process_as(HANDLE token, const wchar_t *application, wchar_t *command_line, BOOL inherit_handles,
                       DWORD flags, void *environment, const wchar_t *current_directory, STARTUPINFOW *startup,
                       PROCESS_INFORMATION *info) {
  return token != nullptr ? CreateProcessAsUserW(token, application, command_line, nullptr, nullptr,
                                                 inherit_handles, flags, environment, current_directory, startup,
                                                 info)
                          : CreateProcessW(application, command_line, nullptr, nullptr, inherit_handles, flags,
                                           environment, current_directory, startup, info);
}

// The one line on standard error that says a start is tried again, and
// what the failed start left in its captured output.
void log_start_retry(const wchar_t *program, int attempt, const std::string &left_behind) {
  fprintf(stderr, "retrying CreateProcessW after error 1359 (try %d of %d): %s\n", attempt, CREATE_PROCESS_TRIES,
          narrow(program).c_str());
  if (!left_behind.empty()) fprintf(stderr, "the failed start wrote:\n%s\n", left_behind.c_str());
  fflush(stderr);
}

// One try of start_process, with capture files of its own; 0 or the error
// of the failed start, after which nothing of the try is left open.
DWORD start_process_once(const process_options &options, running_process &process) {
  process.out_path = capture_path(L"out");
  process.err_path = capture_path(L"err");
  process.out_file = create_capture_file(process.out_path);
  process.err_file = create_capture_file(process.err_path);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, /*bInheritHandle=*/TRUE};
  HANDLE input = CreateFileW(options.input_path.empty() ? L"NUL" : options.input_path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = process.out_file;
  startup.hStdError = process.err_file;

  std::vector<wchar_t> environment = make_environment_block(options);
  // CreateProcessW may write into its command line buffer, so it gets a copy, and each try begins
  // from the unchanged options.
  std::wstring command_line = options.command_line;
  command_line.push_back(L'\0');
  HANDLE token = options.limited_token ? make_limited_token() : nullptr;
  BOOL started = FALSE;
  // A limited start without a limited token fails with ERROR_NO_TOKEN instead of falling back to
  // the elevated token. That error is not retried.
  if (options.limited_token && token == nullptr) {
    SetLastError(ERROR_NO_TOKEN);
  } else {
    const wchar_t *application = options.application.empty() ? nullptr : options.application.c_str();
    const wchar_t *current_directory = options.current_directory.empty() ? nullptr : options.current_directory.c_str();
    // The block holds wide characters; without CREATE_UNICODE_ENVIRONMENT the system would read it
    // as ANSI text.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | options.creation_flags;
    started = create_process_as(token, application, command_line.data(), /*inherit_handles=*/TRUE, flags,
                                environment.data(), current_directory, &startup, &process.info);
  }
  // Taken before the CloseHandle calls below, which may change the last error.
  DWORD error = started ? 0 : GetLastError();
  if (token != nullptr) CloseHandle(token);
  CloseHandle(input);
  if (!started) {
    CloseHandle(process.out_file);
    CloseHandle(process.err_file);
  }
  return error;
}

}  // namespace

BOOL create_process_retrying(HANDLE token, const wchar_t *application, wchar_t *command_line,
                             BOOL inherit_handles, DWORD flags, void *environment,
                             const wchar_t *current_directory, STARTUPINFOW *startup,
                             PROCESS_INFORMATION *info) {
  for (int attempt = 1;; ++attempt) {
    BOOL started = create_process_as(token, application, command_line, inherit_handles, flags, environment,
                                     current_directory, startup, info);
    DWORD error = GetLastError();
    // With three tries, a failure with ERROR_INTERNAL_ERROR on tries 1 and 2 is logged and
    // repeated, and on try 3 it is returned like any other error.
    if (started || error != ERROR_INTERNAL_ERROR || attempt == CREATE_PROCESS_TRIES) {
      SetLastError(error);
      return started;
    }
    log_start_retry(application != nullptr ? application : command_line, attempt, "");
  }
}

// This process is itself put into the job, and processes it starts later join the same job by
// default. A failure is only reported on standard error, and the tests still run.
void end_started_processes_with_test() {
  // The handle is never closed: the system closes it when this program
  // ends, and the job then ends what is left in it.
  HANDLE job = CreateJobObjectW(/*security=*/nullptr, /*name=*/nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    fprintf(stderr, "cannot put the test program into a job: error %lu\n", GetLastError());
  }
}

// Every failed try deletes its own two capture files, and the next try makes new ones and
// overwrites the fields of process. The gtest failure is recorded only when no further try
// follows, so a start that succeeds on try 2 leaves the test unaffected.
bool start_process(const process_options &options, running_process &process) {
  for (int attempt = 1;; ++attempt) {
    DWORD error = start_process_once(options, process);
    if (error == 0) return true;
    bool retry = error == ERROR_INTERNAL_ERROR && attempt < CREATE_PROCESS_TRIES;
    // What the process that died while it started wrote, if anything: a
    // clue to why it died, shown with the retry.
    std::string left_behind = retry ? read_file(process.out_path) + read_file(process.err_path) : "";
    DeleteFileW(process.out_path.c_str());
    DeleteFileW(process.err_path.c_str());
    if (!retry) {
      ADD_FAILURE() << "cannot start " << narrow(options.command_line) << ": error " << error << " (try "
                    << attempt << ")";
      return false;
    }
    log_start_retry(options.application.empty() ? options.command_line.c_str() : options.application.c_str(),
                    attempt, left_behind);
  }
}

// Closes the handles in process without resetting them, so it may be called only once for each
// successful start.
process_result finish_process(running_process &process, DWORD timeout_ms) {
  process_result result;
  result.process_id = process.info.dwProcessId;
  if (WaitForSingleObject(process.info.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(process.info.hProcess, 0xDEAD);
    // TerminateProcess only requests the end. Waiting again makes sure that the process is gone
    // before its exit code and output are read.
    WaitForSingleObject(process.info.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.info.hProcess, &result.exit_code);
  CloseHandle(process.info.hProcess);
  CloseHandle(process.info.hThread);
  CloseHandle(process.out_file);
  CloseHandle(process.err_file);
  result.out = read_file(process.out_path);
  result.err = read_file(process.err_path);
  DeleteFileW(process.out_path.c_str());
  DeleteFileW(process.err_path.c_str());
  return result;
}

process_result run_process(const process_options &options) {
  running_process process;
  // The empty result has exit code 0 and timed_out false, so the failure that start_process
  // recorded is what tells it from a normal run.
  if (!start_process(options, process)) return {};
  return finish_process(process, options.timeout_ms);
}

namespace {
// Returning TRUE marks the event as handled, so the default handler, which would end the process,
// does not run.
BOOL WINAPI consume_console_event(DWORD) { return TRUE; }
}  // namespace

void use_own_console() {
  // A process can have only one console at a time, so AllocConsole would fail while the old one is
  // still attached.
  FreeConsole();
  AllocConsole();
}

void send_ctrl_c() {
  SetConsoleCtrlHandler(consume_console_event, TRUE);
  // Group 0 sends the event to every process that shares this console, this one included, so the
  // handler has to be in place first.
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

process_options launcher_start_options(const std::wstring &launcher, const std::wstring &command_line,
                                       const std::wstring &temp) {
  static const wchar_t *const LAUNCHER_VARIABLES[] = {
      L"TAVRIN_ONEFILE_PARENT",    L"TAVRIN_ONEFILE_START",     L"TAVRIN_ONEFILE_TIME_US",
      L"TAVRIN_ONEFILE_RANDOM",    L"TAVRIN_ONEFILE_DIRECTORY", L"TAVRIN_ORIGINAL_ARGV0",
  };
  process_options options;
  options.application = launcher;
  options.command_line = command_line;
  options.environment = {{L"TEMP", temp}, {L"TMP", temp}};
  for (const wchar_t *name : LAUNCHER_VARIABLES) options.environment.push_back({name, std::nullopt});
  return options;
}

std::wstring quote_argument(const std::wstring &argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t ch : argument) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each pending backslash is doubled and one more escapes the quote: one
    // backslash and a quote become three backslashes and a quote. Before other characters the
    // backslashes stay as they are.
    quoted.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(ch);
  }
  // Trailing backslashes come to stand before the closing quote, so they are doubled; otherwise
  // the last one would escape it.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring make_command_line(const std::wstring &program, const std::vector<std::wstring> &arguments) {
  std::wstring line = quote_argument(program);
  for (const auto &argument : arguments) line += L" " + quote_argument(argument);
  return line;
}
