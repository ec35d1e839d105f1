/*
 * Runs one render request against a target that only records, and writes a recorded event as a
 * line of JSON.
 */
#include "host/recording_target.h"

std::string TraceLine(const DrawEvent& event) {
  // The name is inserted without escaping, so it must hold no quotes or backslashes.
  if (event.kind == DrawEvent::Kind::Copy) return "{\"copy\":\"" + event.source + "\"}";
  const RECT& r = event.rect;
  std::string line = "{\"rect\":[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                     std::to_string(r.right) + "," + std::to_string(r.bottom) + "],\"quad\":[";
  for (int i = 0; i < 4; ++i) {
    const FixedPoint& p = event.quad.corner[i];
    line += (i ? ",[" : "[") + std::to_string(p.v) + "," + std::to_string(p.h) + "]";
  }
  return line + "]}";
}

std::vector<DrawEvent> RecordRenderRequest(const Module& module, int16_t width, int16_t height, EffectRequest request,
                                           const std::optional<EffectSettings>& settings) {
  // Declared before the session, which keeps a reference to it, so it is destroyed after the
  // session.
  RecordingTarget target;
  HostSession session(target);
  const RECT bounds{0, 0, width, height};
  session.AddImage(request.sourceA, "A", bounds, false);
  session.AddImage(request.sourceB, "B", bounds, false);
  session.AddImage(request.destination, "D", bounds, false);
  request.settings = settings ? session.NewSettings(*settings) : kNullFar;
  session.RunEffect(module, SEL_RENDER, request);
  // events is a member of a local object, so without the move it would be copied.
  return std::move(target.events);
}
