// What the benchmark and the quality tool draw: one render request of the
// effect (frame size, grid, rate, progress), the tiles the module draws for
// it, generated images, and a small pool of threads for banded peers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/draw_target.h"
#include "platform/module_loader.h"
#include "raster/image.h"

namespace bench {

struct Workload {
  int32_t width, height;
  int16_t columns, rows, rate;
  int32_t part, total;

  // e.g. "1920x1080/4x3/rate100/54of60"
  std::string Name() const;
};

// Frame sizes, grids, rates and frames measured: every combination, in a
// fixed order, frame sizes outermost.
struct WorkloadGrid {
  std::vector<std::pair<int32_t, int32_t>> sizes{{1920, 1080}, {3840, 2160}};
  std::vector<std::pair<int16_t, int16_t>> grids{{4, 3}, {32, 32}};
  std::vector<int16_t> rates{100, 130};
  std::vector<int32_t> parts{18, 36, 54};
  int32_t total = 60;
  std::vector<Workload> All() const;
};

// One draw call: the rectangle of B and the quad it goes to, corners in
// 16.16 fixed point with x first (corner k is the rectangle's top-left,
// top-right, bottom-right, bottom-left for k = 0..3).
struct Tile {
  int32_t left, top, right, bottom;
  int32_t x[4], y[4];
};

// The module beside this program (or the file given).
std::shared_ptr<Module> LoadModule(const std::string& path = {});

// Runs the request on a recording host and returns the tiles in the order
// drawn. The frame must be drawn over A: a copy of A, then any tiles (none
// on the first frame); std::runtime_error otherwise.
std::vector<Tile> RecordTiles(const Module& module, const Workload& w);

// Generated images, opaque RGBA.
enum class Texture {
  kBackground,  // image A: a soft diagonal gradient
  kFine,        // image B, finely textured: near-Nyquist stripes, checks, noise
  kPhoto,       // image B, smooth like a photograph: soft blobs and gradients
};
raster::Image MakeImage(Texture texture, int32_t width, int32_t height);
// The same pictures at 16 bits a channel, their gradients without the
// 8-bit steps.
raster::Image16 MakeImage16(Texture texture, int32_t width, int32_t height);
const char* TextureName(Texture texture);

// Rows [top, bottom) of a frame.
struct Band {
  int32_t top, bottom;
};
// The frame's rows cut into count bands of nearly equal height.
std::vector<Band> SplitRows(int32_t height, int count);

// A fixed set of worker threads. Run hands out the indices of one job to
// whichever threads come first, the caller among them, so a thread the
// system has put aside does not hold up the others. Workers spin for a
// moment before they sleep, so back-to-back jobs do not pay for waking them.
class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs job(i) once for each i in [0, count); returns when all are done.
  void Run(int count, const std::function<void(int)>& job);

 private:
  void Work();
  // Runs indices of the job of generation until none are left.
  void Drain(uint32_t generation, int count, const std::function<void(int)>& job);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The job of the current generation; read under mutex_.
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  bool stop_ = false;
  std::atomic<uint32_t> generation_{0};
  // The generation in the high half, the next index in the low half, so a
  // thread late from an earlier job can never take an index of this one.
  std::atomic<uint64_t> next_{0};
  std::atomic<int> done_{0};
};

// Other work beside a benchmark, as a loaded machine has: threads that
// spin on arithmetic (no memory traffic) until destroyed. Pinned, thread k
// runs on the k-th CPU of the process's affinity mask (wrapping around);
// otherwise the scheduler places them.
class BusyThreads {
 public:
  BusyThreads(int count, bool pinned);
  ~BusyThreads();
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

  // The CPU each thread is pinned to, -1 for none.
  const std::vector<int>& cpus() const { return cpus_; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<int> cpus_;
  std::vector<std::thread> threads_;
};

}  // namespace bench
