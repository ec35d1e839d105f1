// Footprint filters: the weights with which a pixel takes the 4 x 4 texels
// around its mapped centre, for each position of that centre within a
// texel. The weight of a texel is the share of the pixel's footprint (the
// parallelogram of the two source steps) that lies on the texel's square,
// so a filtered pixel is the area average of the source over the
// footprint, as if the pixel were supersampled without end.
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

using Key = FootprintKey;

void Build(const Key& key, FootprintTable& table) {
  const double e1u = key[0] / 256.0, e1v = key[1] / 256.0, e2u = key[2] / 256.0, e2v = key[3] / 256.0;
  const double area = std::fabs(e1u * e2v - e2u * e1v);
  bool firstRowEmpty[kPhases], lastRowEmpty[kPhases];  // for every horizontal phase, by vertical phase
  std::fill(firstRowEmpty, firstRowEmpty + kPhases, true);
  std::fill(lastRowEmpty, lastRowEmpty + kPhases, true);
  for (int pv = 0; pv < kPhases; ++pv) {
    for (int pu = 0; pu < kPhases; ++pu) {
      // The centre sits 1.5 + phase / kPhases texels from the first tap.
      const double cx = 1.5 + double(pu) / kPhases, cy = 1.5 + double(pv) / kPhases;
      const double corners[4][2] = {{cx - 0.5 * e1u - 0.5 * e2u, cy - 0.5 * e1v - 0.5 * e2v},
                                    {cx + 0.5 * e1u - 0.5 * e2u, cy + 0.5 * e1v - 0.5 * e2v},
                                    {cx + 0.5 * e1u + 0.5 * e2u, cy + 0.5 * e1v + 0.5 * e2v},
                                    {cx - 0.5 * e1u + 0.5 * e2u, cy - 0.5 * e1v + 0.5 * e2v}};
      double areas[16];
      CellAreas(corners, 4, 4, 4, areas);
      int16_t* w = table.weights[pv * kPhases + pu];
      int total = 0, largest = 0;
      for (int k = 0; k < 16; ++k) {
        const int value = static_cast<int>(std::floor(areas[k] / area * kWeightOne + 0.5));
        w[k] = static_cast<int16_t>(value);
        total += value;
        if (value > w[largest]) largest = k;
      }
      w[largest] = static_cast<int16_t>(w[largest] + kWeightOne - total);  // exact sum
      auto rowIsZero = [&](int r) { return w[4 * r] == 0 && w[4 * r + 1] == 0 && w[4 * r + 2] == 0 && w[4 * r + 3] == 0; };
      firstRowEmpty[pv] = firstRowEmpty[pv] && rowIsZero(0);
      lastRowEmpty[pv] = lastRowEmpty[pv] && rowIsZero(3);
      // The vector kernel's layout: per row, the pairs (k0, k1) four times,
      // then (k2, k3) four times.
      for (int r = 0; r < 4; ++r) {
        int16_t* lanes = table.lanes[pv * kPhases + pu][r];
        for (int c = 0; c < 4; ++c) {
          lanes[2 * c] = w[4 * r], lanes[2 * c + 1] = w[4 * r + 1];
          lanes[8 + 2 * c] = w[4 * r + 2], lanes[8 + 2 * c + 1] = w[4 * r + 3];
        }
      }
    }
  }
  // The footprint moves down with the vertical phase: its first row
  // empties at the high phases, its last at the low ones.
  int32_t lower = kPhases;
  while (lower > 0 && firstRowEmpty[lower - 1]) --lower;
  table.lowerFrom = lower;
  table.threeRows = std::all_of(lastRowEmpty, lastRowEmpty + lower, [](bool empty) { return empty; });
}

// The tables in use and the most recently used others, in static memory:
// a frame asks for new footprints as its tiles turn and grow, and finding
// room for them allocates nothing. A slot in use (users > 0) keeps its
// table; a new key takes the least recently used free slot of its set of
// kWays (by a hash of the key), else of the whole store. Lookups search the
// key's set first, so that the lock, which each thread takes once per
// footprint and frame, is held briefly.
constexpr int kWays = 4, kSets = 64, kSlots = kWays * kSets;

struct Slot {
  Key key{};
  uint64_t lastUse = 0;  // 0: never used
  int32_t users = 0;
  bool ready = false;  // the table is built
  FootprintTable table;
};

struct Store {
  std::mutex mutex;
  std::condition_variable built;
  uint64_t clock = 0;
  Slot slots[kSlots];
};

// Never destroyed, so that draws held past the end of main can still give
// their tables back.
Store& TheStore() {
  alignas(Store) static unsigned char memory[sizeof(Store)];
  static Store* store = new (memory) Store;
  return *store;
}

}  // namespace

FootprintRef::FootprintRef(FootprintRef&& other) noexcept
    : table_(other.table_), slot_(other.slot_), own_(std::move(other.own_)) {
  other.table_ = nullptr, other.slot_ = -1;
}

FootprintRef& FootprintRef::operator=(FootprintRef&& other) noexcept {
  if (this != &other) {
    Reset();
    table_ = other.table_, slot_ = other.slot_, own_ = std::move(other.own_);
    other.table_ = nullptr, other.slot_ = -1;
  }
  return *this;
}

FootprintRef::~FootprintRef() { Reset(); }

void FootprintRef::Reset() {
  if (slot_ >= 0) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    --store.slots[slot_].users;
  }
  own_.reset();
  table_ = nullptr, slot_ = -1;
}

FootprintKey FootprintKeyOf(double dudx, double dvdx, double dudy, double dvdy) {
  // Steps shorter than a texel are widened to one, so that a tile at its
  // own size or larger is filtered like bilinear; footprints wider than
  // three texels are narrowed to fit the 4 x 4 taps.
  double e[2][2] = {{dudx, dvdx}, {dudy, dvdy}};
  for (int i = 0; i < 2; ++i) {
    const double length = std::hypot(e[i][0], e[i][1]);
    if (!(length >= 1.0)) {
      if (length > 0.0) {
        e[i][0] /= length, e[i][1] /= length;
      } else {
        e[i][0] = i == 0 ? 1.0 : 0.0, e[i][1] = i == 0 ? 0.0 : 1.0;
      }
    }
  }
  const double ext = std::max(std::fabs(e[0][0]) + std::fabs(e[1][0]), std::fabs(e[0][1]) + std::fabs(e[1][1]));
  const double shrink = ext > 3.0 ? 3.0 / ext : 1.0;
  Key key;
  for (int i = 0; i < 4; ++i) key[i] = static_cast<int32_t>(std::floor(e[i / 2][i % 2] * shrink * 256.0 + 0.5));
  // Keep the quantised footprint inside the taps and off a line.
  for (int i = 0; i < 4; ++i) key[i] = std::clamp(key[i], -768, 768);
  if (int64_t{key[0]} * key[3] - int64_t{key[1]} * key[2] == 0) key = {256, 0, 0, 256};
  while (std::abs(key[0]) + std::abs(key[2]) > 768 || std::abs(key[1]) + std::abs(key[3]) > 768) {
    for (int32_t& k : key) k = k * 15 / 16;
  }
  return key;
}

FootprintRef Footprint(const FootprintKey& key) {
  FootprintRef ref;
  uint32_t hash = 0;
  for (int32_t k : key) hash = (hash ^ static_cast<uint32_t>(k)) * 0x9E3779B1u;
  const int first = static_cast<int>((hash >> 16) % kSets) * kWays;
  Store& store = TheStore();
  std::unique_lock<std::mutex> lock(store.mutex);
  auto take = [&](Slot& slot) {
    ++slot.users, slot.lastUse = ++store.clock;
    store.built.wait(lock, [&] { return slot.ready; });  // another thread may be building it
    ref.table_ = &slot.table, ref.slot_ = static_cast<int32_t>(&slot - store.slots);
  };
  // The key's own set, then (rarely: when the set was full) every slot.
  Slot* spare = nullptr;
  for (int i = first; i < first + kWays; ++i) {
    Slot& slot = store.slots[i];
    if (slot.lastUse != 0 && slot.key == key) {
      take(slot);
      return ref;
    }
    if (slot.users == 0 && (spare == nullptr || slot.lastUse < spare->lastUse)) spare = &slot;
  }
  Slot* anywhere = nullptr;
  for (Slot& slot : store.slots) {
    if (slot.lastUse != 0 && slot.key == key) {
      take(slot);
      return ref;
    }
    if (slot.users == 0 && (anywhere == nullptr || slot.lastUse < anywhere->lastUse)) anywhere = &slot;
  }
  if (spare == nullptr) spare = anywhere;
  if (spare == nullptr) {
    // Every slot is in use: this draw gets a table of its own.
    lock.unlock();
    ref.own_ = std::make_unique<FootprintTable>();
    Build(key, *ref.own_);
    ref.table_ = ref.own_.get();
    return ref;
  }
  spare->key = key, spare->users = 1, spare->ready = false, spare->lastUse = ++store.clock;
  ref.table_ = &spare->table, ref.slot_ = static_cast<int32_t>(spare - store.slots);
  // Built outside the lock, so that tiles of different footprints build
  // at once; those that want this one wait for it.
  lock.unlock();
  Build(key, spare->table);
  lock.lock();
  spare->ready = true;
  store.built.notify_all();
  return ref;
}

void FootprintHolds::Attach(TriangleMap& map) {
  for (int i = 0; i < size_; ++i) {
    if (keys_[i] == map.key) {
      map.filter = refs_[i].get();
      return;
    }
  }
  if (size_ == kCapacity) {
    map.held = Footprint(map.key);
    map.filter = map.held.get();
    return;
  }
  keys_[size_] = map.key, refs_[size_] = Footprint(map.key);
  map.filter = refs_[size_++].get();
}

void FootprintHolds::Clear() {
  for (int i = 0; i < size_; ++i) refs_[i].Reset();
  size_ = 0;
}

void AttachFilters(PreparedDraw& draw, FootprintHolds* holds) {
  if (draw.empty || draw.quality != Quality::kSmooth) return;
  for (TriangleMap& map : draw.maps) {
    if (!map.valid) continue;
    if (holds != nullptr) {
      holds->Attach(map);
    } else {
      map.held = Footprint(map.key);
      map.filter = map.held.get();
    }
  }
}

}  // namespace raster::detail
