/*
 * Supplies the inputs and the threads that benchmarks run on. A workload is turned into tiles by
 * running a module's effect against a recording target and keeping its draw events, while the
 * images are computed from pixel positions alone and so repeat exactly from run to run. The thread
 * pool hands out job indexes through one atomic word that also carries the job's generation, with
 * the mutex guarding the change from one job to the next. A separate set of threads just keeps
 * processors busy until it is destroyed.
 */
#include "bench/workload.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "host/host_session.h"
#include "host/recording_target.h"
#include "raster/cpu_relax.h"

namespace bench {

// Gives names such as 1920x1080/8x6/rate100/3of10.
std::string Workload::Name() const {
  return std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(columns) + "x" +
         std::to_string(rows) + "/rate" + std::to_string(rate) + "/" + std::to_string(part) + "of" +
         std::to_string(total);
}

// The full cross product, with parts varying fastest and sizes slowest; total is the same
// throughout.
std::vector<Workload> WorkloadGrid::All() const {
  std::vector<Workload> all;
  for (auto [width, height] : sizes)
    for (auto [columns, rows] : grids)
      for (int16_t rate : rates)
        for (int32_t part : parts) all.push_back({width, height, columns, rows, rate, part, total});
  return all;
}

// An empty path means the module lying in the same directory as the running executable.
std::shared_ptr<Module> LoadModule(const std::string& path) {
  if (!path.empty()) return Module::Load(path);
  std::string self(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0) return Module::Load(TARVO_MODULE_FILE);
  // readlink returns a length and adds no terminator, so the buffer is cut to it before the search
  // for the last slash.
  self.resize(static_cast<size_t>(n));
  return Module::Load(self.substr(0, self.rfind('/') + 1) + TARVO_MODULE_FILE);
}

// Tiles come back in drawing order, which matters where they overlap. Throws if the module refuses
// the request or the frame does not begin with a copy of A.
std::vector<Tile> RecordTiles(const Module& module, const Workload& w) {
  RecordingTarget target;
  HostSession session(target);
  // Sizes are narrowed to 16 bits, so width and height must each stay within 32767.
  const RECT bounds{0, 0, static_cast<int16_t>(w.width), static_cast<int16_t>(w.height)};
  EffectRequest request;
  session.AddImage(request.sourceA, "A", bounds, false);
  session.AddImage(request.sourceB, "B", bounds, false);
  session.AddImage(request.destination, "D", bounds, false);
  request.part = w.part;
  request.total = w.total;
  request.settings = session.NewSettings({w.columns, w.rows, w.rate});
  if (session.RunEffect(module, 0, request) != 0) throw std::runtime_error(w.Name() + ": the module refused the request");

  if (target.events.empty() || target.events[0].kind != DrawEvent::Kind::Copy || target.events[0].source != "A") {
    throw std::runtime_error(w.Name() + ": the frame is not drawn over a copy of A");
  }
  std::vector<Tile> tiles;
  for (const DrawEvent& e : target.events) {
    if (e.kind != DrawEvent::Kind::Draw) continue;
    Tile t{e.rect.left, e.rect.top, e.rect.right, e.rect.bottom, {}, {}};
    for (int k = 0; k < 4; ++k) {
      // Corners are copied unscaled; the reference renderer divides them by 65536 itself.
      t.x[k] = e.quad.corner[k].h;
      t.y[k] = e.quad.corner[k].v;
    }
    tiles.push_back(t);
  }
  return tiles;
}

namespace {

// A well-mixed 32-bit hash of a pixel position and a channel.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t c) {
  // The offset on y keeps position (0, 0) with channel 0 from hashing to 0, which the mixing steps
  // below would leave at 0.
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Clamps before narrowing, as -3 would otherwise wrap to 253.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void Fill(raster::Image& image, Texture texture) {
  const double w = image.width(), h = image.height();
  raster::ImageView view = image.view();
  for (int32_t y = 0; y < view.height; ++y) {
    for (int32_t x = 0; x < view.width; ++x) {
      uint8_t* p = view.At(x, y);
      // These run from 0 to just under 1, so patterns built on them stretch with the image, while
      // the fine texture uses x and y and keeps its pitch in pixels at any size.
      const double u = x / w, v = y / h;
      switch (texture) {
        case Texture::kBackground:
          p[0] = ToByte(20 + 60 * u);
          p[1] = ToByte(30 + 50 * v);
          p[2] = ToByte(90 + 80 * (1 - u) * v);
          break;
        case Texture::kFine:
          // Stripes a little over two pixels apart at an angle, one-pixel
          // checks, and noise: everything a sampler can alias.
          p[0] = ToByte(128 + 110 * std::sin(2.6 * x + 0.9 * y));
          p[1] = ((x ^ y) & 1) ? 225 : 30;
          p[2] = static_cast<uint8_t>(40 + Hash(x, y, 2) % 176);
          break;
        case Texture::kPhoto: {
          // A sky-like gradient, two soft blobs and a gentle ripple, with a
          // little grain, as in a photograph.
          const double b1 = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) / 0.02);
          const double b2 = std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.65) * (v - 0.65)) / 0.05);
          const double ripple = std::sin(9 * u + 4 * v) * std::cos(7 * v - 3 * u);
          // One value from -3 to 3 goes to all three channels, so the grain changes brightness
          // rather than hue.
          const double grain = static_cast<double>(Hash(x, y, 9) % 7) - 3;
          p[0] = ToByte(70 + 120 * b1 + 40 * v + 15 * ripple + grain);
          p[1] = ToByte(90 + 60 * b2 + 50 * (1 - v) + 20 * ripple + grain);
          p[2] = ToByte(160 - 90 * v + 50 * b2 - 30 * b1 + grain);
          break;
        }
      }
      p[3] = 255;
    }
  }
}

}  // namespace

raster::Image MakeImage(Texture texture, int32_t width, int32_t height) {
  raster::Image image(width, height);
  Fill(image, texture);
  return image;
}

const char* TextureName(Texture texture) {
  switch (texture) {
    case Texture::kBackground: return "background";
    case Texture::kFine: return "fine";
    case Texture::kPhoto: return "photo";
  }
  return "?";
}

// Each bottom is computed by the same formula as the next top, so the bands meet with no gap or
// overlap: 10 rows in 3 give 0-3, 3-6 and 6-10. A count above height gives some empty bands.
std::vector<Band> SplitRows(int32_t height, int count) {
  std::vector<Band> bands;
  for (int i = 0; i < count; ++i) {
    const int32_t top = static_cast<int32_t>(int64_t{height} * i / count);
    const int32_t bottom = static_cast<int32_t>(int64_t{height} * (i + 1) / count);
    bands.push_back({top, bottom});
  }
  return bands;
}

// Starts one thread fewer than asked, because the caller of Run works too; with 1 there are no
// workers.
ThreadPool::ThreadPool(int threads) {
  for (int i = 1; i < std::max(threads, 1); ++i) workers_.emplace_back([this] { Work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Workers wait for the generation to change, so stop_ alone would not wake them. Changing both
    // under the lock means a worker cannot miss it between its test and its sleep.
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Calls job once for each index from 0 to count - 1, in no fixed order, and returns when all calls
// have finished. The pool has one job slot, so calls to Run must not overlap.
void ThreadPool::Run(int count, const std::function<void(int)>& job) {
  if (count <= 0) return;
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    count_ = count;
    done_.store(0);
    generation = generation_.load() + 1;
    // The generation sits in the upper half and the next index in the lower, so generation 5
    // starts at 5 << 32. A worker still holding an older generation fails the comparison in Drain
    // and takes nothing.
    next_.store(uint64_t{generation} << 32);
    generation_.store(generation);
  }
  if (!workers_.empty()) wake_.notify_all();
  Drain(generation, count, job);
  // done_ counts finished calls, not indexes taken. Waiting for it keeps job alive while a worker
  // is still inside it.
  for (int spin = 0; done_.load() != count; ++spin) {
    if (spin < 4096) {
      raster::CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

void ThreadPool::Drain(uint32_t generation, int count, const std::function<void(int)>& job) {
  for (;;) {
    uint64_t ticket = next_.load();
    do {
      // A failed exchange reloads ticket, so both tests run again on the new value. A plain
      // increment could take an index from a job that had begun meanwhile.
      if ((ticket >> 32) != generation || static_cast<int>(ticket & 0xFFFFFFFFu) >= count) return;
    } while (!next_.compare_exchange_weak(ticket, ticket + 1));
    job(static_cast<int>(ticket & 0xFFFFFFFFu));
    done_.fetch_add(1);
  }
}

void ThreadPool::Work() {
  uint32_t seen = 0;
  for (;;) {
    // Spin a little for the next job, then sleep.
    for (int spin = 0; spin < 4096 && generation_.load() == seen; ++spin) raster::CpuRelax();
    const std::function<void(int)>* job;
    int count;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Returns at once if the spin already saw a new generation. Generation, job and count are
      // then read under one lock, so they belong together.
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      if (stop_) return;
      seen = generation_.load();
      job = job_;
      count = count_;
    }
    Drain(seen, count, *job);
  }
}

BusyThreads::BusyThreads(int count, bool pinned) {
  std::vector<int> mask;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pinned && sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) mask.push_back(cpu);
    }
  }
  for (int k = 0; k < count; ++k) {
    // Wraps round the processors this process may use: with 2 and 3 allowed, three threads get 2,
    // 3, 2. -1 marks a thread left unpinned.
    cpus_.push_back(mask.empty() ? -1 : mask[static_cast<size_t>(k) % mask.size()]);
    threads_.emplace_back([this] {
      uint64_t x = 88172645463325252u;
      // Tested once per 1024 steps, so nearly all the time goes into arithmetic.
      while (!stop_.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 1024; ++i) x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift64
      }
      volatile uint64_t sink = x;  // keeps the loop
      (void)sink;
    });
    if (cpus_.back() >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus_.back(), &one);
      pthread_setaffinity_np(threads_.back().native_handle(), sizeof one, &one);
    }
  }
}

BusyThreads::~BusyThreads() {
  // Relaxed order is enough, as the flag hands over no other data; it must be set before the
  // joins, or they would never return.
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& t : threads_) t.join();
}

}  // namespace bench
