// Helpers shared by the tests: loading the built module and running render
// requests on a recording host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_session.h"
#include "host/recording_target.h"
#include "platform/module_loader.h"

// Tests that start threads of their own are skipped where the program can
// start none (WebAssembly built without -pthread).
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define TARVO_SKIP_WITHOUT_THREADS() GTEST_SKIP() << "this build cannot start threads"
#else
#define TARVO_SKIP_WITHOUT_THREADS() static_cast<void>(0)
#endif

inline std::shared_ptr<Module> LoadTarvo() { return Module::Load(TARVO_MODULE_PATH); }

// A scratch file name of this test process: test runs of several builds
// (or several checkouts) at once share the temporary folder.
inline std::string ScratchPath(const std::string& name) {
  return ::testing::TempDir() + "tarvo-" + std::to_string(getpid()) + "-" + name;
}

// A recording host with images A (1), B (2) and D (3) of the given bounds.
struct RecordingHost {
  explicit RecordingHost(RECT bounds = {0, 0, 320, 240}) : session(target) {
    session.AddImage(1, "A", bounds, false);
    session.AddImage(2, "B", bounds, false);
    session.AddImage(3, "D", bounds, false);
  }

  // Renders one frame; returns the events.
  std::vector<DrawEvent> Render(int32_t part, int32_t total, std::optional<EffectSettings> settings = std::nullopt,
                                uint16_t flags = 0) {
    EffectRequest request;
    request.part = part;
    request.total = total;
    request.flags = flags;
    if (settings) request.settings = session.NewSettings(*settings);
    target.events.clear();
    result = session.RunEffect(*module, 0, request);
    return target.events;
  }

  std::shared_ptr<Module> module = LoadTarvo();
  RecordingTarget target;
  HostSession session;
  int16_t result = -1;
};

// The quad of a tile rectangle, as the grid builds it: corners top-left,
// top-right, bottom-right, bottom-left, each pixel value times 65536.
inline Quad QuadOf(const RECT& r) {
  const int32_t P = 65536;
  return Quad{{{r.top * P, r.left * P}, {r.top * P, r.right * P}, {r.bottom * P, r.right * P}, {r.bottom * P, r.left * P}}};
}

inline std::vector<DrawEvent> Draws(const std::vector<DrawEvent>& events) {
  std::vector<DrawEvent> draws;
  for (const DrawEvent& e : events) {
    if (e.kind == DrawEvent::Kind::Draw) draws.push_back(e);
  }
  return draws;
}

inline bool operator==(const FixedPoint& a, const FixedPoint& b) { return a.v == b.v && a.h == b.h; }
inline bool operator==(const Quad& a, const Quad& b) {
  for (int i = 0; i < 4; ++i) {
    if (!(a.corner[i] == b.corner[i])) return false;
  }
  return true;
}
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
