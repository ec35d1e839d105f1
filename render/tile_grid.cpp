#include "render/tile_grid.h"

#include "contract/host_services.h"
#include "platform/stack_segment.h"
#include "render/arithmetic.h"
#include "render/place_tile.h"

namespace {

// part and total are read from the record each time they are needed.
int32_t RecordField(Handle effect, size_t offset) {
  const FarPtr record = ReadFar<FarPtr>(effect);
  return ReadFar<int32_t>(FarAdd(record, offset));
}

int32_t Part(Handle effect) { return RecordField(effect, offsetof(EffectRecord, part)); }
int32_t Total(Handle effect) { return RecordField(effect, offsetof(EffectRecord, total)); }

}  // namespace

void DrawTileGrid(Handle effect, FarPtr services, Handle imageB, Handle imageD, int32_t width, int32_t height,
                  int32_t columns, int32_t rows, int32_t rate, uint8_t doubleH, uint8_t doubleV) {
  const double theta = ProgressFraction(Part(effect), Total(effect)) * kTwoPi;
  // The centre is measured from pixel (0, 0); an odd half pixel is dropped.
  const FixedPoint centre = {(height / 2) * 65536, (width / 2) * 65536};
  if (columns <= 0) return;

  FarLocal<RECT> tile;
  FarLocal<Quad> quad;
  for (int32_t c = 0; c < columns; ++c) {
    // The products fit: both factors come from 16-bit values.
    const int32_t left = (c * width) / columns;
    const int32_t right = ((c + 1) * width) / columns;
    if (rows <= 0) continue;
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t top = (r * height) / rows;
      const int32_t bottom = ((r + 1) * height) / rows;
      SetRect(tile.far(), static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
              static_cast<int16_t>(bottom));

      // The quad starts as the corners of the rectangle as stored.
      const RECT& stored = *tile;
      const int32_t qt = stored.top * 65536;
      const int32_t ql = stored.left * 65536;
      const int32_t qr = stored.right * 65536;
      const int32_t qb = stored.bottom * 65536;
      *quad = Quad{{{qt, ql}, {qt, qr}, {qb, qr}, {qb, ql}}};

      PlaceTile(quad.get(), centre, theta, rate, Part(effect), Total(effect), doubleH, doubleV);

      const ProcValue draw = ReadFar<ProcValue>(FarAdd(services, offsetof(HostServiceRecord, mapRectToQuad)));
      ResolveProcValue<MapRectToQuadProc>(draw)(imageB, imageD, tile.far(), quad.far());
    }
  }
}
