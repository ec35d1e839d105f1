// The module touches only the record fields it owns: every host record is
// guarded and watched while requests run.
#include <gtest/gtest.h>

#include <random>

#include "test_support.h"

namespace {

// Half-open: begin belongs to the range and end does not, so {0, 18} covers bytes 0 to 17.
struct Range {
  uint32_t begin, end;
};

// Records every access to one block and checks it against what may be read.
class BlockWatch {
 public:
  BlockWatch(FarPtr block, std::string name, std::vector<Range> readable)
      : selector_(SelectorOf(block)), name_(std::move(name)), readable_(std::move(readable)) {
    // The callback holds this, so the object must stay at one address while the watch is set. That
    // is why the render test keeps its watches behind unique_ptr in a growing vector.
    WatchSelector(selector_, [this](uint16_t offset, uint32_t n, FarAccessKind kind) {
      // Any write counts as a violation, even inside a readable range.
      if (kind == FarAccessKind::Write) {
        writes.push_back(offset);
        return;
      }
      bool inside = false;
      // The whole access must fit in one range. With {0, 18}, a 4-byte read at 16 ends at 20 and
      // is reported, although it starts inside.
      for (const Range& r : readable_) inside = inside || (offset >= r.begin && offset + n <= r.end);
      if (!inside) badReads.push_back(offset);
    });
  }
  // Replaces the callback with an empty one, so that none is left pointing at a destroyed object.
  ~BlockWatch() { WatchSelector(selector_, {}); }

  void Check() const {
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(writes.empty()) << name_ << ": written at byte " << writes.front();
    EXPECT_TRUE(badReads.empty()) << name_ << ": host-owned byte read at " << badReads.front();
  }

  std::vector<uint32_t> writes, badReads;

 private:
  Selector selector_;
  std::string name_;
  std::vector<Range> readable_;
};

// Complements BlockWatch by looking at the bytes themselves: those outside the owned ranges must
// still hold the guard pattern. The assertion leaves only this helper, at the first wrong byte.
void ExpectGuardIntact(FarPtr block, uint32_t size, std::vector<Range> owned, const std::string& name) {
  for (uint32_t i = 0; i < size; ++i) {
    bool isOwned = false;
    for (const Range& r : owned) isOwned = isOwned || (i >= r.begin && i < r.end);
    if (!isOwned) {
      ASSERT_EQ(ReadFar<uint8_t>(FarAdd(block, i)), GuardByte(i)) << name << " byte " << i;
    }
  }
}

const std::vector<Range> kEffectFields = {{0, 18}, {42, 46}, {48, 50}};

TEST(RecordGuard, RenderRequestsReadOnlyTheirFieldsAndWriteNoRecord) {
  RecordingHost host;
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20261222);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 200; ++round) {
    EffectRequest request;
    request.total = pick(-5, 90);
    // About one round in ten has part 0, and the next line makes part equal total in about one of
    // five, so both ends of the effect come up often.
    request.part = pick(-5, 95) * (pick(0, 9) == 0 ? 0 : 1);
    if (pick(0, 4) == 0) request.part = request.total;
    request.flags = static_cast<uint16_t>(pick(0, 0xFFFF));
    if (pick(0, 2) != 0) {
      // Counts include zero and negatives. The rate is a multiple of 100, in half the cases
      // shifted by up to 99: 2 * 100 + 1 * -50 gives 150.
      request.settings = host.session.NewSettings(EffectSettings{static_cast<int16_t>(pick(-2, 9)),
                                                                 static_cast<int16_t>(pick(-2, 9)),
                                                                 static_cast<int16_t>(pick(-3, 3) * 100 + pick(0, 1) * pick(-99, 99))});
    }
    const Handle effect = host.session.BuildEffectRecord(request);
    const FarPtr record = HandleBlock(effect);
    // Watching starts once the records are built, so that filling them in is not counted against
    // the module.
    std::vector<std::unique_ptr<BlockWatch>> watches;
    watches.push_back(std::make_unique<BlockWatch>(record, "EffectRecord", kEffectFields));
    watches.push_back(std::make_unique<BlockWatch>(host.session.services(), "HostServiceRecord",
                                                   std::vector<Range>{{58, 62}}));
    for (uint16_t ref = 1; ref <= 3; ++ref) {
      watches.push_back(std::make_unique<BlockWatch>(host.session.FindImage(ref)->record, "ImageRecord",
                                                     std::vector<Range>{{4, 12}}));
    }
    if (request.settings != kNullFar) {
      watches.push_back(std::make_unique<BlockWatch>(HandleBlock(request.settings), "EffectSettings",
                                                     std::vector<Range>{{0, 6}}));
    }
    host.session.CallEffect(*host.module, 0, effect);
    for (const auto& w : watches) w->Check();
    // Ends the watches before the guard scans, which read bytes outside the readable ranges
    // themselves.
    watches.clear();
    ExpectGuardIntact(record, kEffectRecordSize, kEffectFields, "EffectRecord");
    ExpectGuardIntact(host.session.services(), kServiceRecordSize, {{58, 62}}, "HostServiceRecord");
    for (uint16_t ref = 1; ref <= 3; ++ref) {
      ExpectGuardIntact(host.session.FindImage(ref)->record, kImageRecordSize, {{4, 12}}, "ImageRecord");
    }
    // Also picks up assertions that failed inside the helper. Stopping here reports the inputs of
    // the first bad round only.
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round << ": part " << request.part << " total " << request.total << " flags "
                    << request.flags;
      return;
    }
  }
}

TEST(RecordGuard, SetupReadsOnlyTheMainWindowOfTheGlobals) {
  RecordingHost host;
  const Handle effect = host.session.BuildEffectRecord({});
  BlockWatch record(HandleBlock(effect), "EffectRecord", kEffectFields);
  BlockWatch globals(host.session.appGlobals(), "HostAppGlobals", {{9320, 9322}});
  host.session.CallEffect(*host.module, 1, effect);
  // Both watches last until the end of the test, so their results must be checked before the guard
  // scans below read the same blocks.
  record.Check();
  globals.Check();
  ExpectGuardIntact(HandleBlock(effect), kEffectRecordSize, kEffectFields, "EffectRecord");
  ExpectGuardIntact(host.session.appGlobals(), kAppGlobalsSize, {{9320, 9322}}, "HostAppGlobals");
}

}  // namespace
