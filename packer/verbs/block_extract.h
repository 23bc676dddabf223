// Writes the files of an attached data block below a folder, as the
// launcher would below its target directory, on the packing host.
#pragma once

#include <string>
#include <string_view>

#include "packer/block/block_check.h"

// Checks the whole block first (check_whole_block), so that a damaged
// block or a name that could land outside `folder` writes nothing. Then
// writes every record, or only the first (the main module) when
// `main_module_only` is set, into a staging folder beside `folder`, renamed
// to `folder` at the end (begin_host_extraction): `folder`, missing or an
// empty folder but not a link, gets the whole tree or stays as it was. A
// name with an unpaired surrogate, which no host file name can carry, is
// refused. Folders are entered and files created without following
// symbolic links, and no existing file is replaced. Throws block_error for
// the block, std::runtime_error for the file system (the message names the
// path).
block_summary extract_block(std::string_view block, const std::string &folder, bool main_module_only);
