// {APP_DIR} in the program's leading arguments: the folder the files were
// unpacked into, known only at run time (the per-run target directory, or
// the kept tree in the cached mode), so that a build can name a file of the
// tree (an interpreter's script) whatever the user's current directory.
#pragma once

#include <stddef.h>

// The placeholder, and how its text is written literally.
constexpr wchar_t APP_DIR_PLACEHOLDER[] = L"{APP_DIR}";
constexpr wchar_t APP_DIR_LITERAL[] = L"{{APP_DIR}}";

// Writes argument into buffer (capacity wide characters, terminator
// included) with every {APP_DIR} replaced by app_dir and every {{APP_DIR}}
// by the text {APP_DIR}, read from left to right; every other character,
// braces included, stays as it is. Names are matched exactly (case
// included). Aborts when the result does not fit.
void expand_app_dir(wchar_t *buffer, size_t capacity, const wchar_t *argument, const wchar_t *app_dir);
