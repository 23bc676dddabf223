#include "attached/tree_check.h"

#include <windows.h>
#include <winternl.h>

#include <stdint.h>
#include <wchar.h>

#include <atomic>

#include "attached/cached_build.h"
#include "base/content_hash.h"
#include "base/owner_check.h"
#include "base/tree_delete.h"
#include "base/wide_copy.h"
#include "common/record_name_rule.h"
#include "launcher/shared_state.h"

extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                    PFILE_NETWORK_OPEN_INFORMATION information);

namespace {

// A build of this many files or more is checked on up to CHECK_THREADS
// threads (the caller and helpers), no more than the machine has
// processors. The files are handed out in batches of CHECK_BATCH_FILES,
// each to the first thread that asks: a helper that comes up late takes
// fewer batches, and the check never waits for a thread to start.
constexpr size_t PARALLEL_CHECK_FILES = 256;
constexpr int CHECK_THREADS = 4;
constexpr size_t CHECK_BATCH_FILES = 64;
// A path below the tree: the tree's path (at most MAX_PATH_CHARS with the
// name) and, as an NT path, the prefix the conversion puts in front.
constexpr size_t ENTRY_PATH_CHARS = MAX_PATH_CHARS + 16;

// One check of a tree, shared by the threads that work on it. A thread
// takes the next batch until none is left; every batch taken is counted as
// finished, checked or (once damage was found) skipped. The caller waits
// until every batch is finished.
struct tree_check {
  const wchar_t *tree;  // DOS path
  size_t tree_length;
  wchar_t nt_tree[ENTRY_PATH_CHARS];  // the tree's NT path, or empty
  size_t nt_tree_length;
  bool check_contents;
  size_t batch_count;
  std::atomic<size_t> next_batch;
  std::atomic<size_t> finished_batches;
  std::atomic<bool> damaged;
};

// The check the helpers take part in; a later check (racing first runs)
// runs on the calling thread alone. Never reused: a helper that comes up
// after that check ended finds no batch left in it.
tree_check helped_check;

// Helpers wait under helper_lock until a check is posted or they are
// released; the caller waits on the same condition for the last batch.
// After the check the first helper waits once more, for a job handed over,
// so that the run needs no new thread for it.
SRWLOCK helper_lock = SRWLOCK_INIT;
CONDITION_VARIABLE helper_signal = CONDITION_VARIABLE_INIT;
tree_check *posted_check = nullptr;
bool helpers_released = false;
LPTHREAD_START_ROUTINE handed_job = nullptr;
int started_helpers = 0;
HANDLE kept_helper = nullptr;  // the first helper, while it may take a job

// A path below the tree being checked: as an NT path when the tree's
// converts and the record name is plain, otherwise as a DOS path. A folder
// above the file is read by cutting the text at its backslash.
struct entry_path {
  wchar_t text[ENTRY_PATH_CHARS];
  size_t name_start;  // where the record name begins
  bool nt;
};

// What the check reads of a file or folder.
struct entry_facts {
  DWORD attributes;
  uint64_t size;
  uint64_t written;
};

uint64_t join_halves(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

// Reads path's attributes, size and last write time without opening it
// (a link reports itself, not what it points to). Through the NT path the
// DOS path's conversion (a copy on the heap, under a lock of the process)
// is skipped at every read.
bool read_entry_facts(const entry_path &path, entry_facts &facts) {
  if (!path.nt) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.text, GetFileExInfoStandard, &data)) return false;
    facts = {data.dwFileAttributes, join_halves(data.nFileSizeHigh, data.nFileSizeLow),
             join_halves(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)};
    return true;
  }
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t *>(path.text);
  name.Length = static_cast<USHORT>(wcslen(path.text) * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, /*root=*/nullptr, /*security=*/nullptr);
  FILE_NETWORK_OPEN_INFORMATION information;
  if (!NT_SUCCESS(NtQueryFullAttributesFile(&attributes, &information))) return false;
  facts = {information.FileAttributes, static_cast<uint64_t>(information.EndOfFile.QuadPart),
           static_cast<uint64_t>(information.LastWriteTime.QuadPart)};
  return true;
}

bool is_real_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// out becomes the path of name below the check's tree; false when it does
// not fit. A DOS path of MAX_PATH characters or more is read as a DOS path
// too: whether Windows opens it depends on the system's long path setting,
// and the check answers as the unpack and the application would.
bool make_entry_path(entry_path &out, const tree_check &check, const wchar_t *name) {
  size_t name_length = wcslen(name);
  if (check.tree_length + 1 + name_length >= MAX_PATH_CHARS) return false;
  out.nt = check.nt_tree_length > 0 && check.tree_length + 1 + name_length < MAX_PATH && record_name_is_plain(name);
  const wchar_t *tree = out.nt ? check.nt_tree : check.tree;
  size_t tree_length = out.nt ? check.nt_tree_length : check.tree_length;
  wmemcpy(out.text, tree, tree_length);
  out.text[tree_length] = L'\\';
  out.name_start = tree_length + 1;
  copy_wide_bounded(out.text + out.name_start, name, ENTRY_PATH_CHARS - out.name_start);
  return true;
}

// The file's contents hash to the build's value. Read through a mapping of
// the whole file: one pass, no copy. Every sharing mode is granted, so a
// file that a running copy of the application holds open can still be
// read.
bool contents_are_whole(const tree_check &check, const cached_file &expected) {
  if (expected.size == 0) return hash_content(nullptr, 0) == expected.hash;
  wchar_t path[MAX_PATH_CHARS];
  copy_wide_bounded(path, check.tree, MAX_PATH_CHARS);
  append_wide_bounded(path, L"\\", MAX_PATH_CHARS);
  append_wide_bounded(path, expected.name, MAX_PATH_CHARS);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            /*security_attributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            /*template_file=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, /*name=*/nullptr);
  const void *view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  bool whole = view != nullptr && hash_content(view, static_cast<size_t>(expected.size)) == expected.hash;
  if (view != nullptr) UnmapViewOfFile(view);
  if (mapping != nullptr) CloseHandle(mapping);
  CloseHandle(file);
  return whole;
}

// The file is there with the build's size and the write time the unpack
// gave it: one read, no open. Any write since sets another time.
bool file_is_whole(const tree_check &check, const entry_path &path, const cached_file &expected) {
  entry_facts facts;
  if (!read_entry_facts(path, facts)) return false;
  if ((facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      facts.size != expected.size || facts.written != cache_file_stamp()) {
    return false;
  }
  return !check.check_contents || contents_are_whole(check, expected);
}

// Every folder on the way from the tree to the file at path is a real
// folder, not a link: a folder replaced by a link to a copy with the right
// sizes and times would pass the file checks and have the application load
// code from outside the owner-only tree. Each folder's attributes are read
// before anything below it, so a link is never entered: the read reports a
// link itself, not what it points to (under Wine too, for a Unix folder
// link named without a trailing backslash), and costs a small part of a
// listing's read. A folder that previous_name (the file read just before
// by this thread, or null) also lies in was read already.
bool folders_are_real(entry_path &path, const wchar_t *name, const wchar_t *previous_name) {
  for (size_t i = 0; name[i] != L'\0'; ++i) {
    if (name[i] != L'\\') continue;
    if (previous_name != nullptr && wcsncmp(previous_name, name, i + 1) == 0) continue;
    path.text[path.name_start + i] = L'\0';
    entry_facts facts;
    bool read = read_entry_facts(path, facts);
    path.text[path.name_start + i] = L'\\';
    if (!read || !is_real_folder(facts.attributes)) return false;
  }
  return true;
}

// The files of batch, each after the folders above it.
bool batch_is_whole(const tree_check &check, size_t batch, entry_path &path) {
  size_t begin = batch * CHECK_BATCH_FILES;
  size_t end = begin + CHECK_BATCH_FILES < cached_file_count() ? begin + CHECK_BATCH_FILES : cached_file_count();
  for (size_t i = begin; i < end; ++i) {
    cached_file expected = read_cached_file(i);
    const wchar_t *previous_name = i > begin ? read_cached_file(i - 1).name : nullptr;
    if (!make_entry_path(path, check, expected.name)) return false;
    if (!folders_are_real(path, expected.name, previous_name)) return false;
    if (!file_is_whole(check, path, expected)) return false;
  }
  return true;
}

// Takes batches until none is left. Whoever finishes the last one wakes
// the caller.
void check_batches(tree_check &check) {
  entry_path path;
  for (;;) {
    size_t batch = check.next_batch.fetch_add(1);
    if (batch >= check.batch_count) return;
    if (!check.damaged.load() && !batch_is_whole(check, batch, path)) check.damaged.store(true);
    if (check.finished_batches.fetch_add(1) + 1 == check.batch_count) {
      AcquireSRWLockExclusive(&helper_lock);
      ReleaseSRWLockExclusive(&helper_lock);
      WakeAllConditionVariable(&helper_signal);
    }
  }
}

// Takes part in the posted check, if any. False when released without one.
bool take_part_in_check() {
  AcquireSRWLockExclusive(&helper_lock);
  while (posted_check == nullptr && !helpers_released) {
    SleepConditionVariableSRW(&helper_signal, &helper_lock, INFINITE, /*flags=*/0);
  }
  tree_check *check = posted_check;
  ReleaseSRWLockExclusive(&helper_lock);
  if (check == nullptr) return false;
  check_batches(*check);
  return true;
}

DWORD WINAPI help_with_check(void *) {
  take_part_in_check();
  return 0;
}

// The first helper: after the check it took part in, waits for the job
// handed over and runs it at the lowest priority (released before any
// check, it ends; once a check was posted, nothing releases it).
DWORD WINAPI help_with_check_then_job(void *) {
  if (!take_part_in_check()) return 0;
  AcquireSRWLockExclusive(&helper_lock);
  while (handed_job == nullptr) {
    SleepConditionVariableSRW(&helper_signal, &helper_lock, INFINITE, /*flags=*/0);
  }
  LPTHREAD_START_ROUTINE job = handed_job;
  ReleaseSRWLockExclusive(&helper_lock);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  return job(nullptr);
}

// Hands check (or, with null, nothing) to the helpers; each helper takes
// part in one check at most.
void post_to_helpers(tree_check *check) {
  AcquireSRWLockExclusive(&helper_lock);
  posted_check = check;
  helpers_released = true;
  ReleaseSRWLockExclusive(&helper_lock);
  WakeAllConditionVariable(&helper_signal);
  started_helpers = 0;
  if (check == nullptr && kept_helper != nullptr) {
    CloseHandle(kept_helper);
    kept_helper = nullptr;
  }
}

// check.nt_tree becomes the NT path of check.tree, as Windows converts it;
// left empty when it cannot be had or does not fit, and the files are
// then read by their DOS paths.
void convert_tree_path(tree_check &check) {
  check.nt_tree_length = 0;
  check.nt_tree[0] = L'\0';
  UNICODE_STRING converted{};
  if (!RtlDosPathNameToNtPathName_U(check.tree, &converted, /*file_part=*/nullptr, /*reserved=*/nullptr)) return;
  size_t length = converted.Length / sizeof(wchar_t);
  if (length > 0 && length < ENTRY_PATH_CHARS - 1 && converted.Buffer[length - 1] != L'\\') {
    wmemcpy(check.nt_tree, converted.Buffer, length);
    check.nt_tree[length] = L'\0';
    check.nt_tree_length = length;
  }
  RtlFreeUnicodeString(&converted);
}

// The folder at path is the user's alone (see folder_is_owner_only).
bool folder_at_is_owner_only(const wchar_t *path) {
  HANDLE folder = open_entry_to_check(path);
  if (folder == INVALID_HANDLE_VALUE) return false;
  bool owner_only = folder_is_owner_only(folder);
  CloseHandle(folder);
  return owner_only;
}

// The processors this process may run on.
int count_usable_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    int count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return static_cast<int>(system.dwNumberOfProcessors);
}

}  // namespace

bool record_name_is_plain(const wchar_t *name) {
  const wchar_t *component = name;
  for (const wchar_t *at = name;; ++at) {
    if (*at == L'/' || *at == L':') return false;
    if (*at != L'\\' && *at != L'\0') continue;
    size_t length = static_cast<size_t>(at - component);
    if (length == 0 || at[-1] == L'.' || at[-1] == L' ' || is_device_component(component, length)) return false;
    if (*at == L'\0') return true;
    component = at + 1;
  }
}

void start_tree_check_helpers() {
  if (cached_file_count() < PARALLEL_CHECK_FILES) return;
  int processors = count_usable_processors();
  int wanted = processors < CHECK_THREADS ? processors - 1 : CHECK_THREADS - 1;
  for (int i = 0; i < wanted; ++i) {
    // The first helper that starts also waits for the job after the check.
    HANDLE helper = CreateThread(/*attributes=*/nullptr, /*stack_size=*/65536,
                                 kept_helper == nullptr ? help_with_check_then_job : help_with_check,
                                 /*parameter=*/nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, /*thread_id=*/nullptr);
    if (helper == nullptr) continue;
    if (kept_helper == nullptr) {
      kept_helper = helper;
    } else {
      CloseHandle(helper);
    }
    ++started_helpers;
  }
}

HANDLE hand_job_to_check_helper(LPTHREAD_START_ROUTINE job) {
  if (kept_helper == nullptr) return nullptr;
  AcquireSRWLockExclusive(&helper_lock);
  handed_job = job;
  ReleaseSRWLockExclusive(&helper_lock);
  WakeAllConditionVariable(&helper_signal);
  HANDLE helper = kept_helper;
  kept_helper = nullptr;
  return helper;
}

void release_tree_check_helpers() {
  if (started_helpers > 0) post_to_helpers(nullptr);
}

bool cached_tree_is_whole(const wchar_t *tree_path, bool check_contents) {
  if (!is_real_folder(read_entry_attributes(tree_path)) || !folder_at_is_owner_only(tree_path)) {
    release_tree_check_helpers();
    return false;
  }
  tree_check local_check;
  tree_check &check = started_helpers > 0 ? helped_check : local_check;
  check.tree = tree_path;
  check.tree_length = wcslen(tree_path);
  convert_tree_path(check);
  check.check_contents = check_contents;
  check.batch_count = (cached_file_count() + CHECK_BATCH_FILES - 1) / CHECK_BATCH_FILES;
  check.next_batch.store(0);
  check.finished_batches.store(0);
  check.damaged.store(false);
  if (started_helpers > 0) post_to_helpers(&check);
  check_batches(check);
  if (check.finished_batches.load() < check.batch_count) {
    AcquireSRWLockExclusive(&helper_lock);
    while (check.finished_batches.load() < check.batch_count) {
      SleepConditionVariableSRW(&helper_signal, &helper_lock, INFINITE, /*flags=*/0);
    }
    ReleaseSRWLockExclusive(&helper_lock);
  }
  return !check.damaged.load();
}
