#include "raster/draw_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "raster/prepared_draw.h"
#include "raster/stores.h"
#include "raster/thread_pool.h"

namespace raster {
namespace detail {

// What a thread needs to copy rows around the pixels later draws replace.
struct alignas(kThreadScratchAlign) CopyScratch {
  std::vector<size_t> draws;  // the draws that replace pixels of the band
  std::vector<Span> spans;    // the pixels they replace in the row at hand, merged
  std::vector<Span> drawn;    // the columns later draws in the band may touch, merged
};

}  // namespace detail

namespace {

// Sorts spans and joins those that overlap or touch, in place.
void Merge(std::vector<detail::Span>& spans) {
  std::sort(spans.begin(), spans.end(), [](const detail::Span& a, const detail::Span& b) { return a.begin < b.begin; });
  size_t merged = 0;
  for (const detail::Span& span : spans) {
    if (merged > 0 && span.begin <= spans[merged - 1].end) {
      spans[merged - 1].end = std::max(spans[merged - 1].end, span.end);
    } else {
      spans[merged++] = span;
    }
  }
  spans.resize(merged);
}

}  // namespace

DrawList::DrawList() = default;
DrawList::~DrawList() = default;
DrawList::FootprintTables::FootprintTables() = default;
DrawList::FootprintTables::~FootprintTables() = default;

void DrawList::Copy(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect) {
  CopyAny(src, srcRect, dst, dstRect);
}

void DrawList::Copy(const ConstImageView16& src, PixelRect srcRect, const ImageView16& dst, PixelRect dstRect) {
  CopyAny(src, srcRect, dst, dstRect);
}

void DrawList::Draw(const ConstImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality quality) {
  DrawAny(src, rect, dst, quad, quality);
}

void DrawList::Draw(const ConstImageView16& src, PixelRect rect, const ImageView16& dst, const FixedCorner quad[4],
                    Quality quality) {
  DrawAny(src, rect, dst, quad, quality);
}

void DrawList::CopyAny(const detail::AnyConstView& src, PixelRect srcRect, const detail::AnyView& dst,
                       PixelRect dstRect) {
  Op op{};
  op.copy = true, op.src = SourceIndex(src), op.dst = TargetIndex(dst), op.srcRect = srcRect;
  op.dstRect = dstRect;
  op.quality = Quality::kNearest;
  rec_.copies.push_back(static_cast<int32_t>(rec_.ops.size()));
  rec_.mips.push_back({rec_.mipTotal, 1});
  rec_.ops.push_back(op);
}

void DrawList::DrawAny(const detail::AnyConstView& src, PixelRect rect, const detail::AnyView& dst,
                       const FixedCorner quad[4], Quality quality) {
  Op op{};
  op.copy = false, op.src = SourceIndex(src), op.dst = TargetIndex(dst), op.srcRect = rect;
  op.quality = quality;
  std::copy(quad, quad + 4, op.quad);
  if (quality == Quality::kNearest) ++rec_.nearestDraws;
  // Where the draw's reduced levels go, should it need them.
  MipPlace place{rec_.mipTotal, 1};
  if (quality == Quality::kSmooth) {
    const PixelRect part = detail::SourcePart(src, rect);
    rec_.mipTotal += detail::MipBytes(part, src.channelBytes);
    // A tall rectangle's levels are built in parts of kMipPartRows source
    // rows, each a task of its own, so that a few large tiles keep every
    // thread busy; the call's own task builds the first part.
    const int32_t rows = part.bottom - part.top;
    if (rows >= 2 * kMipPartRows && part.right > part.left) {
      place.parts = std::min((rows + kMipPartRows - 1) / kMipPartRows, kMaxMipParts);
      for (int32_t p = 1; p < place.parts; ++p) rec_.mipParts.push_back({static_cast<int32_t>(rec_.ops.size()), p});
    }
  }
  rec_.mips.push_back(place);
  rec_.ops.push_back(op);
}

void DrawList::Recording::Clear() {
  ops.clear();
  sources.clear();
  targets.clear();
  copies.clear();
  mips.clear();
  mipParts.clear();
  mipTotal = 0;
  nearestDraws = 0;
}

namespace {

// Trimmed copies leave out whole cache lines, and only runs this long.
constexpr uintptr_t kLine = 64;
constexpr int32_t kShortest = 16;
// Pieces of a copy streamed past the caches are at least this many bytes.
constexpr size_t kStreamed = 256;

bool SameView(const detail::AnyConstView& a, const detail::AnyConstView& b) {
  return a.pixels == b.pixels && a.width == b.width && a.height == b.height && a.stride == b.stride &&
         a.channelBytes == b.channelBytes;
}

}  // namespace

bool DrawList::AnyReadOverlaps(const detail::AnyConstView& image) const {
  const auto overlaps = [&](const detail::AnyConstView& v) { return Overlaps(v, image); };
  return std::any_of(rec_.sources.begin(), rec_.sources.end(), overlaps);
}

bool DrawList::AnyWrittenOverlaps(const detail::AnyConstView& image) const {
  const auto overlaps = [&](const detail::AnyView& v) { return Overlaps(v, image); };
  return std::any_of(rec_.targets.begin(), rec_.targets.end(), overlaps);
}

bool DrawList::MustRunFirst(const detail::AnyConstView& src, const detail::AnyConstView& dst) const {
  return AnyWrittenOverlaps(src) || AnyReadOverlaps(dst);
}

void DrawList::OpList::push_back(const Op& op) {
  if (size_ == storage_.size()) storage_.resize(std::max<size_t>(64, 2 * storage_.size()));
  // The whole line written past the caches, made visible to other
  // threads by the fence at the start of Run.
  detail::StoreLine(&storage_[size_++], &op);
}

namespace {

// The index of an image in a list of distinct ones, added when new.
template <typename View>
uint32_t IndexIn(std::vector<View>& views, const View& image) {
  for (size_t i = views.size(); i > 0; --i) {
    if (SameView(views[i - 1], image)) return static_cast<uint32_t>(i - 1);
  }
  views.push_back(image);
  return static_cast<uint32_t>(views.size() - 1);
}

}  // namespace

uint32_t DrawList::SourceIndex(const detail::AnyConstView& image) { return IndexIn(rec_.sources, image); }
uint32_t DrawList::TargetIndex(const detail::AnyView& image) { return IndexIn(rec_.targets, image); }

void DrawList::CopyTrimmedRows(size_t i, int32_t top, int32_t bottom, const int32_t* bandCalls, int32_t callCount,
                               detail::CopyScratch& scratch) const {
  const Op& op = rec_.ops[i];
  const detail::AnyConstView& src = rec_.sources[op.src];
  const detail::AnyView& dst = rec_.targets[op.dst];
  const ClippedCopy c = ClipCopy(src, op.srcRect, dst, op.dstRect);
  const uintptr_t pixelBytes = static_cast<uintptr_t>(dst.PixelBytes());
  top = std::max(top, c.dy), bottom = std::min(bottom, c.dy + c.h);
  if (top >= bottom) return;
  scratch.draws.clear();
  for (size_t j : trim_.trimmers) {
    const detail::ReplacedArea& area = trim_.replaced[j];
    if (j > i && area.rowBegin < bottom && area.rowEnd > top && prep_.reach[j].dst == op.dst) {
      scratch.draws.push_back(j);
    }
  }
  // Columns no later draw of the band may touch are copied past the
  // caches: only the row copy writes them in this frame.
  scratch.drawn.clear();
  for (int32_t k = 0; k < callCount; ++k) {
    const size_t j = static_cast<size_t>(bandCalls[k]);
    const Reach& reach = prep_.reach[j];
    if (j > i && !reach.copy && reach.dst == op.dst) scratch.drawn.push_back({reach.left, reach.right});
  }
  Merge(scratch.drawn);
  const int32_t end = c.dx + c.w;
  for (int32_t y = top; y < bottom; ++y) {
    scratch.spans.clear();
    for (size_t j : scratch.draws) {
      if (y < trim_.replaced[j].rowBegin || y >= trim_.replaced[j].rowEnd) continue;
      detail::Span spans[2];
      const int32_t n = detail::ReplacedSpans(trim_.replaced[j], y, spans);
      scratch.spans.insert(scratch.spans.end(), spans, spans + n);
    }
    Merge(scratch.spans);
    // Copy what lies between the spans, each shrunk to the whole
    // cache lines it holds: leaving out part of a line saves no memory
    // traffic. Short ones are copied: the pieces would cost more.
    const uintptr_t row = reinterpret_cast<uintptr_t>(dst.Row(y));
    int32_t x = c.dx;
    auto copyPiece = [&](int32_t from, int32_t to, bool stream) {
      if (from >= to) return;
      uint8_t* out = dst.At(from, y);
      const uint8_t* in = src.At(c.sx + (from - c.dx), c.sy + (y - c.dy));
      const size_t bytes = pixelBytes * static_cast<size_t>(to - from);
      if (stream && bytes >= kStreamed) {
        trim_.kernels->stream(out, in, bytes);
      } else {
        std::memmove(out, in, bytes);
      }
    };
    auto copyTo = [&](int32_t to) {
      to = std::min(to, end);
      if (x >= to) return;
      // Outside the drawn columns streamed, inside them through the caches.
      int32_t at = x;
      for (const detail::Span& d : scratch.drawn) {
        if (d.end <= at) continue;
        if (d.begin >= to) break;
        copyPiece(at, std::max(at, d.begin), true);
        at = std::max(at, d.begin);
        copyPiece(at, std::min(to, d.end), false);
        at = std::min(to, d.end);
      }
      copyPiece(at, to, true);
    };
    auto skip = [&](int32_t left, int32_t right) {
      const uintptr_t first = row + pixelBytes * static_cast<uintptr_t>(left);
      const uintptr_t last = row + pixelBytes * static_cast<uintptr_t>(right);
      left += static_cast<int32_t>((((first + kLine - 1) & ~(kLine - 1)) - first + pixelBytes - 1) / pixelBytes);
      right -= static_cast<int32_t>((last - (last & ~(kLine - 1)) + pixelBytes - 1) / pixelBytes);
      if (right - left < kShortest) return;
      copyTo(left);
      x = std::max(x, right);
      if (x >= end) return;
      // The piece after the gap starts a stream the processor has not seen
      // coming: ask for its first line now.
      __builtin_prefetch(src.At(c.sx + (x - c.dx), c.sy + (y - c.dy)), 0, 3);
      __builtin_prefetch(dst.At(x, y), 1, 3);
    };
    for (const detail::Span& span : scratch.spans) skip(span.begin, span.end);
    copyTo(end);
  }
}

void DrawList::Run(const RunOptions& options) {
  if (rec_.ops.empty()) return;
  detail::FenceLines();  // the recorded calls, written past the caches
  const Paths paths = CurrentPaths();
  ThreadPool& pool = ThreadPool::Shared();
  const int threads = options.threads > 0 ? std::min(options.threads, pool.size()) : pool.size();
  // The plain path copies everything.
  trim_.trimming = paths != Paths::kSimple;
  trim_.kernels = &detail::KernelsOf(paths);
  // One pool run does the stages on the threads: the preparation tasks
  // first, then the bands. The thread that finishes the last preparation
  // task plans the copies and buckets the calls, then opens the bands; one
  // that takes a band before waits for that. Tasks are taken in order, so
  // by then every preparation task is running or done: no band waits for
  // a task no thread has. A frame so makes one start and one end of a pool
  // run: with a run per stage the caller would wait for the slowest
  // preparing thread, do the steps between alone, and publish a second run
  // that helpers, gone to sleep meanwhile on a busy machine, must be woken
  // for; here the steps run on the thread that was last anyway, and the
  // others are already in the run.
  const int prepareTasks = PrepareDraws(paths, threads, options.trimWidth);
  SizeBands(threads, options.bandHeight);
  const int workers = pool.Threads(threads, prepareTasks + bands_.count);
  FitWorkers(workers);
  std::atomic<int> prepared{0};
  RunGate bandsOpen;
  pool.Run(prepareTasks + bands_.count, threads, [&](int task, int worker) {
    if (task < prepareTasks) {
      PrepareTask(task, worker);
      if (prepared.fetch_add(1, std::memory_order_acq_rel) + 1 < prepareTasks) return;
      PlanTrimmedCopies();
      BucketByBand();
      bandsOpen.Open();
      return;
    }
    bandsOpen.Wait();
    RunBand(bands_.order[static_cast<size_t>(task - prepareTasks)], worker);
  });
  run_.stamp += bands_.count + 1;
  Release();
}

int DrawList::PrepareDraws(Paths paths, int threads, int trimWidth) {
  // Prepare every draw and build the levels shrunk tiles need: each
  // depends on its call alone.
  const size_t count = rec_.ops.size();
  prep_.prepared.resize(count);
  if (prep_.spare.size() < count) prep_.spare.resize(count);
  prep_.reach.resize(count);
  if (prep_.chains.size() < count) prep_.chains.resize(count);
  // Room for every level of every smooth draw's rectangle, whichever
  // levels this frame needs: memory grows only with new rectangles. Their
  // sizes were summed as the calls came, and from here on this thread
  // reads the calls as little as it can: their lines were written past its
  // cache.
  if (prep_.mipBytes.size() < rec_.mipTotal) prep_.mipBytes.resize(rec_.mipTotal);
  if (trim_.trimming) trim_.replaced.resize(count);
  for (int32_t i : rec_.copies) {
    const Op& op = rec_.ops[static_cast<size_t>(i)];
    Reach& reach = prep_.reach[static_cast<size_t>(i)];
    reach.top = std::max(op.dstRect.top, 0), reach.bottom = std::min(op.dstRect.bottom, rec_.targets[op.dst].height);
    reach.left = reach.right = 0;
    reach.dst = op.dst, reach.copy = true, reach.trims = false;
    if (trim_.trimming) trim_.replaced[static_cast<size_t>(i)] = detail::ReplacedArea{};
  }
  // A task prepares a run of calls: with many small tiles, one index per
  // call would make the threads queue on the shared counter.
  const int calls = static_cast<int>(count);
  prep_.paths = paths, prep_.trimWidth = trimWidth;
  prep_.perTask = std::max(1, calls / (threads * 8));
  prep_.rangeTasks = (calls + prep_.perTask - 1) / prep_.perTask;
  return prep_.rangeTasks + static_cast<int>(rec_.mipParts.size());
}

void DrawList::BuildLevels(const detail::PreparedDraw& draw, int32_t call, int32_t part, detail::MipChain& chain) {
  const MipPlace& place = rec_.mips[static_cast<size_t>(call)];
  chain.bytes = prep_.mipBytes.data() + place.at;
  detail::LayOutMipChain(draw, chain);
  const int32_t height = chain.levels[0].height;
  int32_t top = 0, bottom = height;
  if (place.parts > 1 && chain.count > kMipPartLevels) {
    if (part > 0) return;  // too deep to split: the first part builds it all
  } else if (place.parts > 1) {
    top = std::min(part * kMipPartRows, height);
    bottom = part == place.parts - 1 ? height : std::min(top + kMipPartRows, height);
  }
  if (top < bottom) detail::FillMipRows(chain, top, bottom, *draw.kernels);
}

void DrawList::PrepareTask(int task, int worker) {
  const Paths paths = prep_.paths;
  if (task >= prep_.rangeTasks) {
    // A later part of a tall draw's levels: the draw prepared again
    // here (the same, as it depends on its call alone), for where its
    // levels lie.
    const MipPart& mp = rec_.mipParts[static_cast<size_t>(task - prep_.rangeTasks)];
    const Op& op = rec_.ops[static_cast<size_t>(mp.call)];
    const detail::PreparedDraw draw =
        detail::Prepare(rec_.sources[op.src], op.srcRect, rec_.targets[op.dst], op.quad, op.quality, paths);
    if (draw.empty) return;
    detail::MipChain chain;
    BuildLevels(draw, mp.call, mp.part, chain);
    return;
  }
  const int calls = static_cast<int>(rec_.ops.size());
  for (int k = task * prep_.perTask, end = std::min(calls, k + prep_.perTask); k < end; ++k) {
    const Op& op = rec_.ops[static_cast<size_t>(k)];
    if (op.copy) continue;
    detail::PreparedDraw& draw = prep_.prepared[static_cast<size_t>(k)];
    draw = detail::Prepare(rec_.sources[op.src], op.srcRect, rec_.targets[op.dst], op.quad, op.quality, paths);
    tables_.Attach(draw, k, static_cast<size_t>(worker));
    if (!draw.empty && op.quality == Quality::kSmooth) {
      detail::MipChain& chain = prep_.chains[static_cast<size_t>(k)];
      BuildLevels(draw, k, 0, chain);
      draw.mip = &chain;
    }
    // Only draws wide enough to trim copies need their replaced pixels.
    const bool wide = trim_.trimming && !draw.empty && draw.x1 - draw.x0 >= prep_.trimWidth;
    if (wide) trim_.replaced[static_cast<size_t>(k)] = detail::Replaced(draw);
    // What the steps below need of the draw, kept small: they read every
    // draw on one thread, and the draws themselves lie in other cores'
    // caches.
    Reach& reach = prep_.reach[static_cast<size_t>(k)];
    reach.top = draw.empty ? 0 : draw.y0, reach.bottom = draw.empty ? 0 : draw.y1;
    reach.left = draw.x0, reach.right = draw.x1;
    reach.dst = op.dst, reach.copy = false;
    reach.trims = wide && trim_.replaced[static_cast<size_t>(k)].partCount > 0;
  }
}

void DrawList::FootprintTables::Fit(size_t threads, size_t calls) {
  if (holds_.size() < threads) holds_.resize(threads);
  if (ownTables_.size() < threads) ownTables_.resize(threads);
  for (size_t w = 0; w < threads; ++w) ownTables_[w].reserve(calls);
}

void DrawList::FootprintTables::Attach(detail::PreparedDraw& draw, int32_t call, size_t thread) {
  detail::AttachFilters(draw, &holds_[thread]);
  if (draw.maps[0].held.get() != nullptr || draw.maps[1].held.get() != nullptr) ownTables_[thread].push_back(call);
}

void DrawList::FootprintTables::Release(std::vector<detail::PreparedDraw>& prepared) {
  for (detail::FootprintHolds& holds : holds_) holds.Clear();
  for (std::vector<int32_t>& own : ownTables_) {
    for (int32_t i : own) {
      for (detail::TriangleMap& map : prepared[static_cast<size_t>(i)].maps) map.held.Reset();
    }
    own.clear();
  }
}

void DrawList::PlanTrimmedCopies() {
  // A copy may leave out the pixels a later draw into the same view
  // replaces whatever they held, unless some call reads that view (it
  // would see them missing); its source then does not overlap its
  // destination either.
  const size_t count = rec_.ops.size();
  trim_.trimmed.assign(count, 0);
  trim_.trimmers.clear();
  trim_.trimmers.reserve(count);
  if (!trim_.trimming) return;
  for (int32_t i : rec_.copies) {
    trim_.trimmed[static_cast<size_t>(i)] = !AnyReadOverlaps(rec_.targets[rec_.ops[static_cast<size_t>(i)].dst]);
  }
  for (size_t j = 0; j < count; ++j) {
    if (prep_.reach[j].trims) trim_.trimmers.push_back(j);
  }
}

void DrawList::SizeBands(int threads, int bandHeight) {
  Bands& b = bands_;
  b.height = 0, b.width = 0;
  for (const detail::AnyView& target : rec_.targets) {
    b.height = std::max(b.height, target.height), b.width = std::max(b.width, target.width);
  }
  // Bands of a few per thread keep each band's rows in cache between the
  // copy and the tiles, and even out uneven work. When smooth draws keep
  // their coverage (RunBand), a band's is kept small enough to stay in
  // cache too: at most 64 KiB of states.
  b.rows = bandHeight;
  if (b.rows <= 0) {
    b.rows = std::max<int32_t>(8, (b.height + threads * 4 - 1) / (threads * 4));
    if (rec_.nearestDraws == 0) b.rows = std::min(b.rows, std::max<int32_t>(8, 32768 / std::max(b.width, 1)));
  }
  // A band's coverage numbers its pixels' edge records in 16 bits: a band
  // holds no more pixels than that counts (or is one row, whose draws
  // reach fewer columns than that, their corners being 16.16).
  if (rec_.nearestDraws == 0) {
    b.rows = std::min(b.rows, std::max<int32_t>(1, detail::BandCoverage::kMaxPixels / std::max(b.width, 1)));
  }
  b.count = b.height > 0 ? static_cast<int>((b.height + b.rows - 1) / b.rows) : 0;
}

void DrawList::BucketByBand() {
  Bands& b = bands_;
  // Each band's calls, in order: the calls whose rows meet it (a copy's
  // destination rows, a draw's rows that may change). Each call's reach is
  // read once, here (it lies in the cache of the thread that prepared the
  // call), for its bands and their work: roughly the pixels its draws may
  // change (a copy's pixels cost a small part of a drawn one's, and every
  // band has about as many).
  const size_t count = rec_.ops.size();
  b.reached.resize(count);
  b.start.assign(static_cast<size_t>(b.count) + 1, 0);
  b.work.assign(static_cast<size_t>(b.count), 0);
  for (size_t i = 0; i < count; ++i) {
    const Reach& reach = prep_.reach[i];
    detail::Span& bands = b.reached[i];
    bands = {0, 0};
    if (reach.top >= reach.bottom) continue;
    bands.begin = std::max(reach.top, 0) / b.rows;
    bands.end = static_cast<int32_t>(std::min<int64_t>(b.count, (int64_t{reach.bottom} + b.rows - 1) / b.rows));
    const int64_t width = reach.copy ? 0 : reach.right - reach.left;
    for (int32_t k = bands.begin; k < bands.end; ++k) {
      ++b.start[static_cast<size_t>(k) + 1];
      const int32_t rows = std::min(reach.bottom, (k + 1) * b.rows) - std::max(reach.top, k * b.rows);
      b.work[static_cast<size_t>(k)] += rows * width;
    }
  }
  for (int k = 0; k < b.count; ++k) b.start[k + 1] += b.start[k];
  // Room for every call in every band, so that frames whose tiles span
  // more bands than earlier ones find it (a frame allocates nothing once
  // warm).
  b.calls.reserve(count * static_cast<size_t>(b.count));
  b.calls.resize(static_cast<size_t>(b.start[b.count]));
  for (size_t i = 0; i < count; ++i) {
    for (int32_t k = b.reached[i].begin; k < b.reached[i].end; ++k) {
      b.calls[static_cast<size_t>(b.start[k]++)] = static_cast<int32_t>(i);
    }
  }
  for (int k = b.count; k > 0; --k) b.start[k] = b.start[k - 1];  // back to each band's first
  b.start[0] = 0;
  b.order.resize(static_cast<size_t>(b.count));
  for (int k = 0; k < b.count; ++k) b.order[static_cast<size_t>(k)] = k;
  std::sort(b.order.begin(), b.order.end(), [&](int32_t x, int32_t y) {
    const int64_t wx = b.work[static_cast<size_t>(x)], wy = b.work[static_cast<size_t>(y)];
    return wx != wy ? wx > wy : x < y;
  });
}

void DrawList::FitWorkers(int workers) {
  const size_t count = rec_.ops.size(), threads = static_cast<size_t>(workers);
  tables_.Fit(threads, count);
  // Scratch rows as wide as the widest destination, so that tiles growing
  // from frame to frame find them large enough.
  if (run_.scratch.size() < threads) run_.scratch.resize(threads);
  for (size_t w = 0; w < threads; ++w) run_.scratch[w].Fit(bands_.width);
  if (trim_.scratch.size() < threads) trim_.scratch.resize(threads);
  for (size_t w = 0; trim_.trimming && w < threads; ++w) {
    // Room for every draw and two spans of each, so rows never grow them.
    trim_.scratch[w].draws.reserve(count);
    trim_.scratch[w].spans.reserve(2 * count);
    trim_.scratch[w].drawn.reserve(count);
  }
  // Smooth tiles meeting edge to edge leave no seam when each band keeps
  // what its draws covered (BandCoverage); a run that also draws nearest
  // blends as draws on their own do.
  if (run_.coverage.size() < threads) run_.coverage.resize(threads);
  for (size_t w = 0; rec_.nearestDraws == 0 && w < threads; ++w) {
    if (run_.coverage[w].size() < rec_.targets.size()) run_.coverage[w].resize(rec_.targets.size());
  }
}

void DrawList::RunBand(int b, int worker) {
  const Bands& bands = bands_;
  detail::RowScratch& scratch = run_.scratch[static_cast<size_t>(worker)];
  const int32_t top = b * bands.rows, bottom = std::min<int32_t>(bands.height, top + bands.rows);
  const bool seamless = rec_.nearestDraws == 0;
  const int64_t stamp = run_.stamp + b;
  // The band's coverage of an image, started (nothing covered) by its
  // first smooth draw.
  auto coverageOf = [&](uint32_t view, bool start) -> detail::BandCoverage* {
    if (!seamless) return nullptr;
    detail::BandCoverage& coverage = run_.coverage[static_cast<size_t>(worker)][view];
    if (coverage.band == stamp) return &coverage;
    if (!start) return nullptr;
    coverage.Start(stamp, top, std::min(bottom, rec_.targets[view].height), rec_.targets[view].width,
                   rec_.targets[view].channelBytes);
    return &coverage;
  };
  const int32_t* calls = bands.calls.data() + bands.start[b];
  const int32_t callCount = bands.start[b + 1] - bands.start[b];
  for (int32_t j = 0; j < callCount; ++j) {
    const size_t i = static_cast<size_t>(calls[j]);
    const Op& op = rec_.ops[i];
    if (prep_.reach[i].copy && trim_.trimmed[i]) {
      CopyTrimmedRows(i, top, bottom, calls, callCount, trim_.scratch[static_cast<size_t>(worker)]);
    } else if (prep_.reach[i].copy) {
      detail::CopyRows(rec_.sources[op.src], op.srcRect, rec_.targets[op.dst], op.dstRect, top, bottom);
    } else {
      detail::DrawRows(prep_.prepared[i], top, bottom, scratch, coverageOf(op.dst, true));
      continue;
    }
    // What a copy writes is uncovered again.
    if (detail::BandCoverage* coverage = coverageOf(op.dst, false)) {
      const ClippedCopy c = ClipCopy(rec_.sources[op.src], op.srcRect, rec_.targets[op.dst], op.dstRect);
      for (int32_t y = std::max(c.dy, coverage->top), end = std::min(c.dy + c.h, coverage->bottom); y < end; ++y) {
        std::fill(coverage->States(y) + c.dx, coverage->States(y) + c.dx + c.w, detail::BandCoverage::kUncovered);
      }
    }
  }
}

void DrawList::Release() {
  // Give the footprint tables back for other draws to reuse.
  tables_.Release(prep_.prepared);
  // The next frame prepares into the other list: the lines of this one
  // are in the threads' caches that drew them, which writing them would
  // first have to reach, while those of the frame before have mostly left
  // them.
  std::swap(prep_.prepared, prep_.spare);
  rec_.Clear();
}

}  // namespace raster
