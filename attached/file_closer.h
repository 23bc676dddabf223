// Closing the files that the unpack has written, on the unpacking thread
// or on a small pool of threads of its own. A close is cheap where nothing
// watches the file system, but an on-access scanner makes the close of a
// newly written file wait while it reads the file, commonly 1 to 10 ms:
// file after file, that wait is most of a many-file unpack. So the files
// are closed on the unpacking thread until one close is seen to wait;
// from then on they are handed to closing threads, which are started one
// at a time, each only once the files handed over pile up. A run whose
// closes never wait starts no thread at all.
//
// The unpacking thread still creates, writes and stamps every file in
// record order: only the close (and, when asked, the flush before it)
// moves. A failure is therefore always the unpacking thread's own, the
// first in record order. The pool keeps at most CLOSE_QUEUE_FILES files
// waiting (the unpacking thread waits beyond that), so open handles stay
// bounded. In-process locks and condition variables only: under Wine
// every semaphore or event call is a request to its server.
#pragma once

#include <windows.h>

// Takes over an open file that has been written whole: it is flushed to
// disk first when `flush` is set, then closed, here or on a closing thread.
void close_unpacked_file(HANDLE file, bool flush);

// Returns once every file handed over is closed, and the closing threads
// have ended. Called at the end of the walk, before the tree is used.
void finish_closing();

// Returns once every file handed over is closed; the threads stay. Safe on
// any thread at any time (the clean-up calls it before it deletes the
// target directory, so that no file of the tree is still held open).
void wait_for_closes_in_flight();

// What the pool did in this process, for the tests: closing threads
// started so far, and files closed on them.
int closing_threads_started_for_tests();
long files_closed_on_threads_for_tests();

// Tests only: the close of one file (CloseHandle in the launcher); a test
// makes it wait to stand in for a scanner.
extern BOOL(WINAPI *close_file_for_tests)(HANDLE file);
