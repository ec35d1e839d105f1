// The engine's thread pool: how many CPUs it counts (affinity mask, cgroup
// quota), and that a Run ends when its work is done, with each index run
// once, whichever helpers come, late or never.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raster/thread_pool.h"

namespace {

namespace fs = std::filesystem;

// A folder of files, written afresh for each case and removed after it.
class FakeTree {
 public:
  explicit FakeTree(const std::string& name) : root_(fs::path(testing::TempDir()) / ("thread_pool_test_" + name)) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& path, const std::string& text) const {
    const fs::path file = root_ / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  std::string Path(const std::string& path) const { return (root_ / path).string(); }

 private:
  fs::path root_;
};

struct CgroupCase {
  const char* name;
  const char* membership;                                  // the process's /proc/self/cgroup
  std::vector<std::pair<std::string, std::string>> files;  // under the mounts
  int cpus;
};

TEST(UsableCpus, ReadsTheTightestCgroupQuotaRoundedUp) {
  const std::vector<CgroupCase> cases = {
      {"v2_leaf", "0::/user.slice/job\n", {{"user.slice/job/cpu.max", "200000 100000\n"}}, 2},
      {"v2_rounds_up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
      {"v2_below_one_cpu", "0::/job\n", {{"job/cpu.max", "20000 100000\n"}}, 1},
      {"v2_no_quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
      {"v2_ancestor_binds",
       "0::/a/b/c\n",
       {{"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}, {"a/b/c/cpu.max", "800000 100000\n"}},
       3},
      // A container: its own cgroup is the mount's root, while the path is
      // the one the host sees.
      {"v2_container_root", "0::/system.slice/docker-1234.scope\n", {{"cpu.max", "400000 100000\n"}}, 4},
      {"v2_beside_v1", "1:cpu:/\n0::/job\n", {{"unified/job/cpu.max", "100000 50000\n"}}, 2},
      {"v1_joint_controllers",
       "5:cpuacct,cpu:/job\n4:memory:/job\n",
       {{"cpuacct,cpu/job/cpu.cfs_quota_us", "300000\n"}, {"cpuacct,cpu/job/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1_mounted_as_cpu",
       "3:cpu,cpuacct:/job\n",
       {{"cpu/job/cpu.cfs_quota_us", "250000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1_no_quota",
       "3:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1_container_root",
       "3:cpu,cpuacct:/docker/abcd\n",
       {{"cpu,cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       1},
      // The cpuacct controller alone carries no quota.
      {"v1_cpuacct_only",
       "3:cpuacct:/job\n",
       {{"cpuacct/job/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1_and_v2_tightest_wins",
       "3:cpu:/job\n0::/job\n",
       {{"cpu/job/cpu.cfs_quota_us", "500000\n"},
        {"cpu/job/cpu.cfs_period_us", "100000\n"},
        {"unified/job/cpu.max", "300000 100000\n"}},
       3},
      {"outside_the_namespace", "0::/../other\n", {{"cpu.max", "100000 100000\n"}}, 0},
      {"no_cgroup_files", "0::/job\n", {}, 0},
      {"garbage", "0::/job\nnot a line\n::\n", {{"job/cpu.max", "lots 100000\n"}}, 0},
      {"zero_period", "0::/job\n", {{"job/cpu.max", "100000 0\n"}}, 0},
  };
  for (const CgroupCase& c : cases) {
    FakeTree tree(c.name);
    tree.Write("proc/cgroup", c.membership);
    for (const auto& [path, text] : c.files) tree.Write("mounts/" + path, text);
    EXPECT_EQ(raster::CgroupCpus(tree.Path("mounts"), tree.Path("proc/cgroup")), c.cpus) << c.name;
  }
  FakeTree empty("missing");
  EXPECT_EQ(raster::CgroupCpus(empty.Path("mounts"), empty.Path("no such file")), 0);
}

// The first `n` CPUs of the calling thread's mask, or fewer if it has fewer.
std::vector<int> FirstCpus(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < n; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// As taskset does: a thread pinned to some CPUs counts those.
TEST(UsableCpus, CountsTheAffinityMaskNotTheMachine) {
  for (int want : {1, 2}) {
    const std::vector<int> cpus = FirstCpus(want);
    if (static_cast<int>(cpus.size()) < want) continue;  // a machine of one CPU
    int affinity = 0, usable = 0;
    std::thread pinned([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : cpus) CPU_SET(cpu, &set);
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
      affinity = raster::AffinityCpus();
      usable = raster::UsableCpus();
    });
    pinned.join();
    EXPECT_EQ(affinity, want);
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, want);
  }
}

// Holds helpers at their start until let go.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_.wait(lock, [&] { return isOpen_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      isOpen_ = true;
    }
    open_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool isOpen_ = false;
};

// The calls of one Run: each index's count, and whether a worker number
// was out of range or ran two calls at once.
class RunRecord {
 public:
  RunRecord(int count, int workers) : hits_(static_cast<size_t>(count)), running_(static_cast<size_t>(workers)) {}

  void Call(int index, int worker) {
    if (worker < 0 || worker >= static_cast<int>(running_.size()) || index < 0 ||
        index >= static_cast<int>(hits_.size())) {
      bad_ = true;
      return;
    }
    if (running_[static_cast<size_t>(worker)]++ != 0) bad_ = true;
    ++hits_[static_cast<size_t>(index)];
    --running_[static_cast<size_t>(worker)];
  }
  // Empty when every index ran once and every worker number was sound.
  std::string Faults() const {
    std::string faults = bad_ ? "a worker out of range or running twice at once; " : "";
    for (size_t i = 0; i < hits_.size(); ++i) {
      const int hits = hits_[i].load();
      if (hits != 1) faults += "index " + std::to_string(i) + " ran " + std::to_string(hits) + " times; ";
    }
    return faults;
  }

 private:
  std::vector<std::atomic<uint8_t>> hits_;
  std::vector<std::atomic<int>> running_;
  std::atomic<bool> bad_{false};
};

// A Run ends when the work is done, even when no helper ever wakes: the
// caller does it all.
TEST(ThreadPool, RunEndsWhenTheWorkIsDoneThoughNoHelperWakes) {
  Gate gate;
  raster::ThreadPool pool(4, [&](int) { gate.Wait(); });
  std::atomic<int> helperCalls{0};
  auto runs = std::async(std::launch::async, [&] {
    std::string faults;
    for (int count : {2, 3, 100}) {
      RunRecord record(count, pool.Threads(0, count));
      pool.Run(count, 0, [&](int i, int worker) {
        record.Call(i, worker);
        if (worker != 0) ++helperCalls;
      });
      faults += record.Faults();
    }
    return faults;
  });
  const bool ended = runs.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  gate.Open();  // lets a pool that waits for its helpers finish, so the test ends either way
  EXPECT_TRUE(ended) << "Run waited for helpers that never woke";
  EXPECT_EQ(runs.get(), "");
  EXPECT_EQ(helperCalls.load(), 0);
}

// Helpers arrive one by one while Runs go on, each at a different moment
// of some Run; they must take part without losing or repeating an index,
// and Runs on fewer threads than the pool never see a worker number past
// their own.
TEST(ThreadPool, HelpersArrivingLateTakePartWithoutLosingOrRepeatingAnIndex) {
  constexpr int kThreads = 6;
  std::atomic<int> runsDone{0};
  raster::ThreadPool pool(kThreads, [&](int helper) {
    while (runsDone.load() < helper * 40) std::this_thread::yield();
  });
  std::string faults;
  int run = 0;
  for (; run < 400; ++run) {
    const int count = 1 + (run * 7919) % 97, threads = run % 5 == 0 ? 3 : 0;
    RunRecord record(count, pool.Threads(threads, count));
    pool.Run(count, threads, [&](int i, int worker) {
      // Calls long enough that helpers catch Runs in the middle.
      const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
      while (std::chrono::steady_clock::now() < end) {
      }
      record.Call(i, worker);
    });
    faults += record.Faults();
    runsDone.store(run + 1);
    if (!faults.empty()) break;
  }
  EXPECT_EQ(faults, "") << "run " << run;
}

// A helper still running a call when the caller has run out of indices:
// Run waits for that call, not returning early.
TEST(ThreadPool, RunWaitsForCallsStillRunningOnHelpers) {
  raster::ThreadPool pool(4);
  for (int count : {2, 4, 40}) {
    RunRecord record(count, pool.Threads(0, count));
    std::atomic<int> finished{0};
    std::atomic<bool> helperCame{false};
    pool.Run(count, 0, [&](int i, int worker) {
      if (worker == 0) {
        // Leaves the caller's calls to end only once a helper holds one.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!helperCame.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      } else {
        helperCame = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      record.Call(i, worker);
      ++finished;
    });
    EXPECT_EQ(finished.load(), count) << count;
    EXPECT_TRUE(helperCame.load()) << count;
    EXPECT_EQ(record.Faults(), "") << count;
  }
}

// More indices than one Run's word counts tickets for: they are handed out
// in runs of several, each once. (Plain bytes: each index is its own, so
// only a fault would make two threads write one.)
TEST(ThreadPool, RunsMoreIndicesThanTicketsEachOnce) {
  raster::ThreadPool pool(3);
  const int count = (1 << 24) + 5;
  std::vector<uint8_t> hits(static_cast<size_t>(count), 0);
  std::atomic<bool> outOfRange{false};
  pool.Run(count, 0, [&](int i, int worker) {
    if (i < 0 || i >= count || worker < 0 || worker >= 3) {
      outOfRange = true;
      return;
    }
    ++hits[static_cast<size_t>(i)];
  });
  EXPECT_FALSE(outOfRange.load());
  const auto wrong = std::find_if(hits.begin(), hits.end(), [](uint8_t h) { return h != 1; });
  EXPECT_TRUE(wrong == hits.end()) << "index " << (wrong - hits.begin()) << " ran " << int{*wrong} << " times";
}

// Tasks of one Run that wait at a RunGate for a step the last of the
// earlier tasks does (as a frame's bands wait for its draws to be
// prepared): each sees all that the earlier tasks and the step wrote, also
// when the step is slow and the waiters have gone to sleep, and on one
// thread, where the tasks run in order.
TEST(ThreadPool, TasksAtARunGateSeeWhatTheTasksBeforeAndTheOpenerWrote) {
  raster::ThreadPool pool(5);
  std::string faults;
  for (int run = 0; run < 60 && faults.empty(); ++run) {
    const int first = 1 + run % 7, gated = 1 + (run * 13) % 11, threads = run % 4 == 0 ? 1 : 0;
    const bool slowStep = run % 3 == 0;
    std::vector<int> written(static_cast<size_t>(first), 0);  // plain ints: the gate orders them
    int step = 0;
    std::atomic<int> finished{0}, wrong{0};
    raster::RunGate gate;
    pool.Run(first + gated, threads, [&](int i, int) {
      if (i < first) {
        written[static_cast<size_t>(i)] = i + 1;
        if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 < first) return;
        if (slowStep) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        for (int v : written) step += v;
        gate.Open();
        return;
      }
      gate.Wait();
      if (step != first * (first + 1) / 2) ++wrong;
    });
    if (wrong.load() != 0) {
      faults += "run " + std::to_string(run) + ": " + std::to_string(wrong.load()) +
                " gated tasks saw the step undone; ";
    }
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
