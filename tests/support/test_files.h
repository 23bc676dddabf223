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

// Removes a tree; true when nothing of it is left.
bool remove_tree(const std::wstring &path);

bool path_exists(const std::wstring &path);
bool is_directory(const std::wstring &path);

std::string read_file(const std::wstring &path);
void write_file(const std::wstring &path, const std::string &contents);

// Every file and folder below root, as paths relative to it (folders end in
// a backslash), sorted.
std::vector<std::wstring> list_tree(const std::wstring &root);

// UTF-16 to UTF-8 and back, for messages and comparisons.
std::string narrow(const std::wstring &text);
std::wstring widen(const std::string &text);
