// Render and setup requests through the loaded module's XEFFECT, on the
// recording host.
#include <gtest/gtest.h>

#include "plugin/module.h"
#include "render/place_tile.h"
#include "test_support.h"

namespace {

constexpr int32_t P = 65536;

struct Frame {
  std::vector<DrawEvent> events;
  std::string copied;  // which image the one copy came from
  std::vector<DrawEvent> draws;
};

Frame RenderOn(RecordingHost& host, int32_t part, int32_t total, std::optional<EffectSettings> settings = {},
               uint16_t flags = 0) {
  Frame f;
  f.events = host.Render(part, total, settings, flags);
  EXPECT_EQ(host.result, 0);
  EXPECT_FALSE(f.events.empty());
  EXPECT_EQ(f.events.front().kind, DrawEvent::Kind::Copy);  // the copy comes first
  if (!f.events.empty()) f.copied = f.events.front().source;
  f.draws = Draws(f.events);
  EXPECT_EQ(f.draws.size() + 1, f.events.size());  // exactly one copy
  return f;
}

std::vector<RECT> Rects(const Frame& f) {
  std::vector<RECT> rects;
  for (const DrawEvent& e : f.draws) rects.push_back(e.rect);
  return rects;
}

TEST(RenderRequest, FirstAndLastFramesAreCopies) {
  RecordingHost host;
  struct Case {
    int32_t part, total;
    int16_t rate;
    const char* copied;
    size_t tiles;
  };
  const Case cases[] = {
      {0, 60, 100, "A", 0},  {0, 60, 37, "A", 0},    {60, 60, 100, "B", 0},
      {60, 60, -100, "B", 0}, {0, 0, 100, "B", 0},   // the last-frame test comes first
      {60, 60, 50, "A", 12}, {60, 60, 200, "A", 12}, {60, 60, 0, "A", 12},
      {-5, -5, 100, "B", 0}, {30, 60, 100, "A", 12},
  };
  for (const Case& c : cases) {
    const Frame f = RenderOn(host, c.part, c.total, EffectSettings{4, 3, c.rate});
    EXPECT_EQ(f.copied, c.copied) << c.part << "/" << c.total << " rate " << c.rate;
    EXPECT_EQ(f.draws.size(), c.tiles) << c.part << "/" << c.total << " rate " << c.rate;
  }
}

TEST(RenderRequest, NoSettingsMeansFourByThreeAtRateOneHundred) {
  RecordingHost host;
  const Frame none = RenderOn(host, 30, 60);
  const Frame defaults = RenderOn(host, 30, 60, EffectSettings{4, 3, 100});
  ASSERT_EQ(none.draws.size(), 12u);
  for (size_t i = 0; i < none.draws.size(); ++i) EXPECT_EQ(none.draws[i].quad, defaults.draws[i].quad) << i;
  // Without a block, rate 100 also makes the last frame a copy of B.
  EXPECT_EQ(RenderOn(host, 7, 7).copied, "B");
}

TEST(RenderRequest, LastFrameAtRateFiftyPutsEveryTileHomeTurnedHalfATurn) {
  RecordingHost host;
  const Frame f = RenderOn(host, 60, 60, EffectSettings{4, 3, 50});
  ASSERT_EQ(f.draws.size(), 12u);
  for (const DrawEvent& e : f.draws) {
    // Corner 0 (the tile's top-left) is now within a few units of the
    // bottom-right of its home rectangle, and so on round the quad.
    const RECT& r = e.rect;
    const FixedPoint home[4] = {{r.bottom * P, r.right * P}, {r.bottom * P, r.left * P}, {r.top * P, r.left * P},
                                {r.top * P, r.right * P}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(e.quad.corner[i].v, home[i].v, 8) << r.left << "," << r.top << " corner " << i;
      EXPECT_NEAR(e.quad.corner[i].h, home[i].h, 8) << r.left << "," << r.top << " corner " << i;
    }
  }
}

TEST(RenderRequest, FlagWordSetsTheAxisDoubling) {
  RecordingHost host({0, 0, 640, 240});
  auto quads = [&](uint16_t flags) {
    std::vector<Quad> q;
    for (const DrawEvent& e : RenderOn(host, 45, 60, EffectSettings{4, 3, -100}, flags).draws) q.push_back(e.quad);
    return q;
  };
  auto placed = [](RECT r, uint8_t doubleH, uint8_t doubleV) {
    Quad q = QuadOf(r);
    PlaceTile(&q, {120 * P, 320 * P}, (45.0 / 60.0) * 6.2831852, -100, 45, 60, doubleH, doubleV);
    return q;
  };
  const RECT first{0, 0, 160, 80};
  struct Case {
    uint16_t flags;
    uint8_t doubleH, doubleV;
  };
  const Case cases[] = {{0x0000, 0, 0}, {0x0400, 1, 0}, {0x0100, 0, 1}, {0x0200, 0, 1}, {0x0800, 0, 1},
                        {0x0C00, 0, 0}, {0x0500, 0, 0}, {0xF0FF, 0, 0}, {0x00FF, 0, 0}, {0x0B00, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(quads(c.flags).front(), placed(first, c.doubleH, c.doubleV)) << std::hex << c.flags;
  }
  // The doubled vertical axis of the worked example.
  EXPECT_EQ(quads(0x0100).front(),
            (Quad{{{15728640, 9175044}, {11796481, 9175043}, {11796480, 17039362}, {15728639, 17039363}}}));
}

TEST(TileGrid, RectanglesInColumnOrder) {
  RecordingHost host;
  const Frame f = RenderOn(host, 30, 60);
  const std::vector<RECT> expected = {{0, 0, 80, 80},     {0, 80, 80, 160},     {0, 160, 80, 240},
                                      {80, 0, 160, 80},   {80, 80, 160, 160},   {80, 160, 160, 240},
                                      {160, 0, 240, 80},  {160, 80, 240, 160},  {160, 160, 240, 240},
                                      {240, 0, 320, 80},  {240, 80, 320, 160},  {240, 160, 320, 240}};
  EXPECT_EQ(Rects(f), expected);
  // Each tile is its rectangle's quad placed about the centre (v 120, h 160)
  // with the spiral angle 3.1415926 and part 30 of 60.
  for (const DrawEvent& e : f.draws) {
    const RECT& r = e.rect;
    Quad q = QuadOf(r);
    PlaceTile(&q, {120 * P, 160 * P}, 3.1415926, 100, 30, 60, 0, 0);
    EXPECT_EQ(e.quad, q) << r.left << "," << r.top;
  }
}

TEST(TileGrid, EdgesSpreadTheRemainderAndAcceptAnyCount) {
  struct Case {
    RECT bounds;
    int16_t columns, rows;
    std::vector<RECT> first;  // the leading rectangles, in drawing order
    size_t tiles;
  };
  const Case cases[] = {
      {{0, 0, 100, 7}, 3, 3, {{0, 0, 33, 2}, {0, 2, 33, 4}, {0, 4, 33, 7}, {33, 0, 66, 2}}, 9},
      {{0, 0, 100, 7}, 3, 1, {{0, 0, 33, 7}, {33, 0, 66, 7}, {66, 0, 100, 7}}, 3},
      {{0, 0, 2, 10}, 4, 1, {{0, 0, 0, 10}, {0, 0, 1, 10}, {1, 0, 1, 10}, {1, 0, 2, 10}}, 4},
      {{0, 0, 320, 240}, 1, 1, {{0, 0, 320, 240}}, 1},
      {{10, 20, 330, 260}, 4, 3, {{0, 0, 80, 80}, {0, 80, 80, 160}}, 12},  // bounds' origin not added
      {{0, 0, 320, 240}, 40, 1, {{0, 0, 8, 240}, {8, 0, 16, 240}}, 40},
      {{0, 0, 320, 240}, 0, 3, {}, 0},
      {{0, 0, 320, 240}, -2, 3, {}, 0},
      {{0, 0, 320, 240}, 4, 0, {}, 0},
      {{0, 0, 320, 240}, 4, -1, {}, 0},
  };
  for (const Case& c : cases) {
    RecordingHost host(c.bounds);
    const Frame f = RenderOn(host, 30, 60, EffectSettings{c.columns, c.rows, 100});
    EXPECT_EQ(f.copied, "A");
    const std::vector<RECT> rects = Rects(f);
    ASSERT_EQ(rects.size(), c.tiles) << c.columns << "x" << c.rows;
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(rects[i], c.first[i]) << c.columns << "x" << c.rows << " #" << i;
  }
}

TEST(TileGrid, CentreDropsTheOddHalfPixel) {
  // One tile at a progress just above 0 is a point next to the frame centre,
  // which is (v 120, h 160) for 321 x 241 as for 320 x 240.
  for (RECT bounds : {RECT{0, 0, 321, 241}, RECT{0, 0, 320, 240}}) {
    RecordingHost host(bounds);
    const Frame f = RenderOn(host, 0, 1, EffectSettings{1, 1, 37});
    EXPECT_TRUE(f.draws.empty());  // part 0: a copy of A
    const Frame g = RenderOn(host, 1, 1 << 30, EffectSettings{1, 1, 37});
    ASSERT_EQ(g.draws.size(), 1u);
    // Shrunk to almost nothing about a centroid that sits almost on the
    // frame centre (v 120, h 160) for both sizes.
    for (const FixedPoint& p : g.draws[0].quad.corner) {
      EXPECT_NEAR(p.v, 120 * P, 2) << bounds.right;
      EXPECT_NEAR(p.h, 160 * P, 2) << bounds.right;
    }
  }
}

TEST(TileGrid, ReadsPartAndTotalFromTheRecordForEveryTile) {
  // A host that moves the progress while the frame is drawn: the spiral
  // angle was taken once, but every later tile sees the new part.
  struct Moving : RecordingTarget {
    Handle effect = kNullFar;
    void Draw(const HostImage& s, const HostImage& d, const RECT& r, const Quad& q) override {
      RecordingTarget::Draw(s, d, r, q);
      WriteFar<int32_t>(FarAdd(HandleBlock(effect), offsetof(EffectRecord, part)), 45);
    }
  } target;
  HostSession session(target);
  for (uint16_t ref = 1; ref <= 3; ++ref) session.AddImage(ref, "I", {0, 0, 320, 240}, false);
  EffectRequest request;
  request.part = 30;
  request.total = 60;
  target.effect = session.BuildEffectRecord(request);
  session.CallEffect(*LoadTarvo(), 0, target.effect);
  ASSERT_EQ(Draws(target.events).size(), 12u);
  const RECT r = Draws(target.events)[1].rect;
  Quad q = QuadOf(r);
  PlaceTile(&q, {120 * P, 160 * P}, 3.1415926, 100, 45, 60, 0, 0);
  EXPECT_EQ(Draws(target.events)[1].quad, q);
}

TEST(RenderRequest, ResolvesTheThreeImagesInOrderBeforeDrawing) {
  RecordingHost host;
  host.session.logServices = true;
  host.Render(30, 60);
  EXPECT_EQ(host.session.serviceLog, (std::vector<std::string>{"HostGetImage(1)", "HostGetImage(2)", "HostGetImage(3)",
                                                                "HostCopyImage(A, D)"}));
}

TEST(Dispatch, OtherSelectorsDoNothingAndAnswerZero) {
  RecordingHost host;
  host.session.logServices = true;
  EffectRequest request;
  request.part = 30;
  request.total = 60;
  for (int16_t selector : {2, 3, -1, 0x7FFF}) {
    EXPECT_EQ(host.session.RunEffect(*host.module, selector, request), 0) << selector;
  }
  EXPECT_TRUE(host.target.events.empty());
  EXPECT_TRUE(host.session.serviceLog.empty());
}

TEST(Dispatch, SetupAsksTheHostForTheDialogOwnedByTheActivePopup) {
  RecordingHost host;
  host.session.logServices = true;
  const HWND popup = CreateWindowRecord(host.session.mainWindow());
  ActivateWindow(popup);
  std::optional<DialogRequest> asked;
  host.session.runDialog = [&](const DialogRequest& r) {
    asked = r;
    return int16_t{1};
  };
  const Handle effect = host.session.BuildEffectRecord({});
  EXPECT_EQ(host.session.CallEffect(*host.module, 1, effect), 1);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->templateId, 1000);
  EXPECT_EQ(asked->owner, popup);
  EXPECT_EQ(asked->param, effect);
  EXPECT_EQ(asked->instance, host.module->instance());
  EXPECT_EQ(host.session.serviceLog, (std::vector<std::string>{"HostGetAppGlobals()", "HostDialogBox(1000)"}));
  // The end code is passed on unchanged.
  host.session.runDialog = [](const DialogRequest&) { return int16_t{0}; };
  EXPECT_EQ(host.session.CallEffect(*host.module, 1, effect), 0);
  // The record's settings stay null: nothing was confirmed.
  EXPECT_EQ(ReadFar<Handle>(HandleBlock(effect)), kNullFar);
  DestroyWindowRecord(popup);
}

TEST(OutsideTheContract, TotalZeroOnAMiddleFrameShowsImageA) {
  RecordingHost host;
  const Frame f = RenderOn(host, 7, 0);
  EXPECT_EQ(f.copied, "A");
  ASSERT_EQ(f.draws.size(), 12u);  // the calls are still made, each tile a point
  for (const DrawEvent& e : f.draws) {
    for (const FixedPoint& p : e.quad.corner) EXPECT_EQ(p, (FixedPoint{120 * P, 160 * P}));
  }
}

TEST(OutsideTheContract, AnyBoundsTheSixteenBitRecordAllows) {
  // Widths and heights are 16-bit differences, so extreme bounds wrap to
  // negative sizes; every one renders without fault, with defined results.
  const RECT cases[] = {{-32768, -32768, 32767, 32767}, {32767, 32767, -32768, -32768}, {0, 0, -1, -1},
                        {0, 0, 32767, 32767},           {-32768, 0, 0, 1},              {100, 100, 100, 100},
                        {0, 0, 8191, 8191},             {-8192, -8192, 8191, 8191}};
  for (const RECT& bounds : cases) {
    RecordingHost host(bounds);
    for (auto [part, total] : {std::pair{30, 60}, {60, 60}, {INT32_MAX, 1}, {INT32_MIN, 3}}) {
      const Frame f = RenderOn(host, part, total, EffectSettings{32, 32, 500});
      EXPECT_EQ(f.draws.size(), 32u * 32u);
      const int32_t width = static_cast<int16_t>(static_cast<uint16_t>(bounds.right - bounds.left));
      const RECT& last = f.draws.back().rect;
      EXPECT_EQ(last.right, width) << bounds.left << "," << bounds.top << "," << bounds.right << "," << bounds.bottom;
    }
  }
}

}  // namespace
