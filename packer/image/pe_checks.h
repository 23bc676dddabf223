// What `tavrin exe` and `tavrin pack` require of the Windows images they
// pack: the main module the launcher loads, and the program the --exec
// main module starts; and which files pack --sign-app-files signs. Read
// with common/pe_image.h.
#pragma once

#include <string>
#include <string_view>

// The function every main module exports.
constexpr char MAIN_MODULE_ENTRY_NAME[] = "run_code";
constexpr char MAIN_MODULE_ENTRY_SIGNATURE[] =
    "int run_code(int argc, wchar_t **argv, const wchar_t *main_module_path)";

// Why the file's bytes cannot be the launcher's main module (an x86-64
// PE32+ DLL that exports run_code), as a phrase that follows the file's
// name ("is a program, not a DLL"); the empty string when they can.
std::string check_main_module(std::string_view image);

// Why the file's bytes cannot be run as a program by the --exec main
// module (an x86-64 PE32+ executable, not a DLL), as a phrase ("a DLL, not
// a program"); the empty string when they can.
std::string check_exec_program(std::string_view image);

// True for a Windows image (an executable or DLL of any machine, PE32 or
// PE32+) whose certificate table is empty: one without an Authenticode
// signature, which a signer can sign.
bool is_unsigned_pe_image(std::string_view image);
