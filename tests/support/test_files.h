// File system helpers for Windows tests: fresh temporary folders, whole
// file reads and writes, and listings of trees.
#pragma once

#include <string>
#include <vector>

// The folder that holds the running test program.
std::wstring test_program_dir();

// The path of a fixture launcher or file built beside the test programs.
std::wstring fixture_path(const std::wstring &name);

// A new empty folder below the system's temporary folder, unique per call.
std::wstring make_temp_dir(const std::wstring &prefix);

// A new empty folder below the system's temporary folder whose name is a
// short (8.3) name already, "tv" and six hex digits, so that it is its own
// short form. For tests that look a path up again through its short form:
// Wine makes a short name of the first four characters and a 15-bit hash
// ("TAVR~MOC"), which a few hundred names of one prefix in a busy folder
// already share, and a lookup through it reaches the first folder that has
// it, not necessarily the test's own.
std::wstring make_short_named_temp_dir();

// Removes a tree; true when nothing of it is left. Links are removed
// themselves, never entered.
bool remove_tree(const std::wstring &path);

bool path_exists(const std::wstring &path);
bool is_directory(const std::wstring &path);

std::string read_file(const std::wstring &path);
void write_file(const std::wstring &path, const std::string &contents);

// Every file and folder below root, as paths relative to it (folders end in
// a backslash, links in '@' and are not entered), sorted.
std::vector<std::wstring> list_tree(const std::wstring &root);

// Under Wine: a Unix symbolic link at link (a Windows path) to target, made
// by the host's ln, which Windows code sees as a reparse point (a folder
// link has the attributes 0x410). Wine's own calls cannot make one
// (CreateSymbolicLinkW reports success and makes nothing) and cannot remove
// one; remove_unix_link removes the link itself with the host's rm. Both
// true on success.
bool make_unix_link(const std::wstring &target, const std::wstring &link);
bool remove_unix_link(const std::wstring &link);

// The Unix path of a Windows path, through Wine's own export; empty where
// there is none (not under Wine).
std::string unix_path(const std::wstring &path);

// Starts a host program (a Windows path to it, such as Z:\bin\sh) with
// the given arguments. Wine does not report when a host program ends:
// callers poll for its effect.
bool start_host_program(const std::wstring &program, const std::vector<std::string> &arguments);

// What a program printed and the status it ended with.
struct tool_result {
  unsigned long exit_code = 0;
  std::string out;
  std::string err;
};

// The result in one line, for failure messages.
std::string describe(const tool_result &result);

// Runs a Linux program through /bin/sh in `folder` and returns once it has
// ended (at most five minutes). Wine cannot wait for a host program, so its
// output and exit status go to files in `scratch`, a Windows folder of the
// caller's own, and the status file, which appears whole once the program
// has ended, is polled for. With `bare_environment` the program sees only
// PATH=/usr/bin:/bin, HOME=`folder` and LANG=C.UTF-8. A program that cannot
// be started or does not end gives exit code 255 and says so in `err`.
tool_result run_linux_program(const std::wstring &folder, const std::wstring &scratch, const std::string &program,
                              const std::vector<std::string> &args, bool bare_environment);

// UTF-16 to UTF-8 and back, for messages and comparisons.
std::string narrow(const std::wstring &text);
std::wstring widen(const std::string &text);
