/*
 * Exports one fixed text; the macro must precede the include to select dllexport.
 */
#define EXAMPLE_GREETING_BUILDING
#include "examples/app/greeting_library.h"

const char *example_greeting() { return "Hello from example_greeting.dll"; }
