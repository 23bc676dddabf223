// The example's second DLL: hello.dll imports it, so the system must find
// it beside hello.dll when the launcher loads that.
#pragma once

#ifdef HELLO_WORDS_BUILDING
#define HELLO_WORDS_API __declspec(dllexport)
#else
#define HELLO_WORDS_API __declspec(dllimport)
#endif

// A fixed text, valid for the life of the process.
extern "C" HELLO_WORDS_API const char *hello_words();
