#include "raster/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "raster/cpu_relax.h"

namespace raster {
namespace {

// How long a thread spins before it sleeps. Waking a sleeper is dear
// (tens of microseconds until it runs, more on a virtual machine, and
// waking many at once costs the waker about as much for each), so a
// helper spins long enough to catch the next Run of a stream of frames (a
// frame makes one, with some work on one thread before it), and no
// longer, to give its CPU back to the machine's other work. The caller
// waits only for helpers running their last indices, a short while unless
// one was preempted.
constexpr auto kHelperSpin = std::chrono::microseconds(100);
// Those 100 us count from the end of the Run a helper took part in: out
// of indices while other threads still run theirs, it spins until that
// Run ends, for up to this long. Counted from its own last index, a
// helper fell asleep in the tail of nearly every frame whose bands take a
// few hundred microseconds each (11 of 14 helpers a 1080p frame of 32 x 32
// tiles on 15 threads), and the next frame began by waking them.
constexpr auto kRunEndSpin = std::chrono::microseconds(2000);
constexpr auto kCallerSpin = std::chrono::microseconds(200);
// A task at a RunGate waits for the others of its run to finish theirs
// and for the step that opens it, as a helper waits between two runs: as
// long, so that a gate costs no more than a second run would. Longer, and
// one of those tasks has probably lost its CPU; the wait is then better
// asleep, so that the machine's other work runs meanwhile.
constexpr auto kGateSpin = kHelperSpin;

// The word of a Run: helpers that may take part (16 bits), tickets
// (24 bits), next ticket (24 bits).
constexpr int kTicketBits = 24;
constexpr uint64_t kTicketMask = (uint64_t{1} << kTicketBits) - 1;
constexpr int kMaxTickets = static_cast<int>(kTicketMask);
constexpr int kMaxHelpers = (1 << 16) - 1;

constexpr uint64_t Word(int helpers, int tickets) {
  return static_cast<uint64_t>(helpers) << (2 * kTicketBits) | static_cast<uint64_t>(tickets) << kTicketBits;
}
constexpr int Helpers(uint64_t word) { return static_cast<int>(word >> (2 * kTicketBits)); }
constexpr int Tickets(uint64_t word) { return static_cast<int>((word >> kTicketBits) & kTicketMask); }
constexpr int Next(uint64_t word) { return static_cast<int>(word & kTicketMask); }
// Whether worker (0 the caller, helpers from 1) may take a ticket.
constexpr bool HasWork(uint64_t word, int worker) { return worker <= Helpers(word) && Next(word) < Tickets(word); }

// Spins until done() or `limit` has passed; returns done(). The clock is
// read every few pauses only: a read costs about as much as one.
template <typename Done>
bool SpinFor(std::chrono::microseconds limit, Done&& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return done();
  }
}

// The first two words of a small file; false if it cannot be read.
bool ReadTwoWords(const std::string& path, std::string& first, std::string& second) {
  std::ifstream in(path);
  return static_cast<bool>(in >> first) && static_cast<bool>(in >> second);
}

// A positive integer written in full; 0 for anything else ("max", -1).
int64_t PositiveNumber(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// The CPUs `quota` microseconds per `period` keep busy, rounded up; 0 for
// no quota.
int QuotaCpus(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((quota + period - 1) / period, std::numeric_limits<int>::max()));
}

// The tightest quota that `read` finds in the folders of a cgroup from
// base + path up to base itself (a quota on an ancestor binds its
// descendants). In a container the mount's root is the container's own
// cgroup while the path names it as the host sees it, so the folders the
// path names may not exist: their quota is found at the root.
template <typename Read>
int TightestUpwards(const std::string& base, std::string path, Read&& read) {
  int tightest = 0;
  for (;;) {
    const int cpus = read(base + path);
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    if (path.empty()) return tightest;
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
}

int CgroupV2Cpus(const std::string& folder) {
  std::string quota, period;
  if (!ReadTwoWords(folder + "/cpu.max", quota, period)) return 0;
  return QuotaCpus(PositiveNumber(quota), PositiveNumber(period));
}

int CgroupV1Cpus(const std::string& folder) {
  std::string quota, period, unused;
  std::ifstream quotaFile(folder + "/cpu.cfs_quota_us"), periodFile(folder + "/cpu.cfs_period_us");
  if (!(quotaFile >> quota) || !(periodFile >> period)) return 0;
  return QuotaCpus(PositiveNumber(quota), PositiveNumber(period));
}

}  // namespace

int AffinityCpus() {
#ifdef __EMSCRIPTEN__
  return 0;  // no affinity masks: the browser's or node's count of CPUs stands
#else
  // Masks for machines with more CPUs than cpu_set_t holds are allocated
  // larger until the call accepts the size.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(cpus));
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(cpus));
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (result == 0) return count;
    if (error != EINVAL) return 0;
  }
  return 0;
#endif
}

int CgroupCpus(const std::string& mounts, const std::string& membership) {
  std::ifstream in(membership);
  std::string line;
  int tightest = 0;
  auto keep = [&](int cpus) {
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
  };
  // Lines of "hierarchy:controllers:path".
  while (std::getline(in, line)) {
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string hierarchy = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // A cgroup outside the visible tree (a namespace shows it as "/.."):
    // none of the folders here are its own or its ancestors.
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
    if (path == "/") path.clear();
    if (hierarchy == "0" && controllers.empty()) {
      // cgroup v2: the unified hierarchy, on its own or beside v1 ones.
      keep(TightestUpwards(mounts, path, CgroupV2Cpus));
      keep(TightestUpwards(mounts + "/unified", path, CgroupV2Cpus));
      continue;
    }
    // cgroup v1: the hierarchy with the cpu controller, mounted under the
    // names of its controllers and usually also as "cpu".
    std::istringstream names(controllers);
    bool cpu = false;
    for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    keep(TightestUpwards(mounts + "/" + controllers, path, CgroupV1Cpus));
    if (controllers != "cpu") keep(TightestUpwards(mounts + "/cpu", path, CgroupV1Cpus));
  }
  return tightest;
}

int UsableCpus() {
  int cpus = AffinityCpus();
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  const int quota = CgroupCpus("/sys/fs/cgroup", "/proc/self/cgroup");
  if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
  return std::max(1, cpus);
}

void RunGate::Open() {
  bool sleepers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.store(true, std::memory_order_release);
    sleepers = sleepers_ > 0;
  }
  if (sleepers) opened_.notify_all();
}

void RunGate::Wait() {
  auto open = [&] { return open_.load(std::memory_order_acquire); };
  if (SpinFor(kGateSpin, open)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepers_;
  opened_.wait(lock, open);
  --sleepers_;
}

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool(UsableCpus());
  return pool;
}

ThreadPool::ThreadPool(int threads, std::function<void(int)> onStart) : onStart_(std::move(onStart)) {
  threads = std::min(threads, std::min(kMaxHelpers + 1, kMaxPoolThreads));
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
  // A ticket is one index, or a run of them when there are more indices
  // than the word counts.
  perTicket_ = count / kMaxTickets + 1;
  const int tickets = (count - 1) / perTicket_ + 1;
  task_ = &task;
  count_ = count;
  finished_.store(0, std::memory_order_relaxed);
  const uint64_t word = Word(threads - 1, tickets);
  bool sleepers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    word_.store(word, std::memory_order_release);
    sleepers = sleepers_ > 0;
  }
  // Waking every sleeper would keep the caller from its own indices for
  // as long as the wakes take: it wakes one, which wakes the rest (unless
  // the Run is for fewer threads than the pool has, when the one woken
  // might not be one of them).
  if (sleepers && threads - 1 < static_cast<int>(workers_.size())) {
    wake_.notify_all();
  } else if (sleepers) {
    wake_.notify_one();
  }
  const int mine = Drain(0, word);
  // The rest are running on helpers that took them; wait for those, not
  // for helpers that never came.
  auto done = [&] { return finished_.load(std::memory_order_acquire) == tickets; };
  if (finished_.fetch_add(mine, std::memory_order_acq_rel) + mine != tickets && !SpinFor(kCallerSpin, done)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, done);
  }
  task_ = nullptr;
}

int ThreadPool::Drain(int worker, uint64_t word) {
  int ran = 0;
  while (HasWork(word, worker)) {
    if (!word_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    // The ticket is of the Run in word, which cannot end before it is
    // done: task_ and count_ are that Run's.
    RunTicket(Next(word), worker);
    ++word;
    if (worker == 0) {
      ++ran;  // the caller counts its own at the end
    } else if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == Tickets(word)) {
      // The last one: the Run may end, and the caller may be between its
      // check and its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
    // A helper reports each ticket as it finishes, so that one preempted
    // after its last holds nothing up; once it has, the Run in word may
    // have ended and the word it reads next be a later Run's, which it
    // then takes part in like any other.
  }
  return ran;
}

void ThreadPool::RunTicket(int ticket, int worker) {
  const int64_t begin = int64_t{ticket} * perTicket_;
  const int64_t end = std::min<int64_t>(begin + perTicket_, count_);
  for (int64_t i = begin; i < end; ++i) (*task_)(static_cast<int>(i), worker);
}

void ThreadPool::Work(int helper) {
  if (onStart_) onStart_(helper);
  for (;;) {
    uint64_t word = word_.load(std::memory_order_acquire);
    auto ready = [&] {
      word = word_.load(std::memory_order_acquire);
      return HasWork(word, helper) || stop_.load(std::memory_order_acquire);
    };
    // The Run it last took part in, all of whose tickets are taken, ends
    // when the last of them has finished (the count is reset only by the
    // next Run, which changes word_).
    const uint64_t last = word;
    auto readyOrEnded = [&] {
      return ready() || word != last || finished_.load(std::memory_order_acquire) >= Tickets(last);
    };
    if (Next(last) == Tickets(last) && Tickets(last) > 0) SpinFor(kRunEndSpin, readyOrEnded);
    if (!SpinFor(kHelperSpin, ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleepers_;
      wake_.wait(lock, ready);
      --sleepers_;
      const bool others = sleepers_ > 0;
      lock.unlock();
      if (others && HasWork(word, helper)) wake_.notify_all();  // on the caller's behalf
    }
    if (stop_.load(std::memory_order_acquire)) return;
    Drain(helper, word);
  }
}

}  // namespace raster
