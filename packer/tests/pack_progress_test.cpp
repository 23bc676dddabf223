#include <gtest/gtest.h>

#include <cstdint>

#include "packer/verbs/pack_progress.h"

namespace {

TEST(PackProgress, TheLineSaysBytesOfTotalRateAndTimeLeft) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct row {
    std::uint64_t done, total;
    double seconds;
    const char *expected;
  };
  // No rate or time left appears while nothing is done. At 1 of 4096 MiB after 1 s, 4095 s remain,
  // shown as 1 h 08 min with the seconds dropped.
  const row rows[] = {
      {0, 10 * MiB, 0.0, "packing: 0 B of 10.0 MiB"},
      {0, 10 * MiB, 3.0, "packing: 0 B of 10.0 MiB"},
      {5 * MiB, 10 * MiB, 2.0, "packing: 5.0 MiB of 10.0 MiB, 2.5 MiB/s, 2 s left"},
      {512, 2048, 1.0, "packing: 512 B of 2.0 KiB, 512 B/s, 3 s left"},
      {1 * MiB, 100 * MiB, 1.0, "packing: 1.0 MiB of 100.0 MiB, 1.0 MiB/s, 1 min 39 s left"},
      {1 * MiB, 4096 * MiB, 1.0, "packing: 1.0 MiB of 4.0 GiB, 1.0 MiB/s, 1 h 08 min left"},
      {10 * MiB, 10 * MiB, 4.0, "packing: 10.0 MiB of 10.0 MiB, 2.5 MiB/s, done in 4 s"},
  };
  for (const row &r : rows) {
    EXPECT_EQ(describe_progress(r.done, r.total, r.seconds), r.expected)
        << "row " << r.done << " of " << r.total << " after " << r.seconds << " s";
  }
}

}  // namespace
