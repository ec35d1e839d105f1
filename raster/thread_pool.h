// A small pool of threads that lives as long as the process, so that
// drawing a frame never starts a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <thread>
#include <vector>

namespace raster {

// A callable borrowed for the length of one call: a pointer to the
// callable and a function that calls it, so that passing a lambda of any
// size allocates nothing. The callable must outlive the reference.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT: converts implicitly, as a std::function would
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(static_cast<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, static_cast<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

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

  // The threads a Run on `threads` threads uses (as Run counts them).
  int Threads(int threads, int count) const;

  // Calls task(0, worker) ... task(count - 1, worker), each index once, on
  // at most `threads` threads (the caller among them; 0 or less means all),
  // and returns when all have finished. worker, from 0 to
  // Threads(threads, count) - 1, names the thread running the call: no two
  // calls with the same worker run at once, so it can index scratch memory.
  // Which thread runs which index is not fixed. One Run at a time uses the
  // pool's threads; others wait their turn.
  using Task = FunctionRef<void(int index, int worker)>;
  void Run(int count, int threads, Task task);

 private:
  void Work(int index);
  void Drain(int worker);

  std::vector<std::thread> workers_;
  std::mutex runMutex_;  // one Run at a time
  // Threads spin a short while for the next Run (a frame makes two in a
  // row) before they sleep on wake_; the caller likewise for the end.
  // generation_ and stop_ change under mutex_, so that a sleeper cannot
  // miss them.
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // The Run's number times 2^16 plus its helpers: workers 1 .. helpers
  // take part. One word, so that a worker late for one Run cannot pair it
  // with the next one's helpers.
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> stop_{false};
  // Set before generation_ moves on, read after it did.
  const Task* task_ = nullptr;
  int count_ = 0;
  std::atomic<int> busy_{0};  // helpers still draining
  std::atomic<int> next_{0};
};

}  // namespace raster
