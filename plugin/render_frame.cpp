/*
 * Draws one frame of a transition from image A to image B into the destination image. It reads the
 * effect and image records through far memory, copies A as the background, then hands B and the
 * destination to DrawTileGrid. The first and last frames are plain copies of A and B.
 */
#include "contract/host_services.h"
#include "platform/stack_segment.h"
#include "plugin/module.h"
#include "render/tile_grid.h"

namespace {

int32_t RecordInt32(FarPtr record, size_t offset) { return ReadFar<int32_t>(FarAdd(record, offset)); }
uint16_t RecordWord(FarPtr record, size_t offset) { return ReadFar<uint16_t>(FarAdd(record, offset)); }

}  // namespace

void RenderFrame(Handle effect, FarPtr services, int32_t horizontal, int32_t vertical, int32_t rate) {
  // The handle is the far address of a far pointer, so the record's own address is read through it
  // first.
  const FarPtr record = ReadFar<FarPtr>(effect);
  const Handle imageA = HostGetImage(RecordWord(record, offsetof(EffectRecord, sourceA)));
  const Handle imageB = HostGetImage(RecordWord(record, offsetof(EffectRecord, sourceB)));
  const Handle imageD = HostGetImage(RecordWord(record, offsetof(EffectRecord, destination)));

  const uint16_t flags = RecordWord(record, offsetof(EffectRecord, flags));
  uint8_t doubleH = (flags & kFlagDoubleH) != 0;
  uint8_t doubleV = (flags & kFlagsDoubleV) != 0;
  // Both flags together cancel out, leaving neither direction doubled.
  if (doubleH && doubleV) doubleH = doubleV = 0;

  const FarPtr recordA = ReadFar<FarPtr>(imageA);
  const FarPtr recordB = ReadFar<FarPtr>(imageB);
  const FarPtr recordD = ReadFar<FarPtr>(imageD);
  // Held in far memory because HostCopyImage is given its far pointer.
  FarLocal<RECT> bounds;
  *bounds = ReadFar<RECT>(FarAdd(recordD, offsetof(ImageRecord, bounds)));
  // 16-bit differences, sign-extended.
  const int32_t width = static_cast<int16_t>(static_cast<uint16_t>(bounds->right - bounds->left));
  // Bounds from -20000 to 20000 differ by 40000, which becomes -25536 here.
  const int32_t height = static_cast<int16_t>(static_cast<uint16_t>(bounds->bottom - bounds->top));

  const int32_t part = RecordInt32(record, offsetof(EffectRecord, part));
  const int32_t total = RecordInt32(record, offsetof(EffectRecord, total));
  // The last frame is tested first, so part = total = 0 at rate 100 shows B.
  if (part == total && (rate == 100 || rate == -100)) {
    HostCopyImage(recordB, recordD, bounds.far(), bounds.far(), 0);
    return;
  }
  HostCopyImage(recordA, recordD, bounds.far(), bounds.far(), 0);
  if (part == 0) return;
  DrawTileGrid(effect, services, imageB, imageD, width, height, horizontal, vertical, rate, doubleH, doubleV);
}
