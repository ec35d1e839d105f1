#include "raster/thread_pool.h"

#include <algorithm>

namespace raster {

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return pool;
}

ThreadPool::ThreadPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Work(i); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    helpers_ = threads - 1;  // workers 1 .. helpers_ take part
    busy_ = helpers_;
    ++generation_;
  }
  wake_.notify_all();
  Drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  task_ = nullptr;
}

// Takes indices until none are left.
void ThreadPool::Drain(int worker) {
  // count_ and task_ were set under the mutex before the workers woke.
  for (int index = next_.fetch_add(1, std::memory_order_relaxed); index < count_;
       index = next_.fetch_add(1, std::memory_order_relaxed)) {
    (*task_)(index, worker);
  }
}

void ThreadPool::Work(int index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    if (index > helpers_) continue;
    lock.unlock();
    Drain(index);
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace raster
