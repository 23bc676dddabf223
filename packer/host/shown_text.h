// Names and paths as tavrin writes them into its messages and listings:
// a name cannot steer the terminal or forge a line of output.
//
// Every character prints as it is (UTF-8), backslashes and '/' included,
// so an ordinary path prints unchanged, except these, written <U+XXXX>
// (the code point in 4 to 6 upper-case hex digits):
//   - the C0 controls U+0000-U+001F (TAB, LF, CR, ESC...), DEL U+007F and
//     the C1 controls U+0080-U+009F;
//   - the line and paragraph separators U+2028 and U+2029, and the marks,
//     embeddings, overrides and isolates that reorder text (U+200E, U+200F,
//     U+202A-U+202E, U+2066-U+2069);
//   - '<' itself (<U+003C>), so that every '<' in the output begins an
//     escape, and the form reads back without doubt;
//   - in UTF-16 names, an unpaired surrogate (<U+D800>: no character is
//     written so);
//   - in UTF-8 text, a byte that is not part of valid UTF-8: <xFF>.
// Windows forbids '<' and the C0 controls in file names, so a name that a
// launcher can hold shows '<' only in escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A UTF-16 name (a record name, a string of a launcher) as shown.
std::string show_record_name(const std::u16string &name);

// A UTF-8 path or name from the host or the command line as shown.
std::string show_host_text(const std::string &utf8);

// Appends the code point `code` (at most U+10FFFF, no surrogate) to `out`
// in UTF-8, unescaped.
void append_utf8(std::string &out, std::uint32_t code);

// The length of the valid UTF-8 sequence at `at` (which must lie inside
// `text`) and its code point, or 0 when the byte there does not begin one
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
std::size_t read_utf8_sequence(const std::string &text, std::size_t at, std::uint32_t &code);
