// temporary_paths.h on POSIX hosts: fixed slots that a signal handler can
// read, a handler on every signal whose default ends the process, and a
// tree removal made of async-signal-safe calls only.
#include "packer/host/temporary_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t TEMPORARY_PATH_BYTES = 4096;
// A record name has at most 512 components; the staging folder's tree is
// never deeper.
constexpr int MAX_TREE_DEPTH = 600;

struct temporary_slot {
  volatile sig_atomic_t used;
  temporary_kind kind;
  char path[TEMPORARY_PATH_BYTES];
};
temporary_slot slots[MAX_TEMPORARY_PATHS];

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which no handler sees; the real-time signals are added when the
// handlers are set.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGSYS, SIGIO,  SIGSTKFLT, SIGPWR};

void fill_ending_signals(sigset_t &set) {
  sigemptyset(&set);
  for (int signal_number : ENDING_SIGNALS) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
}

// Removes the folder at `path` and everything below it, entering no link:
// depth first through descriptors, re-reading a folder after each descent.
// Gives up (false) at the first entry it cannot remove.
bool remove_tree_now(const char *path) {
  int folders[MAX_TREE_DEPTH];
  int depth = 0;
  folders[0] = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folders[0] < 0) return ::unlink(path) == 0 || errno == ENOENT;
  alignas(8) char entries[4096];
  bool stuck = false;
  while (depth >= 0 && !stuck) {
    int folder = folders[depth];
    bool descended = false;
    ::lseek(folder, 0, SEEK_SET);
    for (;;) {
      ssize_t got = ::getdents64(folder, entries, sizeof entries);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got && !descended && !stuck;) {
        auto *entry = reinterpret_cast<struct dirent64 *>(entries + at);
        at += entry->d_reclen;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
          stuck = true;
        } else if (::unlinkat(folder, name, AT_REMOVEDIR) == 0) {
          continue;
        } else if ((errno == ENOTEMPTY || errno == EEXIST) && depth + 1 < MAX_TREE_DEPTH) {
          int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (inner < 0) {
            stuck = true;
          } else {
            folders[++depth] = inner;
            descended = true;
          }
        } else {
          stuck = true;
        }
      }
      if (descended || stuck) break;
    }
    if (descended) continue;
    // Empty now (or stuck): the folder above removes it on its next read.
    if (!stuck) ::close(folders[depth--]);
  }
  for (; depth >= 0; --depth) ::close(folders[depth]);
  return !stuck && (::rmdir(path) == 0 || errno == ENOENT);
}

void remove_slot_path(temporary_slot &slot) {
  if (slot.kind == TEMPORARY_FILE) {
    ::unlink(slot.path);
  } else {
    remove_tree_now(slot.path);
  }
}

extern "C" void remove_temporary_paths_and_end(int signal_number) {
  for (temporary_slot &slot : slots) {
    if (slot.used) remove_slot_path(slot);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // Blocked while the handler runs: ends the process once it returns (a
  // fault returns to the faulting instruction, which faults again).
  ::raise(signal_number);
}

// Sets the handler, once, on every ending signal that is not ignored: a
// signal ignored by whoever started tavrin (nohup's SIGHUP) stays ignored.
void set_signal_handlers() {
  static bool set = false;
  if (set) return;
  set = true;
  sigset_t ending;
  fill_ending_signals(ending);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (sigismember(&ending, signal_number) != 1) continue;
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) != 0) continue;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_paths_and_end;
    action.sa_mask = ending;  // one clean-up at a time on this thread
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

static_assert(sizeof(sigset_t) <= sizeof(std::uint64_t[16]), "the hold keeps a signal mask");

clean_up_hold::clean_up_hold() {
  sigset_t ending;
  fill_ending_signals(ending);
  // Faults cannot wait; they are not held.
  for (int fault : {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) sigdelset(&ending, fault);
  ::pthread_sigmask(SIG_BLOCK, &ending, reinterpret_cast<sigset_t *>(saved_));
}

clean_up_hold::~clean_up_hold() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(saved_), nullptr); }

int add_temporary_path(const std::string &path, temporary_kind kind) {
  if (path.size() >= TEMPORARY_PATH_BYTES) throw std::runtime_error("the path is too long to be removed on a signal");
  clean_up_hold hold;
  set_signal_handlers();
  for (int slot = 0; slot < MAX_TEMPORARY_PATHS; ++slot) {
    if (slots[slot].used) continue;
    slots[slot].kind = kind;
    std::memcpy(slots[slot].path, path.c_str(), path.size() + 1);
    slots[slot].used = 1;
    return slot;
  }
  throw std::runtime_error("too many temporary paths at once");
}

void forget_temporary_path(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARY_PATHS) return;
  clean_up_hold hold;
  slots[slot].used = 0;
}

bool remove_temporary_path(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARY_PATHS) return true;
  clean_up_hold hold;
  bool removed = slots[slot].kind == TEMPORARY_FILE ? (::unlink(slots[slot].path) == 0 || errno == ENOENT)
                                                     : remove_tree_now(slots[slot].path);
  slots[slot].used = 0;
  return removed;
}

void keep_temporary_handle(int, std::intptr_t) {}
