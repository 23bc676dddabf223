#include "resources/icon_scale.h"

#include <math.h>

#include <algorithm>

namespace {

// One source sample's share of an output sample.
struct Tap {
  int index;
  double weight;
};

// For each of output_count samples along one axis, the source samples it
// covers and the fraction of its width each covers (the fractions of one
// output sample add up to 1). Output sample i spans source coordinates
// [i * s / n, (i + 1) * s / n); the overlaps are computed in units of 1 / n
// so that they are exact integers.
std::vector<std::vector<Tap>> plan_axis(int source_count, int output_count) {
  const long long s = source_count;
  const long long n = output_count;
  std::vector<std::vector<Tap>> plan(output_count);
  for (long long i = 0; i < n; ++i) {
    long long begin = i * s;
    long long end = (i + 1) * s;
    for (long long j = begin / n; j * n < end; ++j) {
      long long overlap = std::min(end, (j + 1) * n) - std::max(begin, j * n);
      plan[i].push_back({static_cast<int>(j), static_cast<double>(overlap) / static_cast<double>(s)});
    }
  }
  return plan;
}

}  // namespace

RgbaImage scale_image_down(const RgbaImage &source, int size) {
  const int s = source.size;
  const std::vector<std::vector<Tap>> plan = plan_axis(s, size);

  // Premultiplied samples, width `size`, height `s`, after the horizontal pass.
  std::vector<double> rows(static_cast<size_t>(size) * s * 4, 0.0);
  for (int y = 0; y < s; ++y) {
    const uint8_t *in = &source.pixels[static_cast<size_t>(y) * s * 4];
    double *out = &rows[static_cast<size_t>(y) * size * 4];
    for (int x = 0; x < size; ++x) {
      for (const Tap &tap : plan[x]) {
        const uint8_t *pixel = in + static_cast<size_t>(tap.index) * 4;
        double alpha = pixel[3] * tap.weight;
        for (int c = 0; c < 3; ++c) out[x * 4 + c] += pixel[c] * alpha;
        out[x * 4 + 3] += alpha;
      }
    }
  }

  RgbaImage result = make_blank_image(size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (const Tap &tap : plan[y]) {
        const double *sample = &rows[(static_cast<size_t>(tap.index) * size + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += sample[c] * tap.weight;
      }
      uint8_t *out = &result.pixels[(static_cast<size_t>(y) * size + x) * 4];
      double alpha = sum[3];
      // Below half a step of alpha the pixel rounds to transparent, and its
      // colour is left black rather than divided out of noise.
      if (alpha < 0.5) continue;
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<uint8_t>(std::min(lround(sum[c] / alpha), 255L));
      }
      out[3] = static_cast<uint8_t>(std::min(lround(alpha), 255L));
    }
  }
  return result;
}
