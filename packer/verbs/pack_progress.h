// The progress line of a long packing run on a terminal: bytes done of the
// total, the rate and the time left, rewritten in place on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct progress_line {
  bool enabled = false;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_shown;
  bool shown = false;
};

// The line's text after `seconds` of work: "packing: 5.0 MiB of 10.0 MiB,
// 2.5 MiB/s, 2 s left", or "..., done in 4 s" once done == total.
std::string describe_progress(std::uint64_t done, std::uint64_t total, double seconds);

// Enabled only when standard error is a terminal and `quiet` is not set.
progress_line begin_progress_line(bool quiet);

// Redraws the line when enabled, at most a few times a second, and always
// for the first and the last call (done == total).
void show_progress(progress_line &line, std::uint64_t done, std::uint64_t total);

// Ends the line with a line feed, so that later messages start afresh.
void end_progress_line(progress_line &line);
