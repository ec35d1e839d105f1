#include "raster/draw_list.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "raster/prepared_draw.h"
#include "raster/thread_pool.h"

namespace raster {
namespace detail {

// What a thread needs to copy rows around the pixels later draws replace.
struct CopyScratch {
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

// Copies n bytes (the two must not overlap), writing the whole cache lines
// of dst with streaming stores: for pixels nothing reads again soon, so
// that they take no room in the caches and their lines are not first
// fetched from memory. The stores are fenced, so that they are seen before
// anything this thread writes next.
void StreamBytes(uint8_t* dst, const uint8_t* src, size_t n) {
  const size_t head = std::min(n, (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63);
  std::memmove(dst, src, head);
  dst += head, src += head, n -= head;
  for (; n >= 64; n -= 64, dst += 64, src += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
  }
  std::memmove(dst, src, n);
  _mm_sfence();
}

}  // namespace

DrawList::DrawList() = default;
DrawList::~DrawList() = default;

void DrawList::Copy(const ImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect) {
  Op op{};
  op.copy = true, op.src = ViewIndex(src, kRead), op.dst = ViewIndex(dst, kWritten), op.srcRect = srcRect;
  op.dstRect = dstRect;
  op.quality = Quality::kNearest;
  copies_.push_back(static_cast<int32_t>(ops_.size()));
  mips_.push_back({mipTotal_, 1});
  ops_.push_back(op);
}

void DrawList::Draw(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality quality) {
  Op op{};
  op.copy = false, op.src = ViewIndex(src, kRead), op.dst = ViewIndex(dst, kWritten), op.srcRect = rect;
  op.quality = quality;
  std::copy(quad, quad + 4, op.quad);
  if (quality == Quality::kNearest) ++nearestDraws_;
  // Where the draw's reduced levels go, should it need them.
  MipPlace place{mipTotal_, 1};
  if (quality == Quality::kSmooth) {
    const PixelRect part = detail::SourcePart(src, rect);
    mipTotal_ += detail::MipBytes(part);
    // A tall rectangle's levels are built in parts of kMipPartRows source
    // rows, each a task of its own, so that a few large tiles keep every
    // thread busy; the call's own task builds the first part.
    const int32_t rows = part.bottom - part.top;
    if (rows >= 2 * kMipPartRows && part.right > part.left) {
      place.parts = std::min((rows + kMipPartRows - 1) / kMipPartRows, kMaxMipParts);
      for (int32_t p = 1; p < place.parts; ++p) mipParts_.push_back({static_cast<int32_t>(ops_.size()), p});
    }
  }
  mips_.push_back(place);
  ops_.push_back(op);
}

namespace {

// Trimmed copies leave out whole cache lines, and only runs this long.
constexpr uintptr_t kLine = 64;
constexpr int32_t kShortest = 16;
// Pieces of a copy streamed past the caches are at least this many bytes.
constexpr size_t kStreamed = 256;

bool SameView(const ImageView& a, const ImageView& b) {
  return a.pixels == b.pixels && a.width == b.width && a.height == b.height && a.stride == b.stride;
}

}  // namespace

bool DrawList::AnyOverlaps(uint8_t role, const ImageView& image) const {
  for (size_t i = 0; i < views_.size(); ++i) {
    if ((roles_[i] & role) != 0 && Overlaps(views_[i], image)) return true;
  }
  return false;
}

bool DrawList::MustRunFirst(const ImageView& src, const ImageView& dst) const {
  return AnyOverlaps(kWritten, src) || AnyOverlaps(kRead, dst);
}

void DrawList::OpList::push_back(const Op& op) {
  if (size_ == storage_.size()) storage_.resize(std::max<size_t>(64, 2 * storage_.size()));
  // Streaming stores of the whole line, made visible to other threads by
  // the fence at the start of Run.
  const __m128i* from = reinterpret_cast<const __m128i*>(&op);
  __m128i* to = reinterpret_cast<__m128i*>(&storage_[size_++]);
  for (int k = 0; k < 4; ++k) _mm_stream_si128(to + k, _mm_loadu_si128(from + k));
}

uint32_t DrawList::ViewIndex(const ImageView& image, uint8_t role) {
  for (size_t i = views_.size(); i > 0; --i) {
    if (SameView(views_[i - 1], image)) {
      roles_[i - 1] |= role;
      return static_cast<uint32_t>(i - 1);
    }
  }
  views_.push_back(image);
  roles_.push_back(role);
  return static_cast<uint32_t>(views_.size() - 1);
}

void DrawList::CopyTrimmedRows(size_t i, int32_t top, int32_t bottom, const int32_t* bandCalls, int32_t callCount,
                               detail::CopyScratch& scratch) const {
  const Op& op = ops_[i];
  const ImageView& src = views_[op.src];
  const ImageView& dst = views_[op.dst];
  const ClippedCopy c = ClipCopy(src, op.srcRect, dst, op.dstRect);
  top = std::max(top, c.dy), bottom = std::min(bottom, c.dy + c.h);
  if (top >= bottom) return;
  scratch.draws.clear();
  for (size_t j : trimmers_) {
    const detail::ReplacedArea& area = replaced_[j];
    if (j > i && area.rowBegin < bottom && area.rowEnd > top && reach_[j].dst == op.dst) {
      scratch.draws.push_back(j);
    }
  }
  // Columns no later draw of the band may touch are copied past the
  // caches: only the row copy writes them in this frame.
  scratch.drawn.clear();
  for (int32_t k = 0; k < callCount; ++k) {
    const size_t j = static_cast<size_t>(bandCalls[k]);
    if (j > i && !reach_[j].copy && reach_[j].dst == op.dst) scratch.drawn.push_back({reach_[j].left, reach_[j].right});
  }
  Merge(scratch.drawn);
  const int32_t end = c.dx + c.w;
  for (int32_t y = top; y < bottom; ++y) {
    scratch.spans.clear();
    for (size_t j : scratch.draws) {
      if (y < replaced_[j].rowBegin || y >= replaced_[j].rowEnd) continue;
      detail::Span spans[2];
      const int32_t n = detail::ReplacedSpans(replaced_[j], y, spans);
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
      const size_t bytes = 4 * static_cast<size_t>(to - from);
      if (stream && bytes >= kStreamed) {
        StreamBytes(out, in, bytes);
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
      const uintptr_t first = row + 4 * static_cast<uintptr_t>(left), last = row + 4 * static_cast<uintptr_t>(right);
      left += static_cast<int32_t>((((first + kLine - 1) & ~(kLine - 1)) - first + 3) / 4);
      right -= static_cast<int32_t>((last - (last & ~(kLine - 1)) + 3) / 4);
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
  if (ops_.empty()) return;
  _mm_sfence();  // the recorded calls, written by streaming stores
  const Paths paths = CurrentPaths();
  ThreadPool& pool = ThreadPool::Shared();
  const int threads = options.threads > 0 ? std::min(options.threads, pool.size()) : pool.size();

  // Prepare every draw and build the levels shrunk tiles need: each
  // depends on its call alone.
  prepared_.resize(ops_.size());
  if (sparePrepared_.size() < prepared_.size()) sparePrepared_.resize(prepared_.size());
  reach_.resize(ops_.size());
  if (chains_.size() < ops_.size()) chains_.resize(ops_.size());
  // Room for every level of every smooth draw's rectangle, whichever
  // levels this frame needs: memory grows only with new rectangles. Their
  // sizes were summed as the calls came, and from here on this thread
  // reads the calls as little as it can: their lines were written past its
  // cache.
  if (mipBytes_.size() < mipTotal_) mipBytes_.resize(mipTotal_);
  // The copies' rows. A copy may leave out the pixels a later draw into
  // the same view replaces whatever they held, unless some call reads that
  // view (it would see them missing); its source then does not overlap its
  // destination either. The plain path copies everything.
  const bool trimming = paths != Paths::kSimple;
  trimmed_.assign(ops_.size(), 0);
  if (trimming) replaced_.resize(ops_.size());
  for (int32_t i : copies_) {
    const Op& op = ops_[static_cast<size_t>(i)];
    Reach& reach = reach_[static_cast<size_t>(i)];
    reach.top = std::max(op.dstRect.top, 0), reach.bottom = std::min(op.dstRect.bottom, views_[op.dst].height);
    reach.left = reach.right = 0;
    reach.dst = op.dst, reach.copy = true, reach.trims = false;
    if (trimming) {
      trimmed_[static_cast<size_t>(i)] = !AnyOverlaps(kRead, views_[op.dst]);
      replaced_[static_cast<size_t>(i)] = detail::ReplacedArea{};
    }
  }
  // A task prepares a run of calls: with many small tiles, one index per
  // call would make the threads queue on the shared counter.
  const int calls = static_cast<int>(ops_.size());
  const int perTask = std::max(1, calls / (threads * 8));
  const int rangeTasks = (calls + perTask - 1) / perTask;
  const int tasks = rangeTasks + static_cast<int>(mipParts_.size());
  // Lays out the levels of a call's prepared draw in chain and builds
  // those that one task does: all of them, or the rows of one part of a
  // tall rectangle's (when its levels line up with the parts).
  auto buildPart = [&](const detail::PreparedDraw& draw, int32_t call, int32_t part, detail::MipChain& chain) {
    const MipPlace& place = mips_[static_cast<size_t>(call)];
    chain.bytes = mipBytes_.data() + place.at;
    detail::LayOutMipChain(draw, chain);
    const int32_t height = chain.levels[0].height;
    int32_t top = 0, bottom = height;
    if (place.parts > 1 && chain.count > kMipPartLevels) {
      if (part > 0) return;  // too deep to split: the first part builds it all
    } else if (place.parts > 1) {
      top = std::min(part * kMipPartRows, height);
      bottom = part == place.parts - 1 ? height : std::min(top + kMipPartRows, height);
    }
    if (top < bottom) detail::FillMipRows(chain, top, bottom, paths);
  };
  const size_t preparers = static_cast<size_t>(pool.Threads(threads, tasks));
  if (holds_.size() < preparers) holds_.resize(preparers);
  if (ownTables_.size() < preparers) ownTables_.resize(preparers);
  for (size_t w = 0; w < preparers; ++w) ownTables_[w].reserve(ops_.size());
  pool.Run(tasks, threads, [&](int task, int worker) {
    if (task >= rangeTasks) {
      // A later part of a tall draw's levels: the draw prepared again
      // here (the same, as it depends on its call alone), for where its
      // levels lie.
      const MipPart& mp = mipParts_[static_cast<size_t>(task - rangeTasks)];
      const Op& op = ops_[static_cast<size_t>(mp.call)];
      const detail::PreparedDraw draw = detail::Prepare(views_[op.src], op.srcRect, views_[op.dst], op.quad, op.quality);
      if (draw.empty) return;
      detail::MipChain chain;
      buildPart(draw, mp.call, mp.part, chain);
      return;
    }
    for (int k = task * perTask, end = std::min(calls, k + perTask); k < end; ++k) {
      const Op& op = ops_[static_cast<size_t>(k)];
      if (op.copy) continue;
      detail::PreparedDraw& draw = prepared_[static_cast<size_t>(k)];
      draw = detail::Prepare(views_[op.src], op.srcRect, views_[op.dst], op.quad, op.quality);
      detail::AttachFilters(draw, &holds_[static_cast<size_t>(worker)]);
      if (draw.maps[0].held.get() != nullptr || draw.maps[1].held.get() != nullptr) {
        ownTables_[static_cast<size_t>(worker)].push_back(k);
      }
      if (!draw.empty && op.quality == Quality::kSmooth) {
        detail::MipChain& chain = chains_[static_cast<size_t>(k)];
        buildPart(draw, k, 0, chain);
        draw.mip = &chain;
      }
      // Only draws wide enough to trim copies need their replaced pixels.
      const bool wide = trimming && !draw.empty && draw.x1 - draw.x0 >= options.trimWidth;
      if (wide) replaced_[static_cast<size_t>(k)] = detail::Replaced(draw);
      // What the steps below need of the draw, kept small: they read every
      // draw on one thread, and the draws themselves lie in other cores'
      // caches.
      Reach& reach = reach_[static_cast<size_t>(k)];
      reach.top = draw.empty ? 0 : draw.y0, reach.bottom = draw.empty ? 0 : draw.y1;
      reach.left = draw.x0, reach.right = draw.x1;
      reach.dst = op.dst, reach.copy = false;
      reach.trims = wide && replaced_[static_cast<size_t>(k)].partCount > 0;
    }
  });
  trimmers_.clear();
  trimmers_.reserve(ops_.size());
  for (size_t j = 0; trimming && j < ops_.size(); ++j) {
    if (reach_[j].trims) {
      trimmers_.push_back(j);
    }
  }
  int32_t height = 0, width = 0;
  for (size_t v = 0; v < views_.size(); ++v) {
    if (roles_[v] & kWritten) height = std::max(height, views_[v].height), width = std::max(width, views_[v].width);
  }

  // Bands of a few per thread keep each band's rows in cache between the
  // copy and the tiles, and even out uneven work.
  int32_t band = options.bandHeight;
  if (band <= 0) band = std::max<int32_t>(8, (height + threads * 4 - 1) / (threads * 4));
  const int bands = height > 0 ? static_cast<int>((height + band - 1) / band) : 0;
  // Each band's calls, in order: the calls whose rows meet it (a copy's
  // destination rows, a draw's rows that may change).
  auto forEachBand = [&](size_t i, auto&& f) {
    const int32_t top = reach_[i].top, bottom = reach_[i].bottom;
    for (int32_t b = std::max(top, 0) / band; top < bottom && b < bands && b * band < bottom; ++b) f(b);
  };
  bandStart_.assign(static_cast<size_t>(bands) + 1, 0);
  for (size_t i = 0; i < ops_.size(); ++i) forEachBand(i, [&](int32_t b) { ++bandStart_[b + 1]; });
  for (int b = 0; b < bands; ++b) bandStart_[b + 1] += bandStart_[b];
  // Room for every call in every band, so that frames whose tiles span
  // more bands than earlier ones find it (a frame allocates nothing once
  // warm).
  bandCalls_.reserve(ops_.size() * static_cast<size_t>(bands));
  bandCalls_.resize(static_cast<size_t>(bandStart_[bands]));
  for (size_t i = 0; i < ops_.size(); ++i) {
    forEachBand(i, [&](int32_t b) { bandCalls_[static_cast<size_t>(bandStart_[b]++)] = static_cast<int32_t>(i); });
  }
  for (int b = bands; b > 0; --b) bandStart_[b] = bandStart_[b - 1];  // back to each band's first
  bandStart_[0] = 0;
  // Scratch rows as wide as the widest destination, so that tiles growing
  // from frame to frame find them large enough.
  const size_t workers = static_cast<size_t>(pool.Threads(threads, bands));
  if (scratch_.size() < workers) scratch_.resize(workers);
  for (size_t w = 0; w < workers; ++w) scratch_[w].Fit(width);
  if (copyScratch_.size() < workers) copyScratch_.resize(workers);
  for (size_t w = 0; trimming && w < workers; ++w) {
    // Room for every draw and two spans of each, so rows never grow them.
    copyScratch_[w].draws.reserve(ops_.size());
    copyScratch_[w].spans.reserve(2 * ops_.size());
    copyScratch_[w].drawn.reserve(ops_.size());
  }
  // Smooth tiles meeting edge to edge leave no seam when each band keeps
  // what its draws covered (BandCoverage); a run that also draws nearest
  // blends as draws on their own do.
  const bool seamless = nearestDraws_ == 0;
  if (coverage_.size() < workers) coverage_.resize(workers);
  for (size_t w = 0; seamless && w < workers; ++w) {
    if (coverage_[w].size() < views_.size()) coverage_[w].resize(views_.size());
  }
  const int64_t stamp = bandStamp_;
  bandStamp_ += bands + 1;
  pool.Run(bands, threads, [&](int b, int worker) {
    detail::RowScratch& scratch = scratch_[static_cast<size_t>(worker)];
    const int32_t top = b * band, bottom = std::min<int32_t>(height, top + band);
    // The band's coverage of an image, started (nothing covered) by its
    // first smooth draw.
    auto coverageOf = [&](uint32_t view, bool start) -> detail::BandCoverage* {
      if (!seamless) return nullptr;
      detail::BandCoverage& coverage = coverage_[static_cast<size_t>(worker)][view];
      if (coverage.band == stamp + b) return &coverage;
      if (!start) return nullptr;
      coverage.Start(stamp + b, top, std::min(bottom, views_[view].height), views_[view].width);
      return &coverage;
    };
    for (int32_t j = bandStart_[b]; j < bandStart_[b + 1]; ++j) {
      const size_t i = static_cast<size_t>(bandCalls_[static_cast<size_t>(j)]);
      const Op& op = ops_[i];
      if (reach_[i].copy && trimmed_[i]) {
        CopyTrimmedRows(i, top, bottom, bandCalls_.data() + bandStart_[b], bandStart_[b + 1] - bandStart_[b],
                        copyScratch_[static_cast<size_t>(worker)]);
      } else if (reach_[i].copy) {
        CopyRectRows(views_[op.src], op.srcRect, views_[op.dst], op.dstRect, top, bottom);
      } else {
        detail::DrawRows(prepared_[i], top, bottom, paths, scratch, coverageOf(op.dst, true));
        continue;
      }
      // What a copy writes is uncovered again.
      if (detail::BandCoverage* coverage = coverageOf(op.dst, false)) {
        const ClippedCopy c = ClipCopy(views_[op.src], op.srcRect, views_[op.dst], op.dstRect);
        for (int32_t y = std::max(c.dy, coverage->top), end = std::min(c.dy + c.h, coverage->bottom); y < end; ++y) {
          std::fill(coverage->Covered(y) + c.dx, coverage->Covered(y) + c.dx + c.w, uint16_t{0});
        }
      }
    }
  });
  // Give the footprint tables back for other draws to reuse.
  for (detail::FootprintHolds& holds : holds_) holds.Clear();
  for (std::vector<int32_t>& own : ownTables_) {
    for (int32_t i : own) {
      for (detail::SmoothMap& map : prepared_[static_cast<size_t>(i)].maps) map.held.Reset();
    }
    own.clear();
  }
  // The next frame prepares into the other list: the lines of this one
  // are in the threads' caches that drew them, which writing them would
  // first have to reach, while those of the frame before have mostly left
  // them.
  std::swap(prepared_, sparePrepared_);
  ops_.clear();
  views_.clear();
  roles_.clear();
  copies_.clear();
  mips_.clear();
  mipParts_.clear();
  mipTotal_ = 0;
  nearestDraws_ = 0;
}

}  // namespace raster
