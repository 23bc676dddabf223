// Flushing unpacked files to disk on threads of their own, so that the
// cached mode's flush, which the disk pays for file by file, overlaps the
// decoding and writing of the files that follow instead of adding to them.
#pragma once

#include <windows.h>

// Takes over an open file that has been written whole: it is flushed to
// disk and closed on one of the flushing threads. Starts them at the first
// call; where none can be started, the file is flushed and closed here. Blocks while FLUSH_QUEUE_FILES files wait already.
void flush_and_close_file(HANDLE file);

// Returns once every file handed over has been flushed and closed.
void finish_flushing();
