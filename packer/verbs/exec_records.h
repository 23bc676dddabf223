// The records that make an --exec launcher (`tavrin pack --exec`): the
// ready main module that travels inside tavrin, and the program record
// that tells it what to run (format in exec/program_record.h), both made
// in memory and packed at the top of the tree beside the application's
// files.
#pragma once

#include <string>
#include <vector>

#include "packer/verbs/pack_sources.h"

constexpr char EXEC_MODULE_NAME[] = "tavrin-exec.dll";
constexpr char EXEC_RECORD_NAME[] = "tavrin-exec.txt";

// What the launcher's exec main module reads of the record: at most this
// many UTF-16 units (exec/program_record.h's PROGRAM_RECORD_CHARS, one
// command line), line feeds included.
constexpr std::size_t PROGRAM_RECORD_UNITS = 32768;

// Checks PROGRAM (a path relative to APP_DIR, '/' or '\' between folders,
// no empty, '.' or '..' folder; a file: its contents are checked as they
// are packed, by check_exec_program_contents), that APP_DIR's top holds
// neither record name (in any case), and the
// leading arguments (no line break, valid UTF-8, all of it within
// PROGRAM_RECORD_UNITS). Returns the two records, the main module first.
// Throws std::runtime_error with a message that names the fault.
std::vector<pack_source> make_exec_sources(const std::string &app_dir, const std::string &program,
                                           const std::vector<std::string> &leading_args);

// PROGRAM's record name: its path with '\' between folders. Throws
// std::runtime_error as make_exec_sources does for a path it refuses.
std::u16string exec_program_name(const std::string &program);

// Refuses the program's bytes, as they go into the block, unless they are
// an x86-64 Windows executable that is no DLL: throws std::runtime_error
// naming PROGRAM ("PROGRAM: not an x86-64 Windows executable (...)").
void check_exec_program_contents(const std::string &program, const std::string &contents);

// The program record's text: the program's record name, then each leading
// argument, one per line, each line ending in a line feed.
std::string write_program_record(const std::u16string &program_name, const std::vector<std::string> &leading_args);
