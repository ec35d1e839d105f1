// Deferred drawing: the copies and tiles of one frame are recorded, then
// run band by band across threads. Each band does its rows of every call,
// in the order recorded, so the result is the same bytes as running the
// calls one after another, for any number of threads and any band height.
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
struct CopyScratch;
struct BandCoverage;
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
  void Copy(const ImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect);
  void Draw(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4], Quality quality);

  bool empty() const { return ops_.empty(); }
  // True when a call reading src and writing dst must not join this list:
  // it would read pixels a recorded call writes, or write pixels one reads.
  // Bands run out of call order across rows, so either could change what
  // is drawn; the list must run first.
  bool MustRunFirst(const ImageView& src, const ImageView& dst) const;

  // Runs and forgets every recorded call.
  void Run(const RunOptions& options);

 private:
  // Rows [top, bottom) of copy i but for the pixels later draws replace.
  // The calls of the band are bandCalls[0 .. callCount).
  void CopyTrimmedRows(size_t i, int32_t top, int32_t bottom, const int32_t* bandCalls, int32_t callCount,
                       detail::CopyScratch& scratch) const;

  // One recorded call, in a cache line of its own: frames record many, and
  // the lines they go into were last read by other threads, so they are
  // written whole by streaming stores (OpList). The images are indices
  // into views_.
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
  // The index of an image in views_, added when new, and what the calls
  // do with it (kRead, kWritten: bits of roles_).
  static constexpr uint8_t kRead = 1, kWritten = 2;
  uint32_t ViewIndex(const ImageView& image, uint8_t role);
  // Whether an image that calls read (or write) overlaps this one.
  bool AnyOverlaps(uint8_t role, const ImageView& image) const;
  OpList ops_;
  std::vector<ImageView> views_;  // the distinct images ops_ use
  std::vector<uint8_t> roles_;    // per image, whether calls read it, write it
  std::vector<int32_t> copies_;   // the copies among ops_
  // Per call, where its reduced levels start in mipBytes_ and in how many
  // parts of kMipPartRows source rows they are built (1: whole); the
  // parts line up with the rows of up to kMipPartLevels levels. Their
  // total size.
  static constexpr int32_t kMipPartRows = 64, kMipPartLevels = 7, kMaxMipParts = 64;
  struct MipPlace {
    size_t at;
    int32_t parts;
  };
  std::vector<MipPlace> mips_;
  size_t mipTotal_ = 0;
  // The later parts of tall smooth draws' levels, built by tasks of their
  // own.
  struct MipPart {
    int32_t call, part;
  };
  std::vector<MipPart> mipParts_;
  // Kept from frame to frame so that a frame allocates nothing once warm.
  std::vector<detail::PreparedDraw> prepared_, sparePrepared_;
  // Per call, what the steps around the threads read of it: the rows it
  // may change (a draw's columns too), the image it writes, whether it is
  // a copy, and whether copies leave out what it replaces.
  struct Reach {
    int32_t top, bottom, left, right;  // rows and (draws) columns
    uint32_t dst;                      // the image written, in views_
    bool copy, trims;
  };
  std::vector<Reach> reach_;
  std::vector<detail::MipChain> chains_;
  std::vector<uint8_t> mipBytes_;  // the reduced levels of every chain
  std::vector<detail::RowScratch> scratch_;  // one per thread of a run
  std::vector<detail::FootprintHolds> holds_;  // the same
  // Leaving out of a copy what a later draw replaces anyway: per call,
  // whether a copy may leave pixels out and what a draw replaces; per
  // thread, the draws and spans of the row at hand.
  std::vector<uint8_t> trimmed_;
  std::vector<detail::ReplacedArea> replaced_;
  std::vector<size_t> trimmers_;  // the draws that replace pixels, in order
  std::vector<detail::CopyScratch> copyScratch_;
  // The calls each band runs, in order: band b's are
  // bandCalls_[bandStart_[b] .. bandStart_[b + 1]).
  std::vector<int32_t> bandCalls_, bandStart_;
  // Per preparing thread, the draws whose maps hold a table of their own
  // (to give back after the run).
  std::vector<std::vector<int32_t>> ownTables_;
  // Per thread and written image, what the smooth draws of the band at
  // hand covered (when the run draws smooth only), marked with the band
  // it holds: bandStamp_ + band, the stamp moving on past every run's.
  std::vector<std::vector<detail::BandCoverage>> coverage_;
  int64_t bandStamp_ = 0;
  int32_t nearestDraws_ = 0;
};

}  // namespace raster
