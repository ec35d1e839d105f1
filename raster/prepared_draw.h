// Inside the pixel engine: one draw call made ready to run row by row.
// Everything a row needs is decided here once per call, so a row's pixels
// depend only on the call and the row, never on how rows are grouped into
// bands or threads.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "raster/draw_rect_to_quad.h"

namespace raster::detail {

// Double to int32, defined for every input: NaN and values below low give
// low, values at or above high give high.
inline int32_t ClampToInt(double v, int32_t low, int32_t high) {
  if (!(v >= low)) return low;
  if (v >= high) return high;
  return static_cast<int32_t>(v);
}

// Double to 16.16 in 64 bits, rounded to nearest, saturated at +-limit
// (a power of two well inside the range, so that a position plus a few
// thousand steps cannot overflow).
inline int64_t ToFixed(double v, double limit) {
  const double w = v * static_cast<double>(kFixedOne);
  if (!(w > -limit)) return static_cast<int64_t>(-limit);
  if (w >= limit) return static_cast<int64_t>(limit);
  // floor(w + 0.5), by truncation and a step down for negative values
  // (an inline floor: the library's is a call on baseline x86-64).
  const double x = w + 0.5;
  const int64_t t = static_cast<int64_t>(x);
  return t > x ? t - 1 : t;
}
constexpr double kPositionLimit = 0x1p46, kStepLimit = 0x1p30;

// One level of a source rectangle: level 0 is the rectangle's part inside
// the source image itself, level L its 2^L-fold box reduction. Its pixels
// are of the draw's depth; pixels and stride are in bytes.
struct Level {
  const uint8_t* pixels = nullptr;
  ptrdiff_t stride = 0;
  int32_t width = 0, height = 0;
};

// The levels of one rectangle: level 0 views the source, the reduced ones
// lie in memory the caller keeps (MipBytes of the source part).
constexpr int kMaxLevels = 32;  // sides below 2^31 halve to 1 in 31 steps
struct MipChain {
  uint8_t* bytes = nullptr;
  Level levels[kMaxLevels];
  int32_t count = 0;
  int32_t channelBytes = 1;  // the depth: 1 or 2
};

// A pixel of a level, as channels of the depth.
template <typename P>
inline const typename P::Channel* TexelAt(const Level& lv, int64_t x, int64_t y) {
  return reinterpret_cast<const typename P::Channel*>(lv.pixels + y * lv.stride) + 4 * x;
}
// A pixel of a view, the same.
template <typename P>
inline typename P::Channel* PixelAt(const AnyView& view, int32_t x, int32_t y) {
  return reinterpret_cast<typename P::Channel*>(view.At(x, y));
}

// The part of rect that lies inside the source image (possibly empty).
inline PixelRect SourcePart(const AnyConstView& src, PixelRect rect) {
  return {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, src.width),
          std::min(rect.bottom, src.height)};
}

// The bytes every reduced level of a rectangle of this size takes, its
// channels channelBytes wide; 0 for an empty one.
size_t MipBytes(PixelRect part, int32_t channelBytes = 1);

// The footprint filter of one map: for each of kPhases x kPhases
// positions of the mapped centre within a texel, the weights (summing to
// 16384) of the 4 x 4 texels from floor(centre - 1.5) on, row by row.
struct alignas(64) FootprintTable {
  int16_t weights[kPhases * kPhases][16];
  int16_t lanes[kPhases * kPhases][4][16];  // the same, laid out for the vector kernel
  // Whether every phase's weights lie on three of the four rows (as they
  // do for footprints at most two texels high): rows 1 to 3 for vertical
  // phases from lowerFrom on, rows 0 to 2 below it. The vector kernel then
  // reads three rows.
  bool threeRows = false;
  int32_t lowerFrom = 0;
};

// A quantised footprint: the two source steps in 1/256 texel. A table
// depends on its key alone.
using FootprintKey = std::array<int32_t, 4>;

// The key of a footprint spanned by the source steps (dudx, dvdx) and
// (dudy, dvdy), in texels of the level sampled.
FootprintKey FootprintKeyOf(double dudx, double dvdx, double dudy, double dvdy);

// A footprint table held; the table stays unchanged while held.
class FootprintRef {
 public:
  FootprintRef() = default;
  FootprintRef(FootprintRef&& other) noexcept;
  FootprintRef& operator=(FootprintRef&& other) noexcept;
  ~FootprintRef();

  const FootprintTable* get() const { return table_; }
  void Reset();

 private:
  friend FootprintRef Footprint(const FootprintKey& key);
  const FootprintTable* table_ = nullptr;
  int32_t slot_ = -1;                     // the shared slot held, if any
  std::unique_ptr<FootprintTable> own_;   // else a table of its own
};

// The table of a key. Tables are shared and kept in a fixed store: once
// warm, asking for one allocates nothing.
FootprintRef Footprint(const FootprintKey& key);

// A triangle's inverse map: source position of a destination point,
// relative to level 0's top-left, in pixels.
struct AffineMap {
  bool valid = false;
  double cu = 0, dudx = 0, dudy = 0;
  double cv = 0, dvdx = 0, dvdy = 0;
  int64_t stepU = 0, stepV = 0;    // 16.16 source step per destination column
  int64_t aheadU = 0, aheadV = 0;  // 16.16 source offset a few rows down, to fetch early
};

// One of the quad's two triangles as both samplers take their source
// through it: its inverse map (all that nearest uses, on level 0) and, for
// smooth, the level sampled and the footprint filter.
struct TriangleMap : AffineMap {
  int32_t level = 0;               // sampled level (smooth)
  FootprintKey key{};
  const FootprintTable* filter = nullptr;  // held by a FootprintHolds, or by `held`
  FootprintRef held;
};

// One edge a -> b of a nearest triangle, in 16.16, the triangle turned so
// that a pixel centre p lies inside or on the edge when the integer
// (b - a) x (p - a) = dx * (p.y - ay) - dy * (p.x - ax) is at least 0.
struct NearestEdge {
  int64_t ax = 0, ay = 0, dx = 0, dy = 0;
  double slope = 0;  // dx / dy: where a row crosses the edge, a first guess for spans
};

// A nearest triangle samples through the draw's map of the same index
// (level 0), and uses its corner and quad too.
struct NearestTriangle {
  bool drawn = false;   // not flat in integers, and its map valid
  bool narrow = false;  // spans less than 2^29 each way: edge values fit int64_t
  NearestEdge edges[3];
};

// A strictly convex quad sampled through one map (nearest): its pixels are
// those of its two triangles together, the centres inside or on all four
// edges, so each row is one span. Edges turned as a triangle's are.
struct NearestQuad {
  bool convex = false;
  NearestEdge edges[4];
};

struct PreparedDraw;
struct RowScratch;
struct BandCoverage;
struct SmoothRun;

// Draws rows [rowBegin, rowEnd) of a prepared draw, within its rows.
using RowsFunction = void (*)(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                              BandCoverage* coverage);

// The kernels a fast path runs at one depth.
template <typename P>
struct DepthKernels {
  using Channel = typename P::Channel;
  // The rows of a nearest draw and of a smooth one.
  RowsFunction nearestRows, smoothRows;
  // A run of fully covered smooth pixels; false when the positions do not
  // fit the kernel's lanes (the caller then samples them one by one).
  bool (*smoothRun)(const SmoothRun& run, Channel* out, int32_t n);
  // A row of a reduced level from two rows of the level above, for the
  // first pairs it can; returns how many it did.
  int32_t (*mipRow)(const Channel* r0, const Channel* r1, Channel* out, int32_t pairs);
};

// The kernels a fast path runs: the vector ones (x86/, where the
// processor has them) or the portable ones, for each depth.
struct Kernels {
  DepthKernels<Pixel8> eight;
  DepthKernels<Pixel16> sixteen;
  // Copies n bytes (the two must not overlap), writing whole cache lines
  // past the caches where the processor can, and fenced, so that the bytes
  // are seen before anything the thread writes next.
  void (*stream)(uint8_t* dst, const uint8_t* src, size_t n);

  template <typename P>
  const DepthKernels<P>& Of() const {
    if constexpr (std::is_same_v<P, Pixel8>) {
      return eight;
    } else {
      return sixteen;
    }
  }
};
// The kernels of a path (the plain path's are the portable ones).
const Kernels& KernelsOf(Paths paths);

struct PreparedDraw {
  Quality quality = Quality::kSmooth;
  // The path, chosen when the draw is prepared: the function that draws
  // its rows and the kernels it runs.
  Paths paths = Paths::kSimple;
  RowsFunction rows = nullptr;
  const Kernels* kernels = nullptr;
  bool empty = true;
  bool inPlace = false;  // source and destination share memory: plain path only
  AnyView dst;           // of the source's depth
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // destination pixels that may change
  // Nearest.
  AnyConstView src;
  int32_t sLeft = 0, sTop = 0, sRight = 0, sBottom = 0;
  NearestTriangle halves[2];
  NearestQuad whole;
  // Both samplers.
  FixedCorner quad[4];
  double corner[4][2];  // quad corners in pixels
  // +1 or -1 when every corner of the quad turns that way (exactly, in
  // 16.16): strictly convex; else 0.
  int32_t turn = 0;
  // Smooth.
  TriangleMap maps[2];
  // The quad is a parallelogram (to within a few 16.16 units): both
  // triangles sample through the first one's map, maps[1] equal to maps[0].
  bool oneMap = false;
  // Diagonal 0-2 in 16.16, and whether corner 1 lies on its positive side:
  // a pixel centre on corner 1's side (or on the diagonal) uses maps[0].
  int64_t diagX = 0, diagY = 0;
  bool firstSidePositive = false;
  int32_t neededLevels = 0;  // levels the maps sample (1: the source only)
  const MipChain* mip = nullptr;
};

// Fills in everything but the mip chain, for the given paths (the plain
// one for a draw in place). The source must stay valid while the draw runs;
// source and destination are of one depth (a draw of two depths is
// empty).
PreparedDraw Prepare(const AnyConstView& src, PixelRect rect, const AnyView& dst, const FixedCorner quad[4],
                     Quality quality, Paths paths = CurrentPaths());

// Columns [begin, end) of one row.
struct Span {
  int32_t begin, end;
};

// The pixels a prepared draw surely replaces with values that do not
// depend on what they held, so that a copy into them just before may be
// left out: a conservative inside of the quad, row by row.
struct ReplacedArea {
  // The line x = x0 + (t - y0) * slope, bounding the inside at height t.
  struct Bound {
    double x0, y0, slope;
  };
  // A convex polygon as the bounds on each side of it, for rows
  // [rowBegin, rowEnd).
  struct Part {
    Bound lower[4], upper[4];
    int32_t lowers = 0, uppers = 0;
    int32_t rowBegin = 0, rowEnd = 0;
  };
  Part parts[2];
  int32_t partCount = 0;
  int32_t rowBegin = 0, rowEnd = 0;  // every part's rows; empty when none
  int32_t width = 0;                 // the destination's
};

// The area of a draw (none for an empty or in-place one, or a quad that is
// not strictly convex).
ReplacedArea Replaced(const PreparedDraw& draw);

// The spans of row y in the area, at most one per part; returns how many.
int32_t ReplacedSpans(const ReplacedArea& area, int32_t y, Span out[2]);

// The tables one thread's draws of a run hold: one hold per distinct
// footprint, so that the shared store is asked once per footprint, not
// once per tile.
class FootprintHolds {
 public:
  // Points the map at its table, held here (or by the map itself when
  // this is full).
  void Attach(TriangleMap& map);
  // Gives every table back.
  void Clear();

 private:
  static constexpr int kCapacity = 16;
  FootprintKey keys_[kCapacity];
  FootprintRef refs_[kCapacity];
  int size_ = 0;
};

// Points a prepared smooth draw's maps at their tables, held by holds or,
// without, by the maps.
void AttachFilters(PreparedDraw& draw, FootprintHolds* holds);

// Builds the levels a prepared smooth draw needs into chain (its bytes
// holding MipBytes of the draw's source part) and points the draw at it.
void BuildMipChain(PreparedDraw& draw, MipChain& chain);
// The same in parts: where each level lies, then the rows of every level
// that come from level 0's rows [top, bottom) alone. Parts whose bounds
// are multiples of 2^(levels - 1) (the last one ending at level 0's end)
// together fill the chain, in any order or at once.
void LayOutMipChain(const PreparedDraw& draw, MipChain& chain);
void FillMipRows(const MipChain& chain, int32_t top, int32_t bottom, const Kernels& kernels);

// Scratch memory that one thread writes and no other reads (per band
// thread, kept in arrays) starts on 128 bytes of its own: two threads'
// scratch in one cache line, or in the pair of lines some processors fetch
// together, would move that line between their cores at every write (as a
// record count bumped at every edge pixel did).
constexpr size_t kThreadScratchAlign = 128;

// Memory a thread draws rows with, kept from call to call: the smooth
// sampler's coverage cells (all zero between rows), and a row's edge
// pixels' coverages and samples.
struct alignas(kThreadScratchAlign) RowScratch {
  std::vector<double> cells;
  std::vector<int32_t> coverage;
  std::vector<uint8_t> samples;
  // Makes room for rows of `width` pixels.
  void Fit(int32_t width) {
    const size_t count = static_cast<size_t>(std::max(width, 0)) + 2;
    if (cells.size() < count) cells.assign(count, 0.0);
    if (coverage.size() < count) coverage.resize(count);
    // The vector kernel writes whole groups of eight pixels (of up to 8
    // bytes each).
    if (samples.size() < 8 * (count + 8)) samples.resize(8 * (count + 8));
  }
};

// What the smooth draws of a run have covered of each pixel of one band of
// one image, so that tiles meeting edge to edge leave no seam.
//
// The classic way to draw an anti-aliased edge blends the pixel with what
// it holds: where two tiles each cover half of a pixel, the second blends
// over the first's blend, and a quarter of what lay under both stays (the
// conflation of edges). Here each pixel keeps the area covered since the
// image's last copy (n / 256) and, while that is below a whole pixel, the
// value it held before any tile touched it (`under`) and the exact sum of
// sample x coverage of the tiles on it. A new tile's edge takes first
// the part of the pixel still uncovered and only what is left of its
// coverage from the tiles before it (in proportion), so tiles that meet
// edge to edge give exactly the area-weighted mix of their samples, with
// nothing of what lay under them; a pixel once wholly covered blends as
// usual, so a later tile over an earlier one wins, its edge
// anti-aliased. Where a later tile's edge crosses an earlier tile's edge
// pixel the split between them is an estimate (their sub-pixel shapes
// are not kept): those are points, where edges meet edge to edge a line.
// A pixel's first tile blends exactly as a draw on its own does.
//
// Why so: a correction against the known background (the copy of A)
// alone cannot tell tiles meeting edge to edge from a tile over another,
// and would read the copy's source at every edge pixel; sub-pixel sample
// masks would tell them apart but make coverage a count of samples
// instead of the exact area. Keeping the covered area keeps coverage exact
// and decides the common cases exactly, at the price of an estimate where
// edges cross.
//
// The layout: a 16-bit state per pixel of the band (uncovered, wholly
// covered, or the number of its edge record), cleared once per band and
// set by every fully covered run; and the edge records of the pixels
// partly covered, 16 bytes each (32 at 16 bits), one after another in the
// order the pixels were first touched. Edge pixels are a small part of a
// band, so their records take a few lines that stay in cache, where a
// record per pixel of the band would spread the few in use over hundreds
// of kilobytes and miss at every one. A copy sets its pixels back to
// uncovered, leaving their records unused; when the records run out they
// are compacted, which frees those (fewer pixels than there are record
// numbers can be partly covered at once in a band, so there is then
// room).
// The four channels of a pixel in lanes of integers, and back: the blends
// below do all four channels in one multiply-add a word, exactly. At 8
// bits each channel has a 16-bit lane of one 64-bit word (channel k in bits
// 16k to 16k + 15), as no lane's value ever reaches 65536 (at most
// 255 x 256 + 128); at 16 bits a 32-bit lane, two channels to a word (at
// most 65535 x 256 + 128 < 2^32).
template <typename P>
struct ChannelLanes;
template <>
struct ChannelLanes<Pixel8> {
  using Word = uint64_t;
  static Word Of(const uint8_t* pixel) {
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    return (x | x << 8) & 0x00FF00FF00FF00FFu;
  }
  // (lanes + kCoverageHalf) >> kCoverageShift in every lane, stored.
  static void StoreRounded(Word lanes, uint8_t* out) {
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFu, kHalf = uint64_t{kCoverageHalf} * 0x0001000100010001u;
    lanes = ((lanes + kHalf) >> kCoverageShift) & kLow;
    lanes = (lanes | lanes >> 8) & 0x0000FFFF0000FFFFu;
    const uint32_t v = static_cast<uint32_t>(lanes | lanes >> 16);
    std::memcpy(out, &v, 4);
  }
  static uint32_t Lane(Word lanes, int ch) { return static_cast<uint32_t>(lanes >> (16 * ch)) & 0xFFFF; }
  static Word WithLane(Word lanes, int ch, uint32_t v) { return lanes | uint64_t{v} << (16 * ch); }
};
template <>
struct ChannelLanes<Pixel16> {
  struct Word {
    uint64_t lo = 0, hi = 0;  // channels 0 and 1, 2 and 3
    Word operator+(Word o) const { return {lo + o.lo, hi + o.hi}; }
    Word operator*(uint64_t k) const { return {lo * k, hi * k}; }
  };
  static Word Of(const uint16_t* pixel) {
    return {pixel[0] | uint64_t{pixel[1]} << 32, pixel[2] | uint64_t{pixel[3]} << 32};
  }
  // The four rounded channels gathered into one 64-bit word, channel k in
  // bits 16k to 16k + 15 (the pixel's own order on the little-endian
  // machines the engine runs on, as the 8-bit lanes take it), and stored
  // at once.
  static void StoreRounded(Word lanes, uint16_t* out) {
    constexpr uint64_t kLow = 0x0000FFFF0000FFFFu, kHalf = uint64_t{kCoverageHalf} * 0x0000000100000001u;
    const uint64_t lo = ((lanes.lo + kHalf) >> kCoverageShift) & kLow, hi = ((lanes.hi + kHalf) >> kCoverageShift) & kLow;
    const uint64_t v = static_cast<uint32_t>(lo | lo >> 16) | uint64_t{static_cast<uint32_t>(hi | hi >> 16)} << 32;
    std::memcpy(out, &v, 8);
  }
  static uint32_t Lane(Word lanes, int ch) { return static_cast<uint32_t>((ch < 2 ? lanes.lo : lanes.hi) >> (32 * (ch & 1))); }
  static Word WithLane(Word lanes, int ch, uint32_t v) {
    (ch < 2 ? lanes.lo : lanes.hi) |= uint64_t{v} << (32 * (ch & 1));
    return lanes;
  }
};

template <typename P>
struct EdgeRecordOf {
  typename ChannelLanes<P>::Word sum;  // sample x coverage of the tiles on it, a lane per channel
  typename P::Channel under[4];        // the pixel before its first tile
  uint16_t area;                       // covered, 1 to kCoverageOne - 1
};
using EdgeRecord = EdgeRecordOf<Pixel8>;
static_assert(sizeof(EdgeRecord) == 16, "an 8-bit record is 16 bytes: four to a cache line");
struct alignas(kThreadScratchAlign) BandCoverage {
  // The states; the others, 1 to kMaxRecords, are record state - 1.
  static constexpr uint16_t kUncovered = 0, kWhole = 0xFFFF;
  static constexpr int32_t kMaxRecords = 0xFFFE;
  // At most this many pixels to a band (SizeBands keeps bands so, but
  // for single rows, whose draws reach fewer columns than this).
  static constexpr int32_t kMaxPixels = kMaxRecords;

  int32_t top = 0, bottom = 0, width = 0;  // the band's rows and the image's width
  int64_t band = -1;                       // the band whose rows it holds
  std::vector<uint16_t> states;            // per pixel of the band
  // The records of an image of 8 bits a channel (or of 16), the first
  // `used` in use or left by a copy, and where Compact gathers those in use.
  template <typename P>
  struct RecordLists {
    std::vector<EdgeRecordOf<P>> records, compacted;
  };
  std::tuple<RecordLists<Pixel8>, RecordLists<Pixel16>> lists;
  int32_t used = 0;

  // Holds band b's rows [top, bottom) of an image `width` wide whose
  // channels are channelBytes wide, nothing covered.
  void Start(int64_t b, int32_t rowTop, int32_t rowBottom, int32_t imageWidth, int32_t channelBytes = 1) {
    band = b, top = rowTop, bottom = rowBottom, width = imageWidth;
    const size_t count = static_cast<size_t>(bottom - top) * static_cast<size_t>(width);
    // Room for a record per pixel: only those used are ever touched.
    const size_t room = std::min<size_t>(count, kMaxRecords);
    if (states.size() < count) states.resize(count);
    auto fit = [room](auto& records) {
      if (records.size() < room) records.resize(room);
    };
    if (channelBytes == 2) {
      fit(Records<Pixel16>());
    } else {
      fit(Records<Pixel8>());
    }
    std::fill(states.begin(), states.begin() + static_cast<ptrdiff_t>(count), kUncovered);
    used = 0;
  }
  uint16_t* States(int32_t y) { return states.data() + static_cast<size_t>(y - top) * static_cast<size_t>(width); }
  // The records of the depth P (and where Compact gathers them).
  template <typename P>
  RecordLists<P>& Lists() {
    return std::get<RecordLists<P>>(lists);
  }
  template <typename P>
  std::vector<EdgeRecordOf<P>>& Records() {
    return Lists<P>().records;
  }
  template <typename P>
  EdgeRecordOf<P>& Record(uint16_t state) {
    return Records<P>()[state - 1u];
  }
  // A record for a pixel uncovered until now, its state set to it.
  template <typename P>
  EdgeRecordOf<P>& NewRecord(uint16_t& state) {
    if (used == static_cast<int32_t>(Records<P>().size())) Compact<P>();
    state = static_cast<uint16_t>(++used);
    return Records<P>()[static_cast<size_t>(used - 1)];
  }
  // Renumbers the records that pixels still name, in pixel order, and
  // drops the others. Defined in smooth.cpp.
  template <typename P>
  void Compact();
};

// A sample over an old pixel at coverage c (0 to 256), as a draw on its
// own blends (and every draw where its pixel is wholly covered): out may
// be either.
template <typename P = Pixel8>
inline void BlendPixel(const typename P::Channel* sample, const typename P::Channel* old, int32_t c,
                       typename P::Channel* out) {
  using Lanes = ChannelLanes<P>;
  Lanes::StoreRounded(Lanes::Of(sample) * static_cast<uint64_t>(c) + Lanes::Of(old) * static_cast<uint64_t>(kCoverageOne - c),
                      out);
}

// The sum of the tiles before on an edge pixel when a new one takes `kept`
// of their area a (0 < kept < a): each channel's share, rounded.
template <typename P>
typename ChannelLanes<P>::Word KeptSum(typename ChannelLanes<P>::Word sum, int32_t kept, int32_t a) {
  using Lanes = ChannelLanes<P>;
  typename Lanes::Word out{};
  for (int ch = 0; ch < 4; ++ch) {
    const int64_t lane = Lanes::Lane(sum, ch);
    out = Lanes::WithLane(out, ch, static_cast<uint32_t>((lane * kept + a / 2) / a));
  }
  return out;
}

// A partly covered pixel, not wholly covered before, in a band that keeps
// its coverage: shared by area with the tiles before on it, whose state in
// `band` is `state` (see BandCoverage). 0 < c < kCoverageOne.
template <typename P>
void BlendOnRecord(const typename P::Channel* sample, const typename P::Channel* old, int32_t c,
                   typename P::Channel* out, BandCoverage& band, uint16_t& state) {
  using Lanes = ChannelLanes<P>;
  using Word = typename Lanes::Word;
  const Word added = Lanes::Of(sample) * static_cast<uint64_t>(c);
  if (state == BandCoverage::kUncovered) {
    // The pixel's first tile: what lies under it is kept.
    EdgeRecordOf<P>& r = band.NewRecord<P>(state);
    std::memcpy(r.under, old, sizeof(r.under));
    r.sum = added, r.area = static_cast<uint16_t>(c);
    return Lanes::StoreRounded(added + Lanes::Of(old) * static_cast<uint64_t>(kCoverageOne - c), out);
  }
  // The uncovered part first, the rest from the tiles before, whose sum
  // keeps the share they are left: `kept` of their area a. Where the tile
  // fits in the uncovered part (as where tiles meet edge to edge) they
  // keep it all and their sum stands.
  EdgeRecordOf<P>& r = band.Record<P>(state);
  const int32_t a = r.area;
  const int32_t onUnder = std::min(c, kCoverageOne - a), kept = a - (c - onUnder), now = a + onUnder;
  const Word before = kept == a ? r.sum : kept == 0 ? Word{} : KeptSum<P>(r.sum, kept, a);
  r.sum = before + added, r.area = static_cast<uint16_t>(now);
  Lanes::StoreRounded(r.sum + Lanes::Of(r.under) * static_cast<uint64_t>(kCoverageOne - now), out);
  if (now == kCoverageOne) state = BandCoverage::kWhole;  // its record no longer needed
}

// The same for any coverage: where nothing is shared (no coverage, the
// pixel wholly covered now or before) it blends as a draw on its own
// does, in line; the rest goes through its record.
template <typename P = Pixel8>
inline void BlendPixel(const typename P::Channel* sample, const typename P::Channel* old, int32_t c,
                       typename P::Channel* out, BandCoverage& band, uint16_t& state) {
  if (c != 0 && c != kCoverageOne && state != BandCoverage::kWhole) {
    return BlendOnRecord<P>(sample, old, c, out, band, state);
  }
  if (c != 0) state = BandCoverage::kWhole;
  BlendPixel<P>(sample, old, c, out);
}

// Draws destination rows [rowBegin, rowEnd) of a prepared draw (its mip
// chain built) with its paths; smooth draws keep what they cover in
// `coverage` when given (which holds those rows of the draw's image).
void DrawRows(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
              BandCoverage* coverage = nullptr);

// The row functions of each quality and path, for each depth (P is
// Pixel8 or Pixel16). The plain ones (plain.cpp) are the reference: every
// pixel of the draw's box on its own, straight from the definitions,
// sharing no coverage or sampling code with the fast ones, which the tests
// hold to their bytes.
template <typename P>
void DrawNearestRowsPlain(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage*);
template <typename P>
void DrawNearestRowsSpans(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage*);
template <typename P>
void DrawSmoothRowsPlain(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                         BandCoverage* coverage);
template <typename P>
void DrawSmoothRowsSpans(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                         BandCoverage* coverage);
template <typename P>
void DrawSmoothRowsVector(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                          BandCoverage* coverage);

// The area of each cell [x, x + 1) x [y, y + 1) of a rows x columns grid
// inside a closed polygon of n corners (as the smooth sampler's coverage).
void CellAreas(const double (*corner)[2], int n, int32_t rows, int32_t columns, double* areas);

// The vector kernels (x86/), where the engine is built with them and the
// processor has AVX2; null otherwise.
const Kernels* VectorKernels();

// A run of fully covered smooth pixels sampled through one map: u and v are
// the 16.16 position of the first pixel.
struct SmoothRun {
  const Level* level;  // the level sampled
  const FootprintTable* filter;
  int32_t shift;       // positions are in level 0's 16.16; the level's are >> shift
  int64_t u, v, stepU, stepV;
  int64_t aheadU = 0, aheadV = 0;  // where the same pixel of a few rows down samples, to fetch early
};
template <typename P>
void SmoothSample(const SmoothRun& run, int64_t u, int64_t v, typename P::Channel out[4]);
// The first of the four texels a position (16.16, in the level) filters,
// and the centre's phase within its texel.
inline void FilterOrigin(int64_t position, int32_t& first, int32_t& phase) {
  // First texel floor(centre - 1.5) and the centre's phase, rounded to
  // 1 / kPhases; saturated far outside, where every tap clamps to an edge.
  const int64_t p = (position + kFilterOriginBias) >> kPhaseShift;
  phase = static_cast<int32_t>(p & (kPhases - 1));
  first = static_cast<int32_t>(std::clamp<int64_t>(p >> (kFixedShift - kPhaseShift), -(int64_t{1} << 30), int64_t{1} << 30));
}



// The 16.16 source position (relative to level 0's top-left) a map gives
// the centre of pixel (draw.x0, y): a row's anchor, from which its pixels
// step exactly by the map's stepU and stepV per column.
inline void RowAnchor(const PreparedDraw& draw, const TriangleMap& m, int32_t y, int64_t& u, int64_t& v) {
  const double py = (y + 0.5) - draw.corner[0][1], px = (draw.x0 + 0.5) - draw.corner[0][0];
  u = ToFixed(m.cu + m.dudx * px + m.dudy * py, kPositionLimit);
  v = ToFixed(m.cv + m.dvdx * px + m.dvdy * py, kPositionLimit);
}

// A run of nearest pixels through one map: u and v are the 16.16 position
// of the first pixel in the source part (level 0).
struct NearestRun {
  Level source;
  int64_t u, v, stepU, stepV;
  int64_t aheadU, aheadV;  // where the run of a few rows down lies, to fetch ahead
};
// The source pixel of a position: floor, clamped into the source part.
template <typename P>
inline const typename P::Channel* NearestTexel(const Level& source, int64_t u, int64_t v) {
  const int64_t iu = std::clamp<int64_t>(u >> kFixedShift, 0, source.width - 1);
  const int64_t iv = std::clamp<int64_t>(v >> kFixedShift, 0, source.height - 1);
  return TexelAt<P>(source, iu, iv);
}

}  // namespace raster::detail
