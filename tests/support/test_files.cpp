/*
 * Gives the tests their files and folders: unique temporary directories, whole-file reads and
 * writes, sorted listings, tree removal and UTF-8 conversion. Under Wine it also runs host
 * programs, passing them paths converted by unix_path. Such a program's end cannot be waited for,
 * so the functions that start one poll the file system until its effect shows or a limit runs out.
 * Reading, writing and directory creation throw on failure, while the link and removal functions
 * return false.
 */
#include "tests/support/test_files.h"

#include "tests/support/process_runner.h"

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <stdexcept>
#include <string>

// Cuts at the last backslash, so the result has no trailing one: C:\t\a.exe gives C:\t.
std::wstring test_program_dir() {
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring fixture_path(const std::wstring &name) { return test_program_dir() + L"\\fixtures\\" + name; }

// Creating the directory is also the test for a free name, so no other process can take the name
// between a check and the creation. A name already in use moves on to the next counter value, and
// any other error throws. The caller has to remove the directory.
std::wstring make_temp_dir(const std::wstring &prefix) {
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  for (;;) {
    std::wstring path = std::wstring(temp) + L"tavrin-" + prefix + L"-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create temp dir");
  }
}

// The name is "tv" and six hex digits, eight characters without an extension, so it already fits
// the 8.3 form and needs no separate short name.
std::wstring make_short_named_temp_dir() {
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id and the tick count give different programs and runs different starting points.
  // The mask keeps 24 bits, which is what six hex digits can hold.
  unsigned start = (GetCurrentProcessId() * 4099u + GetTickCount()) & 0xFFFFFFu;
  for (unsigned i = 0; i < 0x1000000u; ++i) {
    wchar_t name[16];
    // The sum wraps within 24 bits: from a start of 0xFFFFFF, counter 1 gives tv000000. The
    // 0x1000000 passes of the loop therefore try each possible name once before giving up.
    swprintf(name, 16, L"tv%06x", (start + ++counter) & 0xFFFFFFu);
    std::wstring path = std::wstring(temp) + name;
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create temp dir");
}

bool path_exists(const std::wstring &path) {
  // Files and directories both count. Any failure to get the attributes reads as "not there".
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled
  // out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Succeeds when nothing is left at path, so a path that did not exist gives true as well. The
// results of the recursive calls are not looked at: an entry that stays behind keeps its parent
// from being removed, and this shows in the final check of the outermost call.
bool remove_tree(const std::wstring &path) {
  // The entry's own attributes, from a listing: under Wine, GetFileAttributesW
  // reports what a Unix link points to.
  WIN32_FIND_DATAW own;
  HANDLE listing = FindFirstFileW(path.c_str(), &own);
  DWORD attributes = listing == INVALID_HANDLE_VALUE ? INVALID_FILE_ATTRIBUTES : own.dwFileAttributes;
  if (listing != INVALID_HANDLE_VALUE) FindClose(listing);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: removed itself, never entered.
    if (!RemoveDirectoryW(path.c_str())) remove_unix_link(path);
  } else if (is_directory(path)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        // Following these two would recurse into the same directory or climb out of it. In a
        // do-while loop, continue still evaluates the condition, so the search moves on.
        if (name == L"." || name == L"..") continue;
        remove_tree(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      // An open search holds a handle to the directory, which would get in the way of removing it,
      // so it is closed first.
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses read-only files, so the attribute is cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
  return !path_exists(path);
}

std::string read_file(const std::wstring &path) {
  // Full sharing allows reading a file that another process still has open for writing, as with
  // captured output.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + narrow(path));
  std::string contents;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) contents.append(chunk, got);
  CloseHandle(file);
  return contents;
}

void write_file(const std::wstring &path, const std::string &contents) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + narrow(path));
  DWORD written = 0;
  BOOL ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  CloseHandle(file);
  // Checked after the handle is closed, so the exception leaks nothing. The length is cut to 32
  // bits for the call, and for contents too large for that the comparison with the full size fails
  // and throws.
  if (!ok || written != contents.size()) throw std::runtime_error("cannot write " + narrow(path));
}

namespace {
// relative is either empty or ends with a backslash, so it can be joined directly with a name or
// the wildcard. A directory is listed with a trailing backslash and then its contents, for example
// "a\" and "a\b.txt", and a link with a trailing "@".
void list_into(const std::wstring &root, const std::wstring &relative, std::vector<std::wstring> &out) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &found);
  // A root that cannot be searched adds nothing, so list_tree gives the same empty list for a
  // missing root as for an empty one.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Tested before the directory bit because a link to a directory can carry both. Links are not
    // entered, so one that points back up the tree cannot cause endless recursion.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      out.push_back(relative + name + L"@");
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(relative + name + L"\\");
      list_into(root, relative + name + L"\\", out);
    } else {
      out.push_back(relative + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}
}  // namespace

std::vector<std::wstring> list_tree(const std::wstring &root) {
  std::vector<std::wstring> out;
  list_into(root, L"", out);
  // The order in which a search returns names depends on the file system; sorting makes listings
  // comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string narrow(const std::wstring &text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here. Below,
  // the first call measures and the second fills; with an explicit length no terminator is counted
  // and embedded nulls survive.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string &text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The Unix path of a Windows path, through Wine's own export; empty where
// there is none (not under Wine).
std::string unix_path(const std::wstring &path) {
  using function = char *(CDECL *)(const wchar_t *);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto to_unix = reinterpret_cast<function>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (to_unix == nullptr) return "";
  char *converted = to_unix(path.c_str());
  if (converted == nullptr) return "";
  std::string out = converted;
  // Wine allocates the returned path on the process heap and leaves freeing it to the caller, so
  // it is released once it has been copied.
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

// Starts a host program with the given arguments. Wine does not report
// when a host program ends: callers poll for its effect.
bool start_host_program(const std::wstring &program, const std::vector<std::string> &arguments) {
  // The program goes in unquoted, so its path must not contain blanks; the arguments are quoted.
  std::wstring command_line = program;
  for (const std::string &argument : arguments) command_line += L" " + quote_argument(widen(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!create_process_retrying(/*token=*/nullptr, program.c_str(), &command_line[0], /*inherit_handles=*/FALSE,
                               /*flags=*/0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

std::string describe(const tool_result &result) {
  return "exit " + std::to_string(result.exit_code) + ", stdout \"" + result.out + "\", stderr \"" + result.err + "\"";
}

tool_result run_linux_program(const std::wstring &folder, const std::wstring &scratch, const std::string &program,
                              const std::vector<std::string> &args, bool bare_environment) {
  // The arguments are the scratch folder, the working folder, the word "bare" or "inherited", then
  // the program with its own arguments. The exit code is written to status.tmp and then renamed,
  // so status.txt appears only once it is complete and the two output files are finished.
  const char script[] =
      "scratch=$1 && cd \"$2\" && shift 2 && "
      "if [ \"$1\" = bare ]; then shift; set -- env -i PATH=/usr/bin:/bin HOME=\"$PWD\" LANG=C.UTF-8 \"$@\"; "
      "else shift; fi; "
      "\"$@\" >\"$scratch/out.txt\" 2>\"$scratch/err.txt\"; "
      "echo $? >\"$scratch/status.tmp\" && mv \"$scratch/status.tmp\" \"$scratch/status.txt\"";
  // The "sh" after the script becomes $0, which makes the scratch folder $1.
  std::vector<std::string> sh_args = {"-c", script, "sh", unix_path(scratch), unix_path(folder),
                                      bare_environment ? "bare" : "inherited", program};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  tool_result result;
  // Stays in place when the program cannot be started or does not end in time; err then says
  // which.
  result.exit_code = 255;
  if (!start_host_program(L"Z:\\bin\\sh", sh_args)) {
    result.err = "cannot start " + program;
    return result;
  }
  // Polled every 50 ms for five minutes: CI's two cores under Wine are slow.
  const std::wstring status = scratch + L"\\status.txt";
  for (int i = 0; i < 6000 && !path_exists(status); ++i) Sleep(50);
  if (!path_exists(status)) {
    result.err = program + " did not end";
    return result;
  }
  result.exit_code = std::stoul(read_file(status));
  result.out = read_file(scratch + L"\\out.txt");
  result.err = read_file(scratch + L"\\err.txt");
  // Removed so that a later run with the same scratch folder does not take this status for its
  // own.
  for (const wchar_t *name : {L"\\status.txt", L"\\out.txt", L"\\err.txt"}) DeleteFileW((scratch + name).c_str());
  return result;
}

bool make_unix_link(const std::wstring &target, const std::wstring &link) {
  std::string unix_target = unix_path(target);
  std::string unix_link = unix_path(link);
  if (unix_target.empty() || unix_link.empty()) return false;
  if (!start_host_program(L"Z:\\bin\\ln", {"-s", unix_target, unix_link})) return false;
  // Waits up to 400 times 25 ms, ten seconds, for the link to appear as a reparse point.
  for (int i = 0; i < 400; ++i) {
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    Sleep(25);
  }
  return false;
}

bool remove_unix_link(const std::wstring &link) {
  std::string unix_link = unix_path(link);
  if (unix_link.empty()) return false;
  // rm without -r removes a link and never what it points to.
  if (!start_host_program(L"Z:\\bin\\rm", {"-f", unix_link})) return false;
  for (int i = 0; i < 400 && path_exists(link); ++i) Sleep(25);
  return !path_exists(link);
}
