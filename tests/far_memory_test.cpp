// Far memory, proc values and far locals: every bad access is a clear fault.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/far_memory.h"
#include "platform/proc_value.h"
#include "platform/stack_segment.h"
#include "platform/win16.h"
#include "test_support.h"

namespace {

// The fault message of f(), or "" when it does not fault.
template <typename F>
std::string FaultOf(F f) {
  // Only Fault is caught here. Any other exception passes through to Googletest, which fails the
  // test, so an empty result really means that f() returned normally.
  try {
    f();
  } catch (const Fault& e) {
    return e.what();
  }
  return "";
}

TEST(FarMemory, ReadsAndWritesWithinABlock) {
  const Selector s = AllocSelector(16);
  EXPECT_EQ(ReadFar<uint32_t>(MakeFarPtr(s, 12)), 0u);  // zero-filled
  WriteFar<uint32_t>(MakeFarPtr(s, 12), 0x11223344);
  // The value is stored little-endian: offsets 12 to 15 hold 44 33 22 11, so the 16-bit read at 14
  // gets the upper half.
  EXPECT_EQ(ReadFar<uint16_t>(MakeFarPtr(s, 14)), 0x1122);
  EXPECT_EQ(SelectorSize(s), 16u);
  FreeSelector(s);
}

TEST(FarMemory, BadPointersFaultNamingSelectorAndOffset) {
  const Selector s = AllocSelector(16);
  // The selector is known only at run time, so the expected messages are built around it in the
  // four-digit, upper-case form that faults use.
  const std::string hex = [&] {
    char t[8];
    std::snprintf(t, sizeof t, "0x%04X", s);
    return std::string(t);
  }();
  // Four bytes from offset 13 would need offsets 13 to 16, but the last one is 15. The length of
  // the access counts, not just its start.
  EXPECT_EQ(FaultOf([&] { ReadFar<uint32_t>(MakeFarPtr(s, 13)); }),
            "protection fault: read of 4 bytes at " + hex + ":0x000D runs past the end of the 16-byte block");
  EXPECT_EQ(FaultOf([&] { WriteFar<uint8_t>(MakeFarPtr(s, 16), 1); }),
            "protection fault: write of 1 bytes at " + hex + ":0x0010 runs past the end of the 16-byte block");
  EXPECT_EQ(FaultOf([] { ReadFar<uint32_t>(kNullFar); }),
            "protection fault: read of 4 bytes at 0x0000:0x0000, selector 0x0000 is not allocated");
  FreeSelector(s);
  // A freed selector is gone.
  EXPECT_NE(FaultOf([&] { ReadFar<uint8_t>(MakeFarPtr(s, 0)); }).find("is not allocated"), std::string::npos);
  // Selectors that could never be valid.
  EXPECT_NE(FaultOf([] { ReadFar<uint8_t>(0x12340000); }), "");
  EXPECT_NE(FaultOf([] { FreeSelector(0x0008); }), "");
  // A block may have 1 to 0x10000 bytes. These two sizes lie just outside each end.
  EXPECT_NE(FaultOf([] { AllocSelector(0); }), "");
  EXPECT_NE(FaultOf([] { AllocSelector(0x10001); }), "");
}

TEST(FarMemory, AFullSixtyFourKilobyteBlockReachesEveryOffset) {
  const Selector s = AllocSelector(0x10000);
  WriteFar<uint8_t>(MakeFarPtr(s, 0xFFFF), 7);
  EXPECT_EQ(ReadFar<uint8_t>(MakeFarPtr(s, 0xFFFF)), 7);
  // The second byte would lie at 0x10000. An access that crosses the end faults instead of
  // continuing at offset 0, unlike the pointer arithmetic below.
  EXPECT_NE(FaultOf([&] { ReadFar<uint16_t>(MakeFarPtr(s, 0xFFFF)); }), "");
  // Offsets wrap within the segment, as far pointer arithmetic did.
  EXPECT_EQ(FarAdd(MakeFarPtr(s, 0xFFFF), 2), MakeFarPtr(s, 1));
  FreeSelector(s);
}

TEST(FarMemory, AliasesSeeTheOwnersMemory) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The selector refers to the array itself, not to a copy, so it has to be freed before the array
  // goes out of scope.
  const Selector s = AliasSelector(bytes, sizeof bytes);
  EXPECT_EQ(ReadFar<uint16_t>(MakeFarPtr(s, 6)), 0x0807);
  WriteFar<uint8_t>(MakeFarPtr(s, 0), 9);
  EXPECT_EQ(bytes[0], 9);
  FreeSelector(s);
}

TEST(FarMemory, WatchesSeeEveryAccess) {
  const Selector s = AllocSelector(64);
  std::vector<std::string> seen;
  // The callback holds a reference to seen, so the watch must be taken off while seen still
  // exists.
  WatchSelector(s, [&](uint16_t offset, uint32_t n, FarAccessKind kind) {
    seen.push_back((kind == FarAccessKind::Read ? "r" : "w") + std::to_string(offset) + "+" + std::to_string(n));
  });
  WriteFar<uint16_t>(MakeFarPtr(s, 10), 1);
  ReadFar<uint32_t>(MakeFarPtr(s, 40));
  // An empty function removes the watch. The read at offset 0 that follows therefore leaves no
  // third entry.
  WatchSelector(s, {});
  ReadFar<uint32_t>(MakeFarPtr(s, 0));
  EXPECT_EQ(seen, (std::vector<std::string>{"w10+2", "r40+4"}));
  FreeSelector(s);
}

TEST(FarMemory, ManyThreadsAllocateAndUseBlocksAtOnce) {
  TARVO_SKIP_WITHOUT_THREADS();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        const Selector s = AllocSelector(64);
        // Since i stays below 500, t * 1000 + i is unique to one thread and round. If two threads
        // were given the same block, one could read back the other's number.
        WriteFar<int32_t>(MakeFarPtr(s, 8), t * 1000 + i);
        if (ReadFar<int32_t>(MakeFarPtr(s, 8)) != t * 1000 + i) ++wrong;
        FreeSelector(s);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

int16_t Twice(int16_t x) { return static_cast<int16_t>(2 * x); }
int16_t Thrice(int16_t x) { return static_cast<int16_t>(3 * x); }

TEST(ProcValues, ResolveOnlyToTheRegisteredFunctionOfTheRightType) {
  const ProcValue twice = MakeProcValue(Twice);
  EXPECT_EQ(MakeProcValue(Twice), twice);
  EXPECT_NE(MakeProcValue(Thrice), twice);
  // Thrice would give 63 here, so 42 shows that the value leads to the right function.
  EXPECT_EQ(ResolveProcValue<int16_t(int16_t)>(twice)(21), 42);
  // The type is checked when the value is resolved, before anything is called.
  EXPECT_NE(FaultOf([&] { ResolveProcValue<int32_t(int32_t)>(twice); }).find("wrong function type"),
            std::string::npos);
  // Thrice is registered by now as well, so this also relies on its value not being twice + 1.
  EXPECT_NE(FaultOf([&] { ResolveProcValue<int16_t(int16_t)>(twice + 1); }).find("not a proc value"),
            std::string::npos);
  EXPECT_NE(FaultOf([] { ResolveProcValue<int16_t(int16_t)>(0); }), "");
}

TEST(FarLocals, LiveOnTheThreadsStackSegment) {
  TARVO_SKIP_WITHOUT_THREADS();
  FarLocal<RECT> a;
  SetRect(a.far(), 1, 2, 3, 4);
  EXPECT_EQ(a->right, 3);
  EXPECT_EQ(SelectorOf(a.far()), CurrentStackSegment());
  {
    FarLocal<RECT> b;
    // Far locals are stacked upwards without a gap: b starts exactly one RECT after a.
    EXPECT_EQ(OffsetOf(b.far()), OffsetOf(a.far()) + sizeof(RECT));
    EXPECT_EQ(b->left, 0);  // zeroed
  }
  FarLocal<RECT> c;  // reuses b's place
  EXPECT_EQ(OffsetOf(c.far()), OffsetOf(a.far()) + sizeof(RECT));
  Selector other = 0;
  // The join comes before other is read, so a plain variable is enough to carry the result out of
  // the thread.
  std::thread([&] { other = CurrentStackSegment(); }).join();
  EXPECT_NE(other, CurrentStackSegment());
}

TEST(Windows, LastActivePopupIsTheOwnersNewestActivePopup) {
  const HWND main = CreateWindowRecord(0);
  EXPECT_EQ(GetLastActivePopup(main), main);
  const HWND first = CreateWindowRecord(main), second = CreateWindowRecord(main);
  // Activation runs against creation order: second is the newer window but first is activated
  // last, so the check below tells the two rules apart.
  ActivateWindow(second);
  ActivateWindow(first);
  EXPECT_EQ(GetLastActivePopup(main), first);
  DestroyWindowRecord(first);
  // second is still alive and was active earlier, yet the owner is returned: the lookup does not
  // fall back to an older popup.
  EXPECT_EQ(GetLastActivePopup(main), main);  // the popup is gone
  DestroyWindowRecord(second);
  DestroyWindowRecord(main);
}

TEST(Segments, UnlockSegmentMinusOneUnlocksTheCurrentDataSegment) {
  const Selector ds = AllocSelector(32);
  LockSelector(ds);
  SetCurrentDataSegment(ds);
  UnlockSegment(0xFFFF);
  // With no current data segment set, 0xFFFF has nothing to refer to, which is what makes the last
  // UnlockSegment call fault.
  SetCurrentDataSegment(0);
  EXPECT_EQ(SelectorLockCount(ds), 0);
  UnlockSegment(ds);  // never below zero
  EXPECT_EQ(SelectorLockCount(ds), 0);
  EXPECT_NE(FaultOf([] { UnlockSegment(0xFFFF); }), "");
  FreeSelector(ds);
}

}  // namespace
