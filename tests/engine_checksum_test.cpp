// The pixel engine's bytes, pinned: one CRC-32 per quality and per path
// over a few thousand seeded random draws (images, rectangles, quads, and
// short lists of copies and tiles run in bands) and over whole frames
// rendered through FrameRenderer. Any change to a path's rounding,
// coverage or sampling changes its checksum.
//
// Every case comes from its seed alone, through a generator written here
// (the standard library's distributions differ between implementations).
// When a checksum fails, the test names the first seed whose bytes differ
// between the paths, if any; TARVO_CHECKSUM_SEED=N runs case N alone and
// prints it and its per-path checksums, and TARVO_CHECKSUM_VERBOSE=1 prints
// every case's, so that two builds' outputs can be compared line by line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_renderer.h"
#include "raster/draw_list.h"
#include "raster/draw_rect_to_quad.h"
#include "test_support.h"

namespace {

using raster::FixedCorner;
using raster::Image;
using raster::Paths;
using raster::PixelRect;
using raster::Quality;

constexpr int32_t P = 65536;

// SplitMix64: the same numbers from a seed on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An integer in [0, n), n > 0 (the bias of the modulo does not matter here).
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }
  // A double in [lo, hi): 53 random bits scaled, exact on every platform.
  double Uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(Next() >> 11) * 0x1p-53); }

 private:
  uint64_t state_;
};

class Crc32 {
 public:
  void Add(const uint8_t* data, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
      std::array<uint32_t, 256> t{};
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    for (size_t i = 0; i < n; ++i) crc_ = table[(crc_ ^ data[i]) & 0xFF] ^ (crc_ >> 8);
  }
  void Add(const std::vector<uint8_t>& bytes) { Add(bytes.data(), bytes.size()); }
  uint32_t value() const { return ~crc_; }

 private:
  uint32_t crc_ = 0xFFFFFFFFu;
};

Image Noise(int32_t width, int32_t height, Rng& rng) {
  Image image(width, height);
  for (uint8_t& b : image.bytes()) b = static_cast<uint8_t>(rng.Next() >> 56);
  return image;
}

// A rectangle of the source turned by the unit vector (c, s), scaled and
// placed with its centre at (cx, cy), as the effect places tiles. No
// trigonometry: the library's may differ in the last bit.
void Turned(PixelRect r, double c, double s, double scale, double cx, double cy, FixedCorner quad[4]) {
  const double hw = 0.5 * (r.right - r.left) * scale, hh = 0.5 * (r.bottom - r.top) * scale;
  const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  for (int i = 0; i < 4; ++i) {
    const double x = cx + corners[i][0] * c - corners[i][1] * s, y = cy + corners[i][0] * s + corners[i][1] * c;
    quad[i] = {static_cast<int32_t>(x * P), static_cast<int32_t>(y * P)};
  }
}

void UnitVector(Rng& rng, double& c, double& s) {
  do {
    c = rng.Uniform(-1, 1), s = rng.Uniform(-1, 1);
  } while (c * c + s * s < 0.01);
  const double length = std::sqrt(c * c + s * s);
  c /= length, s /= length;
}

struct Tile {
  PixelRect rect;
  FixedCorner quad[4];
};

struct Case {
  int32_t srcW, srcH, dstW, dstH, pad;
  Tile tile;          // drawn alone
  Tile more[3];       // then a list: a copy of the background, the tile and these
  PixelRect copyFrom, copyTo;
  int32_t threads, band;
};

// Tiles as the effect makes them and anything else: random corners, lines,
// points, corners far outside, rectangles partly or wholly outside the
// source, sub-pixel and half-pixel positions.
Tile RandomTile(Rng& rng, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  Tile t{};
  const int32_t l = rng.Below(srcW + 4) - 2, top = rng.Below(srcH + 4) - 2;
  t.rect = {l, top, l + rng.Below(srcW + 2) - 1, top + rng.Below(srcH + 2) - 1};
  const int kind = rng.Below(6);
  if (kind <= 1) {
    double c, s;
    UnitVector(rng, c, s);
    const double scale = kind == 0 ? rng.Uniform(0.05, 1.5) : rng.Uniform(1.5, 4);
    // The centre's y is drawn before its x, named apart: arguments of one
    // call are evaluated in no fixed order (GCC's and clang's differ).
    const double cy = rng.Uniform(-8, dstH + 8), cx = rng.Uniform(-8, dstW + 8);
    Turned(t.rect, c, s, scale, cx, cy, t.quad);
  } else if (kind == 2) {
    for (FixedCorner& q : t.quad) {
      q = {static_cast<int32_t>(rng.Uniform(-10, dstW + 10) * P), static_cast<int32_t>(rng.Uniform(-10, dstH + 10) * P)};
    }
  } else if (kind == 3) {
    // Degenerate: repeated corners, on a line, or sub-pixel.
    const FixedCorner a{static_cast<int32_t>(rng.Uniform(0, dstW) * P), static_cast<int32_t>(rng.Uniform(0, dstH) * P)};
    const FixedCorner b{a.x + rng.Below(3 * P) - P, a.y + rng.Below(3 * P) - P};
    const FixedCorner m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const FixedCorner options[3][4] = {{a, a, a, a}, {a, m, b, a}, {a, b, b, a}};
    const int which = rng.Below(3);
    std::copy(options[which], options[which] + 4, t.quad);
  } else if (kind == 4) {
    // Axis-aligned on the half-pixel grid, at unit scale or not: copies,
    // row copies and exact ties.
    const int32_t x = rng.Below(2 * dstW + 8) - 8, y = rng.Below(2 * dstH + 8) - 8;
    const int32_t w = rng.Below(2 * (t.rect.right - t.rect.left) + 3), h = rng.Below(2 * (t.rect.bottom - t.rect.top) + 3);
    const int32_t x1 = rng.Below(2) ? x + w : x + 2 * (t.rect.right - t.rect.left);
    const int32_t y1 = rng.Below(2) ? y + h : y + 2 * (t.rect.bottom - t.rect.top);
    const FixedCorner q[4] = {{x * P / 2, y * P / 2}, {x1 * P / 2, y * P / 2}, {x1 * P / 2, y1 * P / 2}, {x * P / 2, y1 * P / 2}};
    std::copy(q, q + 4, t.quad);
  } else {
    for (FixedCorner& q : t.quad) q = {static_cast<int32_t>(rng.Next()), static_cast<int32_t>(rng.Next())};
  }
  return t;
}

// Cases from this seed on have their corners on the half-pixel grid.
constexpr uint64_t kTieSeeds = 1000000;

Case MakeCase(uint64_t seed) {
  Rng rng(seed);
  Case c{};
  c.srcW = 1 + rng.Below(40), c.srcH = 1 + rng.Below(40), c.dstW = 1 + rng.Below(48), c.dstH = 1 + rng.Below(48);
  c.pad = rng.Below(3);
  c.tile = RandomTile(rng, c.srcW, c.srcH, c.dstW, c.dstH);
  for (Tile& t : c.more) {
    // Wide tiles over much of the frame, so that copies are trimmed, and
    // tiles meeting at shared corners.
    if (rng.Below(2)) {
      t = RandomTile(rng, c.srcW, c.srcH, c.dstW, c.dstH);
    } else {
      double cs, sn;
      UnitVector(rng, cs, sn);
      t.rect = {0, 0, c.srcW, c.srcH};
      const double scale = rng.Uniform(0.3, 2.5) * std::max(c.dstW, c.dstH) / std::max(c.srcW, c.srcH);
      const double cy = rng.Uniform(0, c.dstH), cx = rng.Uniform(0, c.dstW);  // in this order, as above
      Turned(t.rect, cs, sn, scale, cx, cy, t.quad);
    }
  }
  c.copyFrom = {0, 0, c.dstW, c.dstH}, c.copyTo = c.copyFrom;
  if (rng.Below(3) == 0) {
    const int32_t sx = rng.Below(7) - 3, sy = rng.Below(7) - 3;
    c.copyFrom = {sx, sy, c.dstW - sx, c.dstH};
    c.copyTo = {-sy, sx, c.dstW + 2, c.dstH - sy};
  }
  c.threads = 1 + rng.Below(4), c.band = rng.Below(9);
  if (seed >= kTieSeeds) {
    // Every corner on the half-pixel grid: many pixel centres lie exactly
    // on edges, and many areas are exact.
    auto snap = [](Tile& t) {
      for (FixedCorner& q : t.quad) q = {q.x / (P / 2) * (P / 2), q.y / (P / 2) * (P / 2)};
    };
    snap(c.tile);
    for (Tile& t : c.more) snap(t);
  }
  return c;
}

std::string Describe(const Case& c) {
  auto tile = [](const Tile& t) {
    std::string s = "rect " + std::to_string(t.rect.left) + "," + std::to_string(t.rect.top) + "," +
                    std::to_string(t.rect.right) + "," + std::to_string(t.rect.bottom) + " quad";
    for (const FixedCorner& q : t.quad) s += " " + std::to_string(q.x) + "," + std::to_string(q.y);
    return s;
  };
  std::string s = "src " + std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " dst " + std::to_string(c.dstW) +
                  "x" + std::to_string(c.dstH) + " pad " + std::to_string(c.pad) + "\n  tile " + tile(c.tile);
  for (const Tile& t : c.more) s += "\n  then " + tile(t);
  return s + "\n  threads " + std::to_string(c.threads) + " band " + std::to_string(c.band);
}

// An image inside a larger buffer: a guard margin and a padded stride, so
// that a write outside the view shows.
struct Canvas {
  Canvas(int32_t width, int32_t height, int32_t pad, Rng& rng)
      : stride((width + pad) * 4), bytes(static_cast<size_t>(stride) * (height + 2) + 8) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next() >> 56);
    view = {bytes.data() + stride + 4, width, height, stride};
  }
  ptrdiff_t stride;
  std::vector<uint8_t> bytes;
  raster::ImageView view;
};

// The bytes of one case (the whole buffers, margins included) for one
// quality, drawn with the paths set.
void DrawCase(uint64_t seed, Quality quality, Crc32& crc) {
  const Case c = MakeCase(seed);
  Rng rng(seed ^ 0x5EED5EED5EEDull);
  Canvas src(c.srcW, c.srcH, c.pad, rng), background(c.dstW, c.dstH, c.pad, rng);
  Canvas alone(c.dstW, c.dstH, c.pad, rng);
  raster::DrawRectToQuad(src.view, c.tile.rect, alone.view, c.tile.quad, quality);
  crc.Add(alone.bytes);
  Canvas frame(c.dstW, c.dstH, c.pad, rng);
  raster::DrawList list;
  list.Copy(background.view, c.copyFrom, frame.view, c.copyTo);
  list.Draw(src.view, c.tile.rect, frame.view, c.tile.quad, quality);
  for (const Tile& t : c.more) list.Draw(src.view, t.rect, frame.view, t.quad, quality);
  list.Run({c.threads, c.band, 0});
  crc.Add(frame.bytes);
}

// The paths this build and processor have: the vector one only where the
// engine has vector kernels for the processor.
std::vector<Paths> EveryPath() {
  const Paths saved = raster::CurrentPaths();
  raster::SetPaths(Paths::kSimd);
  const bool vector = raster::CurrentPaths() == Paths::kSimd;
  raster::SetPaths(saved);
  std::vector<Paths> paths{Paths::kSimple, Paths::kSpans};
  if (vector) paths.push_back(Paths::kSimd);
  return paths;
}

const char* PathName(Paths paths) {
  return paths == Paths::kSimple ? "simple" : paths == Paths::kSpans ? "spans" : "simd";
}

const char* QualityName(Quality quality) { return quality == Quality::kNearest ? "nearest" : "smooth"; }

struct PathsGuard {
  Paths saved = raster::CurrentPaths();
  ~PathsGuard() { raster::SetPaths(saved); }
};

uint32_t CaseCrc(uint64_t seed, Quality quality, Paths paths) {
  raster::SetPaths(paths);
  Crc32 crc;
  DrawCase(seed, quality, crc);
  return crc.value();
}

constexpr int kCases = 3000, kTieCases = 1000;

// The checksums the engine's bytes give, per quality, the same on every
// path: change them only with a change that means to change the bytes.
struct Expected {
  Quality quality;
  uint32_t draws, frames, ties;  // the random cases, the frames, the cases on the half-pixel grid
};
constexpr Expected kExpected[] = {
    {Quality::kNearest, 0xdecbb0c7u, 0x27b1d2b1u, 0x700e0a18u},
    {Quality::kSmooth, 0x8ea90fecu, 0x8cbddb3cu, 0xb305d1fau},
};

TEST(EngineChecksums, RandomDrawsAndListsGiveThePinnedBytesOnEveryPath) {
  PathsGuard guard;
  if (const char* only = std::getenv("TARVO_CHECKSUM_SEED")) {
    const uint64_t seed = std::strtoull(only, nullptr, 10);
    std::printf("case %llu: %s\n", static_cast<unsigned long long>(seed), Describe(MakeCase(seed)).c_str());
    for (const Expected& e : kExpected) {
      for (Paths paths : EveryPath()) {
        std::printf("  %s %s %08x\n", QualityName(e.quality), PathName(paths), CaseCrc(seed, e.quality, paths));
      }
    }
    return;
  }
  const bool verbose = std::getenv("TARVO_CHECKSUM_VERBOSE") != nullptr;
  const struct {
    const char* name;
    uint64_t first, count;
    uint32_t Expected::*pinned;
  } sets[] = {{"random cases", 0, kCases, &Expected::draws}, {"cases on the half-pixel grid", kTieSeeds, kTieCases, &Expected::ties}};
  for (const auto& set : sets) {
    for (const Expected& e : kExpected) {
      for (Paths paths : EveryPath()) {
        raster::SetPaths(paths);
        Crc32 crc;
        for (uint64_t seed = set.first; seed < set.first + set.count; ++seed) {
          if (verbose) {
            Crc32 one;
            DrawCase(seed, e.quality, one);
            std::printf("%s %s %llu %08x\n", QualityName(e.quality), PathName(paths),
                        static_cast<unsigned long long>(seed), one.value());
          }
          DrawCase(seed, e.quality, crc);
        }
        const uint32_t pinned = e.*set.pinned;
        if (crc.value() == pinned) continue;
        ADD_FAILURE() << QualityName(e.quality) << " " << set.name << " on the " << PathName(paths)
                      << " path: checksum " << std::hex << crc.value() << ", pinned " << pinned;
        // Where the paths disagree, the case to replay is plain to see.
        for (uint64_t seed = set.first; seed < set.first + set.count; ++seed) {
          if (CaseCrc(seed, e.quality, paths) != CaseCrc(seed, e.quality, Paths::kSimple)) {
            ADD_FAILURE() << "case " << seed << " differs from the simple path (TARVO_CHECKSUM_SEED=" << seed
                          << " replays it):\n"
                          << Describe(MakeCase(seed));
            break;
          }
        }
      }
    }
  }
}

// Whole frames as a host renders them: sizes, grids, rates and moments of
// the transition where tiles overlap, meet edge to edge, and shrink.
TEST(EngineChecksums, WholeFramesGiveThePinnedBytesOnEveryPath) {
  PathsGuard guard;
  auto module = LoadTarvo();
  struct Frame {
    int32_t width, height;
    int16_t columns, rows, rate;
    int32_t part, total;
  };
  const Frame frames[] = {{320, 180, 4, 3, 100, 9, 24},   {320, 180, 8, 6, -100, 15, 24}, {211, 149, 13, 7, 100, 21, 24},
                          {211, 149, 8, 6, 130, 36, 60},  {160, 90, 32, 32, 100, 18, 60}, {333, 187, 4, 3, -200, 40, 60},
                          {97, 301, 5, 9, 500, 7, 24}};
  const bool verbose = std::getenv("TARVO_CHECKSUM_VERBOSE") != nullptr;
  for (const Expected& e : kExpected) {
    for (Paths paths : EveryPath()) {
      raster::SetPaths(paths);
      Crc32 crc;
      for (size_t i = 0; i < std::size(frames); ++i) {
        const Frame& f = frames[i];
        Rng rng(1000 + i);
        Image a = Noise(f.width, f.height, rng), b = Noise(f.width, f.height, rng), out = Noise(f.width, f.height, rng);
        FrameRenderer(module, RasterOptions{e.quality, 1 + static_cast<int>(i % 3), 0})
            .Render(a.view(), b.view(), out.view(), {f.part, f.total, 0, EffectSettings{f.columns, f.rows, f.rate}});
        crc.Add(out.bytes());
        if (verbose) {
          Crc32 one;
          one.Add(out.bytes());
          std::printf("%s %s frame %zu %08x\n", QualityName(e.quality), PathName(paths), i, one.value());
        }
      }
      EXPECT_EQ(crc.value(), e.frames) << QualityName(e.quality) << " frames on the " << PathName(paths)
                                       << " path: checksum " << std::hex << crc.value() << ", pinned " << e.frames;
    }
  }
}

}  // namespace
