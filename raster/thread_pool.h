// A small pool of threads that lives as long as the process, so that
// drawing a frame never starts a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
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

// The CPUs this process may keep busy: those in its affinity mask (which
// taskset, cpusets and container runtimes set), no more than its cgroup's
// CPU quota, and at least one. std::thread::hardware_concurrency() counts
// every CPU of the machine instead.
int UsableCpus();

// The CPUs in the calling thread's affinity mask; 0 if it cannot be read.
int AffinityCpus();

// The CPU quota of the cgroups named in `membership` (a file in the form
// of /proc/self/cgroup) under `mounts` (where the hierarchies are mounted,
// /sys/fs/cgroup), as a CPU count rounded up: the tightest of the process's
// cgroup and its ancestors, for cgroup v2 (cpu.max) and v1 (the cpu
// controller's cpu.cfs_quota_us over cpu.cfs_period_us). 0 when no quota
// applies or none can be read.
int CgroupCpus(const std::string& mounts, const std::string& membership);

// The most threads a pool can have, the calling one included: a build
// without threads (WebAssembly without -pthread) runs everything on the
// calling thread, one with a fixed set of workers (WebAssembly's, started
// with the program) has that many.
#ifdef TARVO_MAX_THREADS
constexpr int kMaxPoolThreads = TARVO_MAX_THREADS;
#else
constexpr int kMaxPoolThreads = 1 << 16;
#endif

// Where tasks of one ThreadPool::Run wait for a step that another task
// of it does (as the bands of a frame wait for the draws to be prepared):
// closed when made, opened once. Wait spins a short while, then sleeps
// until Open.
class RunGate {
 public:
  void Open();
  void Wait();

 private:
  std::atomic<bool> open_{false};
  std::mutex mutex_;  // open_ is set, and sleepers_ counted, under it
  std::condition_variable opened_;
  int sleepers_ = 0;
};

class ThreadPool {
 public:
  // The pool shared by every caller: one thread per usable CPU (see
  // UsableCpus), the calling thread included, counted when first used.
  static ThreadPool& Shared();

  // Threads beyond kMaxPoolThreads are not started. onStart, when given,
  // is called on each helper thread (with its number, 1 to threads - 1)
  // before it takes part in any Run; tests use it to hold helpers back.
  explicit ThreadPool(int threads, std::function<void(int helper)> onStart = nullptr);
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
  // Which thread runs which index is not fixed: the caller and whichever
  // helpers are awake take indices until none are left, so a helper the
  // system has not scheduled holds nothing up unless it took an index
  // before. One Run at a time uses the pool's threads; others wait their
  // turn.
  using Task = FunctionRef<void(int index, int worker)>;
  void Run(int count, int threads, Task task);

 private:
  void Work(int helper);
  // Takes tickets and runs their indices as `worker` while the run in
  // `word` has some left for it; returns how many tickets it ran.
  int Drain(int worker, uint64_t word);
  void RunTicket(int ticket, int worker);

  std::vector<std::thread> workers_;
  std::function<void(int)> onStart_;
  std::mutex runMutex_;  // one Run at a time
  // The current Run in one word: the helpers that may take part, its
  // tickets, and the next ticket to take. A thread takes a ticket by moving
  // the word on by one, so the check that work is left (and that it may
  // take part) and the taking are one step: nothing it saw of an earlier
  // Run can make it take an index twice or one that does not exist.
  std::atomic<uint64_t> word_{0};
  // Tickets of the current Run that have finished.
  std::atomic<int> finished_{0};
  // Set before word_ is published, read by threads that took a ticket of
  // it (and so saw the publication).
  const Task* task_ = nullptr;
  int count_ = 0;
  int perTicket_ = 1;
  // Helpers sleep on wake_ and the caller on done_, after spinning a short
  // while. word_ (when published) and stop_ change under mutex_, so that a
  // sleeper cannot miss them.
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  int sleepers_ = 0;  // helpers waiting on wake_, under mutex_
  std::atomic<bool> stop_{false};
};

}  // namespace raster
