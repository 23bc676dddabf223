// Time stamps, memory figures and the mark file through which the benchmark
// programs report to the harness. The harness names the mark file in
// TAVRIN_BENCH_MARK (a Windows path); every program appends "key=value"
// lines to it, so one run's programs (parent, child, driver) share a file.
#pragma once

#include <windows.h>

// The system time in 100 ns units since 1601, at full precision. The same
// clock as the process creation and exit times of GetProcessTimes.
unsigned long long precise_time_now();

// Creation and exit time of a process, 100 ns units since 1601; 0 when the
// system does not tell (exit time 0 also while the process runs).
unsigned long long process_creation_time(HANDLE process);
unsigned long long process_exit_time(HANDLE process);

// PeakWorkingSetSize in bytes; 0 when the system does not tell.
unsigned long long peak_working_set(HANDLE process);

// Appends "key=value\n" to the mark file; does nothing when
// TAVRIN_BENCH_MARK is not set. Each call opens, appends and closes, so
// lines of processes that run one after another never overlap.
void append_mark(const char *key, unsigned long long value);
