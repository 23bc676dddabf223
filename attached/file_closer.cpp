#include "attached/file_closer.h"

#include "launcher/shared_state.h"

namespace {

// A close that takes this long has waited for something (a scanner
// reading the file, a flush): Wine's close of a written file takes 70-120
// us here (99th percentile), a scanner's 1 ms and up. A scanner makes
// nearly every close of a new file wait; a busy machine makes some closes
// slow here and there (with every processor busy, enough to start a pool
// in most PSMALL runs when two slow closes anywhere sufficed, and a pool
// that is not needed costs a hand-over per file and threads that compete
// with the unpack). So the pool starts once SLOW_CLOSES_TO_START of the
// last RECENT_CLOSES closes were slow: behind a scanner after the first
// few files.
constexpr LONGLONG SLOW_CLOSE_MICROSECONDS = 500;
constexpr int RECENT_CLOSES = 8;
constexpr int SLOW_CLOSES_TO_START = 4;

// Files handed over that no thread has taken yet, at most; the unpacking
// thread waits beyond that.
constexpr int CLOSE_QUEUE_FILES = 64;

// A new thread starts when this many files wait untaken right after a
// hand-over: the threads that run cannot keep up.
constexpr int GROW_BACKLOG_FILES = 2;

// The most closing threads. A scanner's wait is not processor time, so
// threads beyond the processors pay off: about the scan time over the
// unpacking thread's own time per file, which is about 0.3 ms for small
// files under Wine. A scanner's wait is commonly 1 to 10 ms: 32 threads
// keep up with up to 10 ms (measured on PSMALL, 10 ms a close: 2.2 s with
// 8 threads, 1.2 s with 16, 0.7 s with 32; at 3 ms 32 are no slower than
// 16, as the pool grows only while files pile up). The limit bounds the
// open handles (the queue's and one per thread) and the threads' stacks;
// WaitForMultipleObjects takes at most 64 threads at once.
#ifdef TAVRIN_BENCH_CLOSING_THREAD_LIMIT
constexpr int CLOSING_THREAD_LIMIT = TAVRIN_BENCH_CLOSING_THREAD_LIMIT;
#else
constexpr int CLOSING_THREAD_LIMIT = 32;
#endif
static_assert(CLOSING_THREAD_LIMIT <= MAXIMUM_WAIT_OBJECTS, "finish_closing waits for all threads at once");

#ifdef TAVRIN_BENCH_SERIAL_UNPACK
// The benchmark's serial unpack: every file closed on the unpacking thread.
constexpr bool CLOSING_THREADS_ALLOWED = false;
#else
constexpr bool CLOSING_THREADS_ALLOWED = true;
#endif

struct handed_file {
  HANDLE file;
  bool flush;
};

SRWLOCK pool_lock = SRWLOCK_INIT;
CONDITION_VARIABLE files_waiting = CONDITION_VARIABLE_INIT;  // a file to take, or the end
CONDITION_VARIABLE slot_free = CONDITION_VARIABLE_INIT;      // the queue has room
CONDITION_VARIABLE all_closed = CONDITION_VARIABLE_INIT;     // in_flight fell to 0

// All guarded by pool_lock.
handed_file queue[CLOSE_QUEUE_FILES];
int next_put = 0;
int next_take = 0;
int waiting = 0;    // in the queue, not taken
long in_flight = 0;  // handed over, not closed yet (waiting ones included)
bool stopping = false;
bool thread_starting = false;  // a started thread has not taken its first file yet
HANDLE threads[CLOSING_THREAD_LIMIT];
int thread_count = 0;  // written by the unpacking thread under the lock

// Bit i set: the close i closes ago (on the unpacking thread, while no
// closing thread runs) was slow.
unsigned recent_slow_closes = 0;
int threads_started_total = 0;
long closed_on_threads_total = 0;

BOOL WINAPI close_written_file(HANDLE file) {
#ifdef TAVRIN_BENCH_CLOSE_DELAY_MS
  // The benchmark's scanner stand-in: a wait before every close of a file
  // that the unpack wrote (bench/CMakeLists.txt; never in a shipped launcher).
  Sleep(TAVRIN_BENCH_CLOSE_DELAY_MS);
#endif
  return CloseHandle(file);
}

void close_now(const handed_file &handed) {
  if (handed.flush) FlushFileBuffers(handed.file);
  close_file_for_tests(handed.file);
}

DWORD WINAPI close_handed_files(void *) {
  AcquireSRWLockExclusive(&pool_lock);
  for (;;) {
    while (waiting == 0 && !stopping) SleepConditionVariableSRW(&files_waiting, &pool_lock, INFINITE, 0);
    if (waiting == 0) break;
    handed_file handed = queue[next_take];
    next_take = (next_take + 1) % CLOSE_QUEUE_FILES;
    --waiting;
    thread_starting = false;
    ReleaseSRWLockExclusive(&pool_lock);
    WakeConditionVariable(&slot_free);
    close_now(handed);
    AcquireSRWLockExclusive(&pool_lock);
    ++closed_on_threads_total;
    if (--in_flight == 0) WakeAllConditionVariable(&all_closed);
  }
  ReleaseSRWLockExclusive(&pool_lock);
  return 0;
}

// One more closing thread; none when the limit is reached or the system
// has none to give (the files then wait for the threads that run, or are
// closed here while there are none).
void start_closing_thread() {
  if (!CLOSING_THREADS_ALLOWED || thread_count >= CLOSING_THREAD_LIMIT) return;
  HANDLE thread = CreateThread(/*attributes=*/nullptr, /*stack_size=*/65536, close_handed_files,
                               /*parameter=*/nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, /*thread_id=*/nullptr);
  if (thread == nullptr) return;
  AcquireSRWLockExclusive(&pool_lock);
  threads[thread_count++] = thread;
  thread_starting = true;
  ++threads_started_total;
  ReleaseSRWLockExclusive(&pool_lock);
}

LONGLONG microseconds_between(const LARGE_INTEGER &start, const LARGE_INTEGER &end) {
  static LARGE_INTEGER frequency;
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  return (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
}

void wait_for_closes_locked() {
  while (in_flight > 0) SleepConditionVariableSRW(&all_closed, &pool_lock, INFINITE, 0);
}

// The clean-up's wait, set while the unpack may have files in flight.
void wait_for_closes_hook() { wait_for_closes_in_flight(); }

}  // namespace

BOOL(WINAPI *close_file_for_tests)(HANDLE file) = close_written_file;

void close_unpacked_file(HANDLE file, bool flush) {
  handed_file handed{file, flush};
  if (thread_count == 0) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    close_now(handed);
    QueryPerformanceCounter(&end);
    bool slow = microseconds_between(start, end) >= SLOW_CLOSE_MICROSECONDS;
    recent_slow_closes = ((recent_slow_closes << 1) | (slow ? 1u : 0u)) & ((1u << RECENT_CLOSES) - 1);
    if (slow && __builtin_popcount(recent_slow_closes) >= SLOW_CLOSES_TO_START) {
      close_files_in_flight.store(wait_for_closes_hook);
      start_closing_thread();
    }
    return;
  }
  AcquireSRWLockExclusive(&pool_lock);
  while (waiting == CLOSE_QUEUE_FILES) SleepConditionVariableSRW(&slot_free, &pool_lock, INFINITE, 0);
  queue[next_put] = handed;
  next_put = (next_put + 1) % CLOSE_QUEUE_FILES;
  ++waiting;
  ++in_flight;
  bool grow = waiting >= GROW_BACKLOG_FILES && !thread_starting;
  ReleaseSRWLockExclusive(&pool_lock);
  WakeConditionVariable(&files_waiting);
  if (grow) start_closing_thread();
}

void finish_closing() {
  if (thread_count == 0) return;
  AcquireSRWLockExclusive(&pool_lock);
  wait_for_closes_locked();
  stopping = true;
  ReleaseSRWLockExclusive(&pool_lock);
  WakeAllConditionVariable(&files_waiting);
  // One wait for all of them: each wait is a request to Wine's server.
  WaitForMultipleObjects(static_cast<DWORD>(thread_count), threads, /*wait_all=*/TRUE, INFINITE);
  AcquireSRWLockExclusive(&pool_lock);
  for (int i = 0; i < thread_count; ++i) CloseHandle(threads[i]);
  thread_count = 0;
  stopping = false;
  thread_starting = false;
  recent_slow_closes = 0;
  ReleaseSRWLockExclusive(&pool_lock);
}

void wait_for_closes_in_flight() {
  AcquireSRWLockExclusive(&pool_lock);
  wait_for_closes_locked();
  ReleaseSRWLockExclusive(&pool_lock);
}

int closing_threads_started_for_tests() { return threads_started_total; }
long files_closed_on_threads_for_tests() { return closed_on_threads_total; }
