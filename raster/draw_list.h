// Deferred drawing: the copies and tiles of one frame are recorded, then
// run band by band across threads. Each band does its rows of every call,
// in the order recorded, so the result is the same bytes for any number of
// threads and any band height. It is the bytes of the calls run one after
// another, but that smooth tiles sharing an edge pixel share it by area
// (BandCoverage, in prepared_draw.h) where calls on their own would blend
// the second over the first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "raster/draw_rect_to_quad.h"
#include "raster/image.h"

namespace raster {

namespace detail {
struct PreparedDraw;
struct MipChain;
struct RowScratch;
class FootprintHolds;
struct ReplacedArea;
struct Span;
struct CopyScratch;
struct BandCoverage;
struct Kernels;
}  // namespace detail

struct RunOptions {
  int threads = 0;     // 0: every core
  int bandHeight = 0;  // rows per band; 0 picks one from the frame size
  // Copies leave out what later draws replace only under draws this many
  // columns wide or more: under narrower ones, the split copies and the
  // lines the draw then fetches itself cost more than they save.
  int trimWidth = 256;
};

class DrawList {
 public:
  DrawList();
  ~DrawList();
  DrawList(const DrawList&) = delete;
  DrawList& operator=(const DrawList&) = delete;

  // Record a call; the images' memory must stay valid until Run returns.
  // A call's source and destination are of one depth; calls of both
  // depths may share a list.
  void Copy(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect);
  void Copy(const ConstImageView16& src, PixelRect srcRect, const ImageView16& dst, PixelRect dstRect);
  void Draw(const ConstImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4], Quality quality);
  void Draw(const ConstImageView16& src, PixelRect rect, const ImageView16& dst, const FixedCorner quad[4],
            Quality quality);

  bool empty() const { return rec_.ops.empty(); }
  // True when a call reading src and writing dst must not join this list:
  // it would read pixels a recorded call writes, or write pixels one reads.
  // Bands run out of call order across rows, so either could change what
  // is drawn; the list must run first.
  bool MustRunFirst(const detail::AnyConstView& src, const detail::AnyConstView& dst) const;

  // Runs and forgets every recorded call.
  void Run(const RunOptions& options);

 private:
  // A run goes through five stages, each a function below, in order; the
  // members after each are what that stage fills in and the later ones
  // read. Stages 1 to 4 run in one pool run (see Run): the tasks of
  // stage 1 on the threads, stages 2 and 3 on the thread that finishes
  // stage 1's last task, the bands of stage 4 on the threads again.

  // Recording (Copy, Draw).
  //
  // One recorded call, in a cache line of its own: frames record many, and
  // the lines they go into were last read by other threads, so they are
  // written whole by streaming stores (OpList). The images are indices
  // into the recording's sources and targets.
  struct alignas(64) Op {
    PixelRect srcRect;
    union {
      FixedCorner quad[4];  // a draw's
      PixelRect dstRect;    // a copy's
    };
    uint32_t src, dst;
    Quality quality;
    bool copy;
  };
  static_assert(sizeof(Op) == 64, "a recorded call is a cache line");
  // The calls of a run, in order. Adding one writes its line without
  // reading it first; the memory is kept from run to run.
  class OpList {
   public:
    void push_back(const Op& op);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Op& operator[](size_t i) const { return storage_[i]; }
    const Op* begin() const { return storage_.data(); }
    const Op* end() const { return storage_.data() + size_; }
    void clear() { size_ = 0; }

   private:
    std::vector<Op> storage_;  // every slot constructed; the first size_ in use
    size_t size_ = 0;
  };
  // A call's reduced levels: where they start in the level bytes, and in
  // how many parts of kMipPartRows source rows they are built (1: whole);
  // the parts line up with the rows of up to kMipPartLevels levels.
  static constexpr int32_t kMipPartRows = 64, kMipPartLevels = 7, kMaxMipParts = 64;
  struct MipPlace {
    size_t at;
    int32_t parts;
  };
  // A later part of a tall smooth draw's levels, built by a task of its own.
  struct MipPart {
    int32_t call, part;
  };
  struct Recording {
    OpList ops;
    std::vector<detail::AnyConstView> sources;  // the distinct images calls read
    std::vector<detail::AnyView> targets;       // and write
    std::vector<int32_t> copies;   // the copies among the calls
    std::vector<MipPlace> mips;    // per call
    size_t mipTotal = 0;           // the bytes of every call's levels
    std::vector<MipPart> mipParts;
    int32_t nearestDraws = 0;
    void Clear();
  };
  // Records a call of either depth.
  void CopyAny(const detail::AnyConstView& src, PixelRect srcRect, const detail::AnyView& dst, PixelRect dstRect);
  void DrawAny(const detail::AnyConstView& src, PixelRect rect, const detail::AnyView& dst, const FixedCorner quad[4],
               Quality quality);
  // The index of an image among those read (written), added when new.
  uint32_t SourceIndex(const detail::AnyConstView& image);
  uint32_t TargetIndex(const detail::AnyView& image);
  // Whether an image that calls read (write) overlaps this one.
  bool AnyReadOverlaps(const detail::AnyConstView& image) const;
  bool AnyWrittenOverlaps(const detail::AnyConstView& image) const;
  Recording rec_;

  // Stage 1, PrepareDraws: every draw made ready on the threads, its
  // levels built, and what the steps around the threads read of each call
  // (Reach); a draw wide enough also finds the pixels it replaces
  // (TrimPlan::replaced), while its lines are in that thread's cache.
  struct Reach {
    int32_t top, bottom, left, right;  // rows and (draws) columns the call may change
    uint32_t dst;                      // the image written
    bool copy, trims;                  // a copy; a draw that copies leave pixels out under
  };
  struct Preparation {
    // Kept from frame to frame so that a frame allocates nothing once
    // warm; the next frame prepares into the spare list (see Release).
    std::vector<detail::PreparedDraw> prepared, spare;
    std::vector<Reach> reach;
    std::vector<detail::MipChain> chains;
    std::vector<uint8_t> mipBytes;  // the reduced levels of every chain
    // The run's tasks: rangeTasks of perTask calls each, then one per
    // later part of a tall draw's levels.
    Paths paths = Paths::kSimple;
    int trimWidth = 0, perTask = 1, rangeTasks = 0;
  };
  // Sizes what the tasks fill in and returns how many tasks there are.
  int PrepareDraws(Paths paths, int threads, int trimWidth);
  void PrepareTask(int task, int worker);
  // Lays out a prepared smooth draw's levels in chain and builds those of
  // one part of the call's (see MipPlace).
  void BuildLevels(const detail::PreparedDraw& draw, int32_t call, int32_t part, detail::MipChain& chain);
  Preparation prep_;
  // The footprint tables the prepared draws hold: one hold per distinct
  // footprint and preparing thread, and the draws whose maps hold a table
  // of their own; all given back by Release.
  class FootprintTables {
   public:
    FootprintTables();
    ~FootprintTables();
    // Room for `threads` preparing threads of a run of `calls` calls.
    void Fit(size_t threads, size_t calls);
    // Points a prepared draw (call `call`) at its tables, held for `thread`.
    void Attach(detail::PreparedDraw& draw, int32_t call, size_t thread);
    // Gives every table back.
    void Release(std::vector<detail::PreparedDraw>& prepared);

   private:
    std::vector<detail::FootprintHolds> holds_;  // per preparing thread
    std::vector<std::vector<int32_t>> ownTables_;  // the same
  };
  FootprintTables tables_;

  // Stage 2, PlanTrimmedCopies: which copies leave out what later draws
  // replace, and the draws that do.
  struct TrimPlan {
    bool trimming = false;                   // the fast paths trim, the plain one does not
    const detail::Kernels* kernels = nullptr;  // the run's, whose stream copies past the caches
    std::vector<uint8_t> trimmed;            // per call: a copy that may leave pixels out
    std::vector<detail::ReplacedArea> replaced;  // per call: what a draw replaces
    std::vector<size_t> trimmers;            // the draws that replace pixels, in order
    std::vector<detail::CopyScratch> scratch;  // per band thread: the draws and spans of the row at hand
  };
  void PlanTrimmedCopies();
  // Rows [top, bottom) of copy i but for the pixels later draws replace.
  // The calls of the band are bandCalls[0 .. callCount).
  void CopyTrimmedRows(size_t i, int32_t top, int32_t bottom, const int32_t* bandCalls, int32_t callCount,
                       detail::CopyScratch& scratch) const;
  TrimPlan trim_;

  // Stage 3, BucketByBand: the bands (sized by SizeBands before the run,
  // from the images written) and the calls each runs, in order: band b's
  // are calls[start[b] .. start[b + 1]).
  struct Bands {
    int32_t height = 0, width = 0;  // of the largest image written
    int32_t rows = 0, count = 0;    // rows per band, bands
    std::vector<int32_t> calls, start;
    std::vector<detail::Span> reached;  // per call: the bands [begin, end) it meets
    // The bands in the order the threads take them: the most work first
    // (by the pixels their draws may change), so that the last ones taken
    // are short and the threads finish together.
    std::vector<int32_t> order;
    std::vector<int64_t> work;
  };
  void SizeBands(int threads, int bandHeight);
  void BucketByBand();
  Bands bands_;

  // Stage 4, RunBand: each band on a thread. Per band thread, its
  // rows' scratch and, per written image, what the smooth draws of the
  // band at hand covered (when the run draws smooth only), marked with the
  // band it holds: stamp + band, the stamp moving on past every run's.
  struct BandRun {
    std::vector<detail::RowScratch> scratch;
    std::vector<std::vector<detail::BandCoverage>> coverage;
    int64_t stamp = 0;
  };
  void RunBand(int band, int worker);
  // Room for every stage's scratch on `workers` threads.
  void FitWorkers(int workers);
  BandRun run_;

  // Stage 5, Release: the tables given back and the recording forgotten.
  void Release();
};

}  // namespace raster
