// signer_process.h on Windows: a folder in the user's temporary folder,
// the signer found on the search path and started with CreateProcessW, and
// a console control handler that ends it and removes the folder.
#include "packer/signing/signer_process.h"

#include <windows.h>

#include <stdexcept>

#include "packer/host/host_files.h"
#include "packer/host/host_windows.h"

namespace {

// How an interrupted run ends, as a console program that Ctrl-C ends does.
constexpr UINT EXIT_CONTROL_C = 0xC000013A;
constexpr int FOLDER_ATTEMPTS = 100;

// The signing under way, for the console control handler. The lock keeps
// the handler away until the signer's process is known; once taken, the
// handler keeps it and ends the process.
CRITICAL_SECTION signing_lock;
HANDLE signer_process = nullptr;
const std::string *signing_folder = nullptr;
const std::vector<std::string> *signing_names = nullptr;

[[noreturn]] void fail_with_error(const std::string &what, DWORD error) {
  throw std::runtime_error(what + ": " + describe_host_error(static_cast<int>(error)));
}

// Ctrl-C, Ctrl-Break, a closed console, logoff and shutdown: ends the
// signer, removes the folder, then ends the process. Runs on a thread of
// its own.
BOOL WINAPI end_signing(DWORD) {
  EnterCriticalSection(&signing_lock);
  if (signer_process != nullptr) {
    TerminateProcess(signer_process, EXIT_CONTROL_C);
    WaitForSingleObject(signer_process, INFINITE);
  }
  if (signing_folder != nullptr) remove_signing_folder(*signing_folder, *signing_names);
  ExitProcess(EXIT_CONTROL_C);
}

void watch_signing(bool watch) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(
      &once,
      [](PINIT_ONCE, PVOID, PVOID *) -> BOOL {
        InitializeCriticalSection(&signing_lock);
        return TRUE;
      },
      /*parameter=*/nullptr, /*context=*/nullptr);
  SetConsoleCtrlHandler(end_signing, /*add=*/watch ? TRUE : FALSE);
}

std::wstring to_wide(const std::string &text) {
  std::wstring wide;
  if (!utf8_to_wide(text, wide)) throw std::runtime_error("not valid UTF-8: " + text);
  return wide;
}

// Appends `argument` so that the C runtime's splitter gives it back as it
// is: quoted when it holds a blank, tab, line feed, vertical tab or
// quotation mark (or is empty), backslashes doubled only before a
// quotation mark or the closing quote.
void append_argument(std::wstring &line, const std::wstring &argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE open_inheritable(const std::wstring &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), /*lpSecurityDescriptor=*/nullptr, /*bInheritHandle=*/TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition,
                     FILE_ATTRIBUTE_NORMAL, /*template=*/nullptr);
}

}  // namespace

std::string make_signing_folder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) fail_with_error("cannot make a folder for signing", GetLastError());
  std::string base;
  if (!wide_to_utf8(std::wstring(temp, length), base)) throw std::runtime_error("cannot make a folder for signing");
  // The user's temporary folder is the user's own; CreateDirectoryW fails
  // for a name that exists, so no folder of another is taken over.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < FOLDER_ATTEMPTS; ++attempt) {
    std::string folder = base + "tavrin-sign-" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
    if (CreateDirectoryW(make_host_wide_path(folder).c_str(), /*security=*/nullptr)) return folder;
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  fail_with_error("cannot make a folder for signing", error);
}

void remove_signing_folder(const std::string &folder, const std::vector<std::string> &names) {
  for (const std::string &name : names) DeleteFileW(make_host_wide_path(folder + "\\" + name).c_str());
  RemoveDirectoryW(make_host_wide_path(folder).c_str());
}

std::string make_absolute_host_path(const std::string &path) {
  std::wstring wide = to_wide(path);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, /*file_part=*/nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), /*file_part=*/nullptr);
  full.resize(length);
  std::string result;
  return wide_to_utf8(full, result) ? result : path;
}

bool run_signer(const std::vector<std::string> &command, const std::string &output_path, const std::string &folder,
                const std::vector<std::string> &names) {
  // The signer's program file: a name on the search path, as a shell finds
  // it, resolved here so that a missing signer is told apart from one that
  // fails.
  std::wstring program = to_wide(command[0]);
  wchar_t found[MAX_PATH + 1];
  DWORD found_length = SearchPathW(/*path=*/nullptr, program.c_str(), L".exe", MAX_PATH + 1, found, nullptr);
  if (found_length == 0 || found_length > MAX_PATH) {
    throw std::runtime_error(command[0] + " is not installed (no " + command[0] + ".exe on the search path)");
  }
  std::wstring line;
  for (const std::string &argument : command) append_argument(line, to_wide(argument));

  HANDLE input = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = open_inheritable(make_host_wide_path(output_path), GENERIC_WRITE, CREATE_ALWAYS);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    fail_with_error("cannot run " + command[0], error);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  // The handler waits until the process is known, so that an event in
  // between cannot leave the signer running.
  watch_signing(true);
  EnterCriticalSection(&signing_lock);
  BOOL started = CreateProcessW(found, line.data(), /*process_security=*/nullptr, /*thread_security=*/nullptr,
                                /*inherit_handles=*/TRUE, /*flags=*/0, /*environment=*/nullptr,
                                /*current_directory=*/nullptr, &startup, &process);
  DWORD start_error = GetLastError();
  if (started) {
    signer_process = process.hProcess;
    signing_folder = &folder;
    signing_names = &names;
  }
  LeaveCriticalSection(&signing_lock);
  CloseHandle(input);
  CloseHandle(output);
  if (!started) {
    watch_signing(false);
    fail_with_error("cannot run " + command[0], start_error);
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  EnterCriticalSection(&signing_lock);
  signer_process = nullptr;
  signing_folder = nullptr;
  signing_names = nullptr;
  LeaveCriticalSection(&signing_lock);
  CloseHandle(process.hProcess);
  watch_signing(false);
  return exit_code == 0;
}
