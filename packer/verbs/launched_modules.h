// What the launcher loads and runs, checked in a block as it stands, for
// tavrin verify and tavrin exe --check-all: the main module (the first
// record), and for an --exec launcher the program its program record names.
#pragma once

#include <string_view>

#include "packer/block/block_reader.h"

// Refuses a block whose first record is not a main module the launcher
// can load: an x86-64 DLL that exports run_code (check_main_module).
// Decodes the frame only to the end of the first record. Throws
// block_error (packer/block/block_reader.h) naming the record and why.
void check_block_main_module(std::string_view block);

// When the first record is the --exec main module (named tavrin-exec.dll
// in any case), refuses a block without the program record beside it
// (tavrin-exec.txt at the top of the tree), with one whose first line is
// not a program path, or whose program is not a record of the block that
// is an x86-64 executable and no DLL (check_exec_program). Does nothing
// for another main module. Decodes the whole frame twice (for the program
// record, then for the program). Throws block_error. `done` as for
// read_block_records.
void check_block_exec_program(std::string_view block, const block_bytes_done &done = {});
