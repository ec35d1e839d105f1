// A draw target that draws nothing and records every call: which image was
// copied, and each tile's rectangle and quad, in order.
#pragma once

#include <string>
#include <vector>

#include "host/draw_target.h"

struct DrawEvent {
  enum class Kind { Copy, Draw } kind;
  std::string source;  // the image copied or drawn from
  RECT rect;           // Copy: the source rectangle; Draw: the tile
  Quad quad;           // Draw only
};

class RecordingTarget : public DrawTarget {
 public:
  void Copy(const HostImage& source, const HostImage&, const RECT& sourceRect, const RECT&) override {
    events.push_back({DrawEvent::Kind::Copy, source.name, sourceRect, {}});
  }
  void Draw(const HostImage& source, const HostImage&, const RECT& rect, const Quad& quad) override {
    events.push_back({DrawEvent::Kind::Draw, source.name, rect, quad});
  }

  std::vector<DrawEvent> events;
};

// One event as a JSON line: {"copy":"A"} or
// {"rect":[l,t,r,b],"quad":[[v,h],[v,h],[v,h],[v,h]]}.
std::string TraceLine(const DrawEvent& event);
