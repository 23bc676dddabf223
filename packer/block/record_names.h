// Record names: the path of a packed file relative to the target directory,
// in UTF-16 with backslash separators, exactly as the launcher writes it.
//
// This module refuses, at pack time, every name that Windows or the
// launcher could not honour; the launcher refuses the same names again when
// it unpacks (common/record_name_rule.h), for a block made elsewhere.
#pragma once

#include <cstddef>
#include <string>

// The launcher's record name buffer holds 1024 units, terminator included.
constexpr std::size_t MAX_RECORD_NAME_UNITS = 1023;

// NTFS and FAT hold at most 255 UTF-16 units in one file or folder name.
constexpr std::size_t MAX_COMPONENT_UNITS = 255;

// For the long-path warning: a generous guess at the length of %TEMP%.
constexpr std::size_t ASSUMED_TEMP_DIR_CHARS = 100;
// The per-run directory below it: "\onefile_" + 10-digit pid + "_" +
// 6 digits + "_" + 11 characters + "\".
constexpr std::size_t RUN_DIR_CHARS = 9 + 10 + 1 + 6 + 1 + 11 + 1;
// MAX_PATH (260) less the terminator: the longest path that programs
// without long-path support can open.
constexpr std::size_t CLASSIC_PATH_CHARS = 259;

// Converts a UTF-8 relative path to a record name ('/' becomes '\') and
// checks it with check_record_name. Returns the empty string and sets
// `reason` when the path is refused; `reason` is a short phrase fit to
// follow "<path>: ".
std::u16string make_record_name(const std::string &utf8_path, std::string &reason);

// Returns why `name` cannot be a record name, or the empty string when it
// can: the length of the name, then the rule that the launcher applies
// too (common/record_name_rule.h: emptiness, absolute and drive-letter
// paths, empty, "." and ".." components, characters Windows forbids,
// components Windows would alter (trailing space or dot) and device
// names), then the length of each component.
std::string check_record_name(const std::u16string &name);

// True when the name is long enough that its file, below a long temporary
// directory, would pass the classic 260-character path limit.
bool record_name_exceeds_classic_path(const std::u16string &name);

// The name in the case-insensitive form Windows compares file names in
// (each UTF-16 unit upper-cased on its own, as NTFS does); two names that
// fold to the same string denote the same file on Windows.
std::u16string fold_record_name_case(const std::u16string &name);

// UTF-16 to UTF-8 for messages and listings; an unpaired surrogate is
// shown as U+FFFD.
std::string record_name_to_utf8(const std::u16string &name);

// Strict UTF-8 to UTF-16 (no overlong forms, surrogates or code points
// past U+10FFFF). Returns false on invalid input.
bool utf8_to_utf16(const std::string &utf8, std::u16string &out);
