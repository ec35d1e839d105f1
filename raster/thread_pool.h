// A small pool of threads that lives as long as the process, so that
// drawing a frame never starts a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace raster {

class ThreadPool {
 public:
  // The pool shared by every caller: one thread per core, the calling
  // thread included.
  static ThreadPool& Shared();

  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls task(0) ... task(count - 1), each once, on at most `threads`
  // threads (the caller among them; 0 or less means all), and returns when
  // all have finished. Which thread runs which index is not fixed. One
  // call at a time runs on the pool; others wait their turn.
  void Run(int count, int threads, const std::function<void(int)>& task);

 private:
  void Work(int index);
  void Drain();

  std::vector<std::thread> workers_;
  std::mutex runMutex_;  // one Run at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0, helpers_ = 0, busy_ = 0;
  std::atomic<int> next_{0};
};

}  // namespace raster
