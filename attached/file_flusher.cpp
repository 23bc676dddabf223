#include "attached/file_flusher.h"

namespace {

// Files that may wait for their flush; the writer blocks beyond that, so
// open handles stay bounded.
constexpr LONG FLUSH_QUEUE_FILES = 64;

HANDLE queue[FLUSH_QUEUE_FILES];
LONG next_put = 0;
LONG next_take = 0;
HANDLE free_slots = nullptr;     // semaphore: slots the writer may fill
HANDLE waiting_files = nullptr;  // semaphore: files the flusher may take
HANDLE flusher = nullptr;        // the thread; null until the first file

DWORD WINAPI flush_files(void *) {
  for (;;) {
    WaitForSingleObject(waiting_files, INFINITE);
    HANDLE file = queue[next_take];
    next_take = (next_take + 1) % FLUSH_QUEUE_FILES;
    ReleaseSemaphore(free_slots, 1, nullptr);
    // A null handle is the end: every file before it is done.
    if (file == nullptr) return 0;
    FlushFileBuffers(file);
    CloseHandle(file);
  }
}

bool start_flusher() {
  free_slots = CreateSemaphoreW(nullptr, FLUSH_QUEUE_FILES, FLUSH_QUEUE_FILES, nullptr);
  waiting_files = CreateSemaphoreW(nullptr, 0, FLUSH_QUEUE_FILES, nullptr);
  if (free_slots != nullptr && waiting_files != nullptr) {
    flusher = CreateThread(nullptr, 0, flush_files, nullptr, 0, nullptr);
  }
  return flusher != nullptr;
}

void hand_over(HANDLE file) {
  WaitForSingleObject(free_slots, INFINITE);
  queue[next_put] = file;
  next_put = (next_put + 1) % FLUSH_QUEUE_FILES;
  ReleaseSemaphore(waiting_files, 1, nullptr);
}

}  // namespace

void flush_and_close_file(HANDLE file) {
  if (flusher == nullptr && !start_flusher()) {
    FlushFileBuffers(file);
    CloseHandle(file);
    return;
  }
  hand_over(file);
}

void finish_flushing() {
  if (flusher == nullptr) return;
  hand_over(nullptr);
  WaitForSingleObject(flusher, INFINITE);
  CloseHandle(flusher);
  flusher = nullptr;
}
