#include "attached/file_flusher.h"

namespace {

// Files that may wait for their flush; the writer blocks beyond that, so
// open handles stay bounded.
constexpr LONG FLUSH_QUEUE_FILES = 64;
// Flushes run on this many threads at once: a file system commits
// concurrent flushes together, so many small files cost far less than one
// after the other.
constexpr int FLUSHER_THREADS = 4;

HANDLE queue[FLUSH_QUEUE_FILES];
LONG next_put = 0;
LONG next_take = 0;              // guarded by take_lock
SRWLOCK take_lock = SRWLOCK_INIT;
HANDLE free_slots = nullptr;     // semaphore: slots the writer may fill
HANDLE waiting_files = nullptr;  // semaphore: files the flushers may take
HANDLE flushers[FLUSHER_THREADS];
int flusher_count = 0;           // 0 until the first file

HANDLE take_file() {
  WaitForSingleObject(waiting_files, INFINITE);
  AcquireSRWLockExclusive(&take_lock);
  HANDLE file = queue[next_take];
  next_take = (next_take + 1) % FLUSH_QUEUE_FILES;
  ReleaseSRWLockExclusive(&take_lock);
  ReleaseSemaphore(free_slots, 1, nullptr);
  return file;
}

DWORD WINAPI flush_files(void *) {
  for (;;) {
    HANDLE file = take_file();
    // A null handle is this thread's end.
    if (file == nullptr) return 0;
    FlushFileBuffers(file);
    CloseHandle(file);
  }
}

bool start_flushers() {
  free_slots = CreateSemaphoreW(nullptr, FLUSH_QUEUE_FILES, FLUSH_QUEUE_FILES, nullptr);
  waiting_files = CreateSemaphoreW(nullptr, 0, FLUSH_QUEUE_FILES, nullptr);
  if (free_slots == nullptr || waiting_files == nullptr) return false;
  while (flusher_count < FLUSHER_THREADS) {
    HANDLE thread = CreateThread(nullptr, /*stack_size=*/65536, flush_files, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) break;
    flushers[flusher_count++] = thread;
  }
  return flusher_count > 0;
}

void hand_over(HANDLE file) {
  WaitForSingleObject(free_slots, INFINITE);
  queue[next_put] = file;
  next_put = (next_put + 1) % FLUSH_QUEUE_FILES;
  ReleaseSemaphore(waiting_files, 1, nullptr);
}

}  // namespace

void flush_and_close_file(HANDLE file) {
  if (flusher_count == 0 && !start_flushers()) {
    FlushFileBuffers(file);
    CloseHandle(file);
    return;
  }
  hand_over(file);
}

void finish_flushing() {
  for (int i = 0; i < flusher_count; ++i) hand_over(nullptr);
  for (int i = 0; i < flusher_count; ++i) {
    WaitForSingleObject(flushers[i], INFINITE);
    CloseHandle(flushers[i]);
  }
  flusher_count = 0;
}
