// Writes the files of an attached data block below a folder, as the
// launcher would below its target directory, on the packing host.
#pragma once

#include <string>
#include <string_view>

#include "packer/block/block_check.h"

// Checks the whole block first (check_whole_block), so that a damaged
// block or a name that could land outside `folder` writes nothing. Then
// creates `folder` if needed (it must be empty) and writes every record,
// or only the first (the main module) when `main_module_only` is set.
// Folders are entered and files created without following symbolic links,
// and no existing file is replaced. Throws block_error for the block,
// std::runtime_error for the file system (the message names the path).
block_summary extract_block(std::string_view block, const std::string &folder, bool main_module_only);
