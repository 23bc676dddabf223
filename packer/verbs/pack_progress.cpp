#include "packer/verbs/pack_progress.h"

#include <cstdio>
#include <string>

#include "packer/host/host_console.h"

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);

std::string format_bytes(double bytes) {
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string format_duration(double seconds) {
  auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld s", whole);
  }
  return text;
}

}  // namespace

std::string describe_progress(std::uint64_t done, std::uint64_t total, double seconds) {
  std::string text = "packing: " + format_bytes(static_cast<double>(done)) + " of " +
                     format_bytes(static_cast<double>(total));
  if (seconds <= 0 || done == 0) return text;
  double rate = static_cast<double>(done) / seconds;
  return text + ", " + format_bytes(rate) + "/s, " +
         (done >= total ? "done in " + format_duration(seconds)
                        : format_duration(static_cast<double>(total - done) / rate) + " left");
}

progress_line begin_progress_line(bool quiet) {
  progress_line line;
  line.enabled = !quiet && standard_error_is_terminal();
  line.start = std::chrono::steady_clock::now();
  return line;
}

void show_progress(progress_line &line, std::uint64_t done, std::uint64_t total) {
  if (!line.enabled) return;
  auto now = std::chrono::steady_clock::now();
  if (line.shown && done < total && now - line.last_shown < REDRAW_INTERVAL) return;
  line.last_shown = now;
  line.shown = true;
  std::string text = describe_progress(done, total, std::chrono::duration<double>(now - line.start).count());
  // \r and clearing to the end of the line redraw it in place.
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
}

void end_progress_line(progress_line &line) {
  if (!line.enabled || !line.shown) return;
  std::fputc('\n', stderr);
  line.shown = false;
}
