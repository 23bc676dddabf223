#define HELLO_WORDS_BUILDING
#include "words.h"

const char *hello_words() { return "Hello from hello_words.dll"; }
