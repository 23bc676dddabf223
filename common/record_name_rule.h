// The one rule for record names, shared by the tavrin tool (which refuses
// such names when it packs or checks a block) and the launcher (which
// refuses them when it unpacks, before it creates anything for the record):
// a name that passes names exactly one file below the target directory,
// the same file on every Windows system, and nothing else.
//
// A name is UTF-16 units, backslashes between components. It passes when it
// is not empty, does not begin with a separator (absolute, UNC or "\\?\"),
// does not begin with a drive letter and a colon, and every component is
// not empty, not "." or "..", holds no control character (U+0000 to
// U+001F), none of < > : " | ? * /, does not end in a dot or a space
// (which Windows strips, so that "..." would come to mean ".."), and is no
// device name. Lengths are the callers' business: the launcher's buffer
// bounds a name, and Windows refuses a component its file system cannot
// hold when the file is created.
//
// Plain reads of the units given, no allocation, no system call: the same
// code builds into the launcher and into the tool on every host.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

enum record_name_fault {
  RECORD_NAME_PASSES = 0,
  RECORD_NAME_EMPTY,
  RECORD_NAME_LEADING_SEPARATOR,  // absolute, UNC or "\\?\"
  RECORD_NAME_DRIVE_LETTER,       // "C:x", "C:\x"
  RECORD_NAME_EMPTY_COMPONENT,    // a doubled separator
  RECORD_NAME_TRAILING_SEPARATOR,
  RECORD_NAME_DOT_COMPONENT,       // "." or ".."
  RECORD_NAME_CONTROL_CHARACTER,   // U+0000 to U+001F
  RECORD_NAME_FORBIDDEN_CHARACTER, // < > : " | ? * /
  RECORD_NAME_TRAILING_DOT,
  RECORD_NAME_TRAILING_SPACE,
  RECORD_NAME_DEVICE_NAME,
};

// What the rule found: the fault, and where. For a fault in a component,
// the component is [component_start, component_start + component_length)
// and `unit` is the character at fault (for the two character faults).
struct record_name_finding {
  record_name_fault fault;
  size_t component_start;
  size_t component_length;
  uint16_t unit;
};

// Checks the `length` units at `name` (no terminator needed; a 0 unit in
// them is a control character). Faults are looked for in this order: the
// empty name, a leading separator, a drive letter, then each component
// from the first: empty (or a trailing separator), "." or "..", then its
// characters one by one, then its last unit, then a device name.
record_name_finding find_record_name_fault(const char16_t *name, size_t length);
#if WCHAR_MAX == 0xFFFF
// The launcher's wide strings (UTF-16 on Windows).
record_name_finding find_record_name_fault(const wchar_t *name, size_t length);
#endif

// True when the `length` units at `component` are a name Windows keeps
// for a device in every folder: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and
// COM or LPT followed by a digit 0 to 9 or a superscript one, two or
// three, in any case of the ASCII letters; as a whole component, and also
// followed by spaces or by a dot and anything ("nul.txt", "CON .log").
// COM0 and LPT0 count: Windows' own documentation reserves them beside
// the others, so a name that some Windows takes for a device is never
// written.
bool is_device_component(const char16_t *component, size_t length);
#if WCHAR_MAX == 0xFFFF
bool is_device_component(const wchar_t *component, size_t length);
#endif
