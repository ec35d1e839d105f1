// A draw target that draws nothing and records every call: which image was
// copied, and each tile's rectangle and quad, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/draw_target.h"
#include "host/host_session.h"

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

// One render request on a recording host, as tarvo trace makes it: images
// A, B and the destination of width x height without pixels, the request's
// progress and flags, and a settings block holding settings when there are
// any (else the record has none). Returns the copy and the draws in order.
std::vector<DrawEvent> RecordRenderRequest(const Module& module, int16_t width, int16_t height, EffectRequest request,
                                           const std::optional<EffectSettings>& settings);
