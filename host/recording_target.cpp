#include "host/recording_target.h"

std::string TraceLine(const DrawEvent& event) {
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
