// A separable resampler of its own: small enough to read in one sitting, and
// it does exactly what fitting needs (a fractional source window for cover,
// area averaging when shrinking, bilinear when growing) without a library's
// conventions about pixel centres and edges to work around. Colour is
// weighted by alpha, so transparent pixels do not darken their neighbours.
#include "cli/fit_image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "cli/media_error.h"

namespace {

// The source pixels one output pixel draws on, and their weights (summing to 1).
struct Taps {
  int32_t first = 0;
  std::vector<double> weights;
};

// Output pixel i of count covers [start + i * step, start + (i + 1) * step)
// of a source axis of n pixels. Shrinking averages that span, each source
// pixel weighted by its overlap; growing interpolates linearly between the
// two source pixels nearest the output pixel's centre, clamped at the edges.
std::vector<Taps> AxisTaps(int32_t n, double start, double span, int32_t count) {
  const double step = span / count;
  std::vector<Taps> taps(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Taps& t = taps[static_cast<size_t>(i)];
    if (step >= 1.0) {
      const double lo = start + i * step;
      const double hi = start + (i + 1) * step;
      const int32_t first = std::clamp(static_cast<int32_t>(std::floor(lo)), 0, n - 1);
      const int32_t last = std::clamp(static_cast<int32_t>(std::ceil(hi)) - 1, first, n - 1);
      t.first = first;
      double total = 0;
      for (int32_t s = first; s <= last; ++s) {
        const double w = std::max(0.0, std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s)));
        t.weights.push_back(w);
        total += w;
      }
      if (total <= 0) {
        t.weights.assign(1, 1.0);
      } else {
        for (double& w : t.weights) w /= total;
      }
    } else {
      const double centre = std::clamp(start + (i + 0.5) * step - 0.5, 0.0, n - 1.0);
      const int32_t left = std::min(static_cast<int32_t>(centre), n - 1);
      const double f = centre - left;
      t.first = left;
      if (left + 1 < n && f > 0) {
        t.weights = {1.0 - f, f};
      } else {
        t.weights = {1.0};
      }
    }
  }
  return taps;
}

// A filtered value back to a sample of Sample's range (uint8_t or uint16_t).
template <typename Sample>
Sample ToSample(float v) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<Sample>::max());
  return static_cast<Sample>(std::clamp(v, 0.0f, kMax) + 0.5f);
}

// Resamples the window [x0, x0 + w) x [y0, y0 + h) of source (fractional
// pixels) to the whole of dest; View is raster::ImageView or DeepView.
template <typename View>
void Resample(const View& source, double x0, double y0, double w, double h, const View& dest) {
  using Sample = std::remove_pointer_t<decltype(source.pixels)>;
  const std::vector<Taps> xTaps = AxisTaps(source.width, x0, w, dest.width);
  const std::vector<Taps> yTaps = AxisTaps(source.height, y0, h, dest.height);
  // Source rows are filtered horizontally as output rows first need them,
  // into a ring as deep as the most rows one output row draws on: the rows
  // each output row uses move only forwards, so each is filtered once.
  size_t depth = 1;
  for (const Taps& t : yTaps) depth = std::max(depth, t.weights.size());
  const size_t rowFloats = static_cast<size_t>(dest.width) * 4;
  std::vector<float> ring(depth * rowFloats);
  std::vector<int32_t> held(depth, -1);  // the source row in each slot
  auto filteredRow = [&](int32_t y) {
    float* out = &ring[static_cast<size_t>(y) % depth * rowFloats];
    if (held[static_cast<size_t>(y) % depth] == y) return out;
    held[static_cast<size_t>(y) % depth] = y;
    const Sample* in = source.Row(y);
    for (int32_t x = 0; x < dest.width; ++x) {
      const Taps& t = xTaps[static_cast<size_t>(x)];
      float r = 0, g = 0, b = 0, a = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const Sample* p = in + 4 * (t.first + static_cast<ptrdiff_t>(k));
        const float wa = static_cast<float>(t.weights[k]) * p[3];
        r += wa * p[0], g += wa * p[1], b += wa * p[2], a += wa;
      }
      out[4 * x] = r, out[4 * x + 1] = g, out[4 * x + 2] = b, out[4 * x + 3] = a;
    }
    return out;
  };
  std::vector<float> sum(rowFloats);
  for (int32_t y = 0; y < dest.height; ++y) {
    const Taps& t = yTaps[static_cast<size_t>(y)];
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float w = static_cast<float>(t.weights[k]);
      const float* in = filteredRow(t.first + static_cast<int32_t>(k));
      for (size_t i = 0; i < rowFloats; ++i) sum[i] += w * in[i];
    }
    Sample* out = dest.Row(y);
    for (int32_t x = 0; x < dest.width; ++x) {
      const float* s = &sum[4 * static_cast<size_t>(x)];
      const float a = s[3];
      if (a < 0.5f / 255) {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = 0;
        continue;
      }
      out[4 * x] = ToSample<Sample>(s[0] / a);
      out[4 * x + 1] = ToSample<Sample>(s[1] / a);
      out[4 * x + 2] = ToSample<Sample>(s[2] / a);
      out[4 * x + 3] = ToSample<Sample>(a);
    }
  }
}

// The nearest whole number of pixels, at least one.
int32_t AtLeastOne(double v) { return std::max<int32_t>(1, static_cast<int32_t>(std::lround(v))); }

}  // namespace

std::optional<FitMode> ParseFitMode(const std::string& text) {
  if (text == "cover") return FitMode::kCover;
  if (text == "contain") return FitMode::kContain;
  if (text == "stretch") return FitMode::kStretch;
  return std::nullopt;
}

std::optional<PadColour> ParsePadColour(const std::string& text) {
  if (text == "black") return kOpaqueBlack;
  if (text == "white") return PadColour{255, 255, 255, 255};
  if (text == "transparent") return PadColour{0, 0, 0, 0};
  if (text.size() != 7 || text[0] != '#' || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
    return std::nullopt;
  }
  PadColour colour = kOpaqueBlack;
  for (int k = 0; k < 3; ++k) colour[k] = static_cast<uint8_t>(std::stoi(text.substr(1 + 2 * k, 2), nullptr, 16));
  return colour;
}

namespace {

template <typename Picture, typename View>
Picture Fit(const View& source, int32_t width, int32_t height, FitMode mode, const PadColour& pad) {
  using Sample = std::remove_pointer_t<decltype(source.pixels)>;
  // The pad colour at the picture's depth: 255 is 65535 at 16 bits.
  constexpr int kScale = sizeof(Sample) == 1 ? 1 : 257;
  const Sample padSamples[4] = {static_cast<Sample>(pad[0] * kScale), static_cast<Sample>(pad[1] * kScale),
                                static_cast<Sample>(pad[2] * kScale), static_cast<Sample>(pad[3] * kScale)};
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) {
    throw MediaError("cannot fit a " + std::to_string(source.width) + "x" + std::to_string(source.height) +
                     " image to " + std::to_string(width) + "x" + std::to_string(height));
  }
  Picture result(width, height);
  const View out = result.view();
  if (source.width == width && source.height == height) {
    for (int32_t y = 0; y < height; ++y) std::copy_n(source.Row(y), 4 * static_cast<size_t>(width), out.Row(y));
    return result;
  }
  const double sw = source.width, sh = source.height;
  switch (mode) {
    case FitMode::kStretch:
      Resample(source, 0, 0, sw, sh, out);
      break;
    case FitMode::kCover: {
      // The largest centred window of the source with the output's shape.
      const double scale = std::max(width / sw, height / sh);
      const double w = std::min(sw, width / scale), h = std::min(sh, height / scale);
      Resample(source, (sw - w) / 2, (sh - h) / 2, w, h, out);
      break;
    }
    case FitMode::kContain: {
      const double scale = std::min(width / sw, height / sh);
      const int32_t w = std::min(width, AtLeastOne(sw * scale));
      const int32_t h = std::min(height, AtLeastOne(sh * scale));
      for (int32_t y = 0; y < height; ++y) {
        Sample* row = out.Row(y);
        for (int32_t x = 0; x < width; ++x) std::copy(padSamples, padSamples + 4, row + 4 * x);
      }
      const View inner{out.Row((height - h) / 2) + 4 * static_cast<ptrdiff_t>((width - w) / 2), w, h, out.stride};
      Resample(source, 0, 0, sw, sh, inner);
      break;
    }
  }
  return result;
}

}  // namespace

raster::Image FitImage(const raster::ImageView& source, int32_t width, int32_t height, FitMode mode,
                       const PadColour& pad) {
  return Fit<raster::Image>(source, width, height, mode, pad);
}

DeepImage FitImage(const DeepView& source, int32_t width, int32_t height, FitMode mode, const PadColour& pad) {
  return Fit<DeepImage>(source, width, height, mode, pad);
}
