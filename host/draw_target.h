// What the host does with pixels when the module asks it to copy an image
// or draw a tile. A session hands every copy and draw call to one target.
#pragma once

#include "contract/records.h"
#include "host/host_image.h"

class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  // HostCopyImage: sourceRect of source into destRect of dest, in each
  // image's bounds coordinates.
  virtual void Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) = 0;
  // The draw callback: rect of source (pixels from its top-left) onto quad
  // in dest (16.16 from its top-left).
  virtual void Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) = 0;
  // The render request has ended: a target that defers its copies and draws
  // runs them now, before the host reads the destination.
  virtual void Finish() {}
};
