// The example application's second DLL. The main module imports it at link
// time, so the system must find it beside the main module when the
// launcher loads that.
#pragma once

#ifdef EXAMPLE_GREETING_BUILDING
#define EXAMPLE_GREETING_API __declspec(dllexport)
#else
#define EXAMPLE_GREETING_API __declspec(dllimport)
#endif

// A fixed text, NUL-terminated, valid for the life of the process.
extern "C" EXAMPLE_GREETING_API const char *example_greeting();
