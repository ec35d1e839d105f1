#include "raster/thread_pool.h"

#include <algorithm>

namespace raster {
namespace {

// How long a thread spins for work or for the end of a Run before it
// sleeps: long enough to bridge the gap between a frame's two Runs.
constexpr int kSpins = 4000;
constexpr int kHelperBits = 16;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return pool;
}

ThreadPool::ThreadPool(int threads) {
  threads = std::min(threads, 1 << kHelperBits);  // the helpers' count fits
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Work(i); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

int ThreadPool::Threads(int threads, int count) const {
  if (threads <= 0 || threads > size()) threads = size();
  return std::max(1, std::min(threads, count));
}

void ThreadPool::Run(int count, int threads, Task task) {
  if (count <= 0) return;
  threads = Threads(threads, count);
  if (threads == 1) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  std::lock_guard<std::mutex> runLock(runMutex_);
  task_ = &task;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  const int helpers = threads - 1;
  busy_.store(helpers, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t next = ((generation_.load(std::memory_order_relaxed) >> kHelperBits) + 1) << kHelperBits;
    generation_.store(next | static_cast<uint64_t>(helpers), std::memory_order_release);
  }
  wake_.notify_all();
  Drain(0);
  for (int spin = 0; spin < kSpins && busy_.load(std::memory_order_acquire) != 0; ++spin) Pause();
  if (busy_.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) == 0; });
  }
  task_ = nullptr;
}

// Takes indices until none are left.
void ThreadPool::Drain(int worker) {
  // count_ and task_ were set before the generation moved on.
  for (int index = next_.fetch_add(1, std::memory_order_relaxed); index < count_;
       index = next_.fetch_add(1, std::memory_order_relaxed)) {
    (*task_)(index, worker);
  }
}

void ThreadPool::Work(int index) {
  uint64_t seen = 0;
  for (;;) {
    uint64_t now = generation_.load(std::memory_order_acquire);
    for (int spin = 0; spin < kSpins && now == seen && !stop_.load(std::memory_order_relaxed); ++spin) {
      Pause();
      now = generation_.load(std::memory_order_acquire);
    }
    if (now == seen) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || generation_.load() != seen; });
      now = generation_.load(std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    seen = now;
    if (index > static_cast<int>(now & ((uint64_t{1} << kHelperBits) - 1))) continue;
    Drain(index);
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);  // the caller may be between its check and its wait
      done_.notify_one();
    }
  }
}

}  // namespace raster
