// tarvo_bench: the pixel engine and the libraries a host would otherwise
// use, drawing the same full frames (a copy of A, then the tiles of one
// render request) in the same run, and a memcpy of one frame as the floor.
// After the runs it prints a table of times and of the engine's ratios to
// its peers, measured with the same number of threads.
//
//   tarvo_bench                 every workload (a few minutes)
//   tarvo_bench --quick         one 1080p workload, as CI smoke-runs it
//   tarvo_bench --benchmark_filter=smooth/ --benchmark_min_time=1
//   tarvo_bench --load          each run also beside two busy threads
//
// Cold runs rotate through enough buffer sets (A, B, output) to overflow the
// last-level cache, so every frame starts from memory; warm runs reuse one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/peers.h"
#include "bench/workload.h"
#include "host/frame_renderer.h"
#include "raster/draw_list.h"
#include "raster/thread_pool.h"

namespace bench {
namespace {

enum class Cache { kCold, kWarm };
const char* CacheName(Cache c) { return c == Cache::kCold ? "cold" : "warm"; }

// Buffer sets of one frame size: set 0 is the warm one. overlay is B with
// transparency, as frei0r hosts hand it over in straight alpha: its alpha
// runs from 0 to 255 across each row, so that every pixel its tiles cover
// is partly transparent.
struct BufferSet {
  raster::Image a, b, d, overlay;
};

class Buffers {
 public:
  // Sets enough to hold at least four times the last-level cache, and at
  // least three.
  static int ColdSets(int32_t width, int32_t height) {
    long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (cache <= 0) cache = 32L << 20;
    const double set = 3.0 * width * height * 4;
    return std::max(3, static_cast<int>(std::ceil(4.0 * static_cast<double>(cache) / set)));
  }

  std::vector<BufferSet>& Get(int32_t width, int32_t height) {
    auto& sets = sets_[{width, height}];
    if (sets.empty()) {
      const raster::Image a = MakeImage(Texture::kBackground, width, height);
      const raster::Image b = MakeImage(Texture::kPhoto, width, height);
      raster::Image overlay = b;
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) overlay.view().At(x, y)[3] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      }
      for (int i = 0, n = ColdSets(width, height); i < n; ++i) {
        sets.push_back({a, b, raster::Image(width, height), overlay});
      }
    }
    return sets;
  }

 private:
  std::map<std::pair<int32_t, int32_t>, std::vector<BufferSet>> sets_;
};

struct Context {
  std::shared_ptr<Module> module;
  int threads = 1;
  std::unique_ptr<ThreadPool> pool;
  Buffers buffers;
  std::map<std::pair<int, int>, std::unique_ptr<FrameRenderer>> renderers;  // (quality, threads)

  std::map<std::pair<int, int>, std::unique_ptr<raster::DrawList>> lists;  // (quality, threads)

  FrameRenderer& Renderer(raster::Quality quality, int threadCount) {
    auto& r = renderers[{static_cast<int>(quality), threadCount}];
    if (!r) r = std::make_unique<FrameRenderer>(module, RasterOptions{quality, threadCount});
    return *r;
  }
  raster::DrawList& List(raster::Quality quality, int threadCount) {
    auto& l = lists[{static_cast<int>(quality), threadCount}];
    if (!l) l = std::make_unique<raster::DrawList>();
    return *l;
  }
};
Context* g_context = nullptr;

// The sets a run goes through: all of them cold, the first one warm.
int SetCount(Cache cache, const std::vector<BufferSet>& sets) {
  return cache == Cache::kCold ? static_cast<int>(sets.size()) : 1;
}

// The engine on the recorded frame, as its peers get it: the copy of A and
// the tiles, recorded into the engine's deferred list and run in bands on
// `threads` threads, as the host's raster target does at a request's end.
void RunEngine(benchmark::State& state, Workload w, const std::vector<Tile>* tiles, raster::Quality quality,
               int threads, Cache cache) {
  auto& sets = g_context->buffers.Get(w.width, w.height);
  raster::DrawList& list = g_context->List(quality, threads);
  const int n = SetCount(cache, sets);
  const raster::PixelRect frame{0, 0, w.width, w.height};
  int i = 0;
  for (auto _ : state) {
    BufferSet& s = sets[static_cast<size_t>(i)];
    list.Copy(s.a.view(), frame, s.d.view(), frame);
    for (const Tile& t : *tiles) {
      raster::FixedCorner quad[4];
      for (int k = 0; k < 4; ++k) quad[k] = {t.x[k], t.y[k]};
      list.Draw(s.b.view(), {t.left, t.top, t.right, t.bottom}, s.d.view(), quad, quality);
    }
    list.Run({threads, 0});
    benchmark::ClobberMemory();
    i = (i + 1) % n;
  }
}

// How a whole frame is asked for: pictures as the engine takes them
// (Render), or in straight alpha as frei0r hosts give them (RenderStraight):
// opaque ones, which cost a look at their alpha, or with the transparent
// overlay as B, copied or composited over A.
enum class Straight { kNone, kOpaque, kOverlay, kOverlayOver };
const char* const kStraightMethods[] = {"frame", "frame-straight", "frame-overlay", "frame-overlay-over"};

// The whole render request: the module placing the tiles through the host,
// then the engine drawing them (smooth).
void RunFrame(benchmark::State& state, Workload w, int threads, Cache cache, Straight straight = Straight::kNone) {
  auto& sets = g_context->buffers.Get(w.width, w.height);
  FrameRenderer& renderer = g_context->Renderer(raster::Quality::kSmooth, threads);
  FrameRequest request;
  request.part = w.part;
  request.total = w.total;
  request.settings = EffectSettings{w.columns, w.rows, w.rate};
  const int n = SetCount(cache, sets);
  int i = 0;
  for (auto _ : state) {
    BufferSet& s = sets[static_cast<size_t>(i)];
    if (straight == Straight::kNone) {
      renderer.Render(s.a.view(), s.b.view(), s.d.view(), request);
    } else {
      request.alpha = straight == Straight::kOverlayOver ? AlphaMode::kOver : AlphaMode::kCopy;
      renderer.RenderStraight(s.a.view(), straight == Straight::kOpaque ? s.b.view() : s.overlay.view(), s.d.view(),
                              request);
    }
    benchmark::ClobberMemory();
    i = (i + 1) % n;
  }
}

void RunPeer(benchmark::State& state, Workload w, const std::vector<Tile>* tiles, Peer peer, int threads,
             Cache cache) {
  auto& sets = g_context->buffers.Get(w.width, w.height);
  const int n = SetCount(cache, sets);
  std::vector<std::unique_ptr<PeerFrame>> frames;
  for (int k = 0; k < n; ++k) {
    BufferSet& s = sets[static_cast<size_t>(k)];
    frames.push_back(std::make_unique<PeerFrame>(peer, *tiles, s.a.view(), s.b.view(), s.d.view(), threads));
  }
  int i = 0;
  for (auto _ : state) {
    PeerFrame& frame = *frames[static_cast<size_t>(i)];
    if (threads == 1) {
      frame.Draw();
    } else {
      g_context->pool->Run(frame.bands(), [&frame](int band) { frame.DrawBand(band); });
    }
    benchmark::ClobberMemory();
    i = (i + 1) % n;
  }
}

void RunMemcpy(benchmark::State& state, int32_t width, int32_t height, int threads, Cache cache) {
  auto& sets = g_context->buffers.Get(width, height);
  const int n = SetCount(cache, sets);
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  int i = 0;
  for (auto _ : state) {
    uint8_t* to = sets[static_cast<size_t>(i)].d.bytes().data();
    const uint8_t* from = sets[static_cast<size_t>(i)].a.bytes().data();
    if (threads == 1) {
      std::memcpy(to, from, bytes);
    } else {
      g_context->pool->Run(threads, [&](int part) {
        // Whole cache lines per thread.
        const size_t lines = (bytes + 63) / 64;
        const size_t begin = std::min(bytes, lines * static_cast<size_t>(part) / threads * 64);
        const size_t end = std::min(bytes, lines * static_cast<size_t>(part + 1) / threads * 64);
        std::memcpy(to + begin, from + begin, end - begin);
      });
    }
    benchmark::ClobberMemory();
    i = (i + 1) % n;
  }
}

// Methods in table order.
const char* const kMethods[] = {"smooth", "nearest", "pixman-bilinear", "pixman-nearest", "opencv-linear",
                                "opencv-nearest", "memcpy", "frame"};

// Runs beside busy threads of other work carry "+load" after the thread
// count.
std::string Key(const std::string& method, int threads, const std::string& what, Cache cache, bool loaded = false) {
  return method + "/" + std::to_string(threads) + "t" + (loaded ? "+load" : "") + "/" + what + "/" + CacheName(cache);
}

// What --load puts beside the loaded runs.
struct LoadOptions {
  bool on = false;
  int threads = 2;
  bool pinned = false;
};

// Keeps every run's real time per iteration, in milliseconds, by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the median stands for the run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(run.run_type == Run::RT_Iteration || median)) continue;
      std::string name = run.run_name.str();
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
      }
      times[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

std::string Format(double v, const char* format) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The ratios the engine must reach on 1080p frames, cold, with the same
// number of threads.
struct Goal {
  const char* method;
  const char* peer;
  double most;
  bool coarseGridOnly;  // only for 4 x 3 frames
};
const Goal kGoals[] = {{"smooth", "opencv-linear", 0.5, false},
                       {"smooth", "pixman-bilinear", 1.0 / 3, false},
                       {"nearest", "opencv-nearest", 0.5, false},
                       {"smooth", "memcpy", 4, true},
                       {"nearest", "memcpy", 4, true}};

// How much each of the engine's ratios to its peers rises beside the busy
// threads: the loaded ratio over the unloaded one. The engine should bear
// load as its peers do, rising at most kMostLoadRise.
constexpr double kMostLoadRise = 1.15;

void PrintLoadSummary(const std::map<std::string, double>& times, const std::vector<Workload>& workloads,
                      const std::vector<int>& threadCounts, const LoadOptions& load) {
  auto time = [&](const std::string& key) {
    auto it = times.find(key);
    return it == times.end() ? NAN : it->second;
  };
  struct Pair {
    const char* label;
    int method, peer;  // indices into kMethods
  };
  const Pair pairs[] = {{"s/cvl", 0, 4}, {"s/pixb", 0, 2}, {"n/cvn", 1, 5}, {"n/pixn", 1, 3}, {"s/mem", 0, 6}};
  int within = 0, over = 0;
  std::printf(
      "\nThe engine's ratios to its peers beside %d busy thread%s%s over the same ratios without them\n"
      "(1.00: the engine bears the load as its peers do; at most %.2f wanted), and each method's time\n"
      "with the load over its time without.\n",
      load.threads, load.threads == 1 ? "" : "s", load.pinned ? " pinned to CPUs" : "", kMostLoadRise);
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    for (int threads : threadCounts) {
      std::printf("\n%s, %d thread%s\n", CacheName(cache), threads, threads == 1 ? "" : "s");
      std::printf("%-30s %6s %6s %6s %6s %6s | %7s %7s %7s %7s %7s %7s %7s\n", "workload", "s/cvl", "s/pixb", "n/cvn",
                  "n/pixn", "s/mem", "smooth", "nearest", "pix-bil", "pix-nr", "cv-lin", "cv-nr", "memcpy");
      for (const Workload& w : workloads) {
        const std::string size = std::to_string(w.width) + "x" + std::to_string(w.height);
        double slower[7];
        bool any = false;
        for (int m = 0; m < 7; ++m) {
          const std::string what = m == 6 ? size : w.Name();
          slower[m] = time(Key(kMethods[m], threads, what, cache, true)) / time(Key(kMethods[m], threads, what, cache));
          any = any || (m != 6 && !std::isnan(slower[m]));
        }
        if (!any) continue;
        std::printf("%-30s", w.Name().c_str());
        for (const Pair& p : pairs) {
          const double rise = slower[p.method] / slower[p.peer];
          std::printf(" %6s", Format(rise, "%.3f").c_str());
          if (std::isnan(rise)) continue;
          ++(rise <= kMostLoadRise ? within : over);
        }
        std::printf(" |");
        for (double v : slower) std::printf(" %7s", Format(v, "%.3f").c_str());
        std::printf("\n");
      }
    }
  }
  std::printf("\nRatios under load: %d rose at most %.2f times, %d more\n", within, kMostLoadRise, over);
}

void PrintSummary(const std::map<std::string, double>& times, const std::vector<Workload>& workloads,
                  const std::vector<int>& threadCounts, const LoadOptions& load) {
  auto time = [&](const std::string& key) {
    auto it = times.find(key);
    return it == times.end() ? NAN : it->second;
  };
  int met = 0, missed = 0;
  std::printf(
      "\nTimes per full frame (ms, wall clock) and the engine's ratios to its peers, same thread count.\n"
      "Every method draws the same recorded frame (the copy of A and the tiles); 'frame' is the whole\n"
      "render request instead, smooth: the module placing the tiles through the host, then the engine.\n");
  // Each thread count, and beside the busy threads too with --load.
  std::vector<std::pair<int, bool>> sections;
  for (int threads : threadCounts) {
    sections.push_back({threads, false});
    if (load.on) sections.push_back({threads, true});
  }
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    for (auto [threads, loaded] : sections) {
      std::printf("\n%s, %d thread%s (peers %s)%s\n", CacheName(cache), threads, threads == 1 ? "" : "s",
                  threads == 1 ? "whole frame" : "in as many bands",
                  loaded ? (load.pinned ? ", beside busy threads pinned to CPUs" : ", beside busy threads") : "");
      std::printf("%-30s %7s %7s %7s %7s %7s %7s %7s %7s | %6s %6s %6s %6s %6s\n", "workload", "smooth", "nearest",
                  "pix-bil", "pix-nr", "cv-lin", "cv-nr", "memcpy", "frame", "s/cvl", "s/pixb", "n/cvn", "n/pixn",
                  "s/mem");
      for (const Workload& w : workloads) {
        const std::string size = std::to_string(w.width) + "x" + std::to_string(w.height);
        double t[8];
        bool any = false;
        for (int m = 0; m < 8; ++m) {
          t[m] = time(Key(kMethods[m], threads, m == 6 ? size : w.Name(), cache, loaded));
          any = any || (m != 6 && !std::isnan(t[m]));
        }
        if (!any) continue;  // filtered out
        std::printf("%-30s %7s %7s %7s %7s %7s %7s %7s %7s | %6s %6s %6s %6s %6s\n", w.Name().c_str(),
                    Format(t[0], "%.3f").c_str(), Format(t[1], "%.3f").c_str(), Format(t[2], "%.3f").c_str(),
                    Format(t[3], "%.3f").c_str(), Format(t[4], "%.3f").c_str(), Format(t[5], "%.3f").c_str(),
                    Format(t[6], "%.3f").c_str(), Format(t[7], "%.3f").c_str(), Format(t[0] / t[4], "%.3f").c_str(),
                    Format(t[0] / t[2], "%.3f").c_str(), Format(t[1] / t[5], "%.3f").c_str(),
                    Format(t[1] / t[3], "%.3f").c_str(), Format(t[0] / t[6], "%.2f").c_str());
        // The goals are set for 1080p frames; other sizes are shown only.
        if (cache != Cache::kCold || threads != threadCounts.back() || w.width != 1920 || w.height != 1080) continue;
        if (loaded) continue;  // the load's own table follows
        for (const Goal& g : kGoals) {
          if (g.coarseGridOnly && !(w.columns == 4 && w.rows == 3)) continue;
          const bool memcpy = std::strcmp(g.peer, "memcpy") == 0;
          const double ratio = time(Key(g.method, threads, w.Name(), cache)) /
                               time(Key(g.peer, threads, memcpy ? size : w.Name(), cache));
          if (std::isnan(ratio)) continue;
          if (ratio <= g.most) {
            ++met;
          } else {
            ++missed;
            std::printf("    goal missed: %s / %s = %.3f, at most %.3f\n", g.method, g.peer, ratio, g.most);
          }
        }
      }
    }
  }
  std::printf("\nSpeed goals (1080p, cold, %d threads): %d met, %d missed\n", threadCounts.back(), met, missed);
  if (load.on) PrintLoadSummary(times, workloads, threadCounts, load);
  std::printf(
      "\nWhole frames in straight alpha, as frei0r hosts give them (ms, and ratios to 'frame', which takes\n"
      "the pictures as they are): opaque A and B (each checked), and B with transparency everywhere\n"
      "(premultiplied into a copy, the frame unpremultiplied), copied or composited over A.\n");
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    for (int threads : threadCounts) {
      std::printf("\n%s, %d thread%s\n%-30s %7s %8s %8s %8s | %6s %6s %6s\n", CacheName(cache), threads,
                  threads == 1 ? "" : "s", "workload", "frame", "straight", "overlay", "over", "str/f", "ovl/f", "over/f");
      for (const Workload& w : workloads) {
        double t[4];
        for (int m = 0; m < 4; ++m) t[m] = time(Key(kStraightMethods[m], threads, w.Name(), cache));
        if (std::isnan(t[0])) continue;
        std::printf("%-30s %7s %8s %8s %8s | %6s %6s %6s\n", w.Name().c_str(), Format(t[0], "%.3f").c_str(),
                    Format(t[1], "%.3f").c_str(), Format(t[2], "%.3f").c_str(), Format(t[3], "%.3f").c_str(),
                    Format(t[1] / t[0], "%.3f").c_str(), Format(t[2] / t[0], "%.3f").c_str(),
                    Format(t[3] / t[0], "%.3f").c_str());
      }
    }
  }
}

int Main(int argc, char** argv) {
  bool quick = std::getenv("TARVO_BENCH_QUICK") != nullptr;
  std::string modulePath;
  LoadOptions load;
  // The CPUs this process may use (taskset, cgroup quota), as the engine's
  // shared pool counts them, so that the peers get as many threads.
  int threads = raster::UsableCpus();
  if (const char* t = std::getenv("TARVO_BENCH_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(t, &end, 10);
    if (*t == '\0' || *end != '\0' || n < 1 || n > 1024) {
      std::fprintf(stderr, "tarvo_bench: error: TARVO_BENCH_THREADS='%s' is not a thread count from 1 to 1024\n", t);
      return 2;
    }
    threads = static_cast<int>(n);
  }
  // Our own options; the rest are Google Benchmark's.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--load") {
      load.on = true;
    } else if (arg == "--load-pinned") {
      load.on = load.pinned = true;
    } else if (arg.rfind("--load-threads=", 0) == 0) {
      char* end = nullptr;
      const long n = std::strtol(arg.c_str() + 15, &end, 10);
      if (arg.size() == 15 || *end != '\0' || n < 1 || n > 1024) {
        std::fprintf(stderr, "tarvo_bench: error: %s: the busy threads' count must be from 1 to 1024\n", arg.c_str());
        return 2;
      }
      load.on = true;
      load.threads = static_cast<int>(n);
    } else if (arg.rfind("--module=", 0) == 0) {
      modulePath = arg.substr(9);
    } else if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: tarvo_bench [--quick] [--module=FILE] [Google Benchmark options]\n\n"
          "Times the pixel engine (smooth and nearest, its deferred banded runner) and its\n"
          "peers (pixman bilinear and nearest, OpenCV warpAffine linear and nearest, one\n"
          "thread and split into as many bands as the engine has threads) drawing the same\n"
          "recorded full frames (a copy of A, then the tiles), memcpy of one frame, and the\n"
          "whole render request ('frame': the module placing the tiles, then the engine);\n"
          "then prints the times and the engine's ratios to the peers.\n\n"
          "  --quick          one workload (1080p, 4 x 3 tiles, rate 100, frame 54 of 60),\n"
          "                   as does TARVO_BENCH_QUICK=1 in the environment\n"
          "  --module=FILE    the effect module (default: the one beside this program)\n"
          "  --load           each run once more beside busy threads of other work, and a\n"
          "                   table of how the engine's ratios to its peers change with them\n"
          "  --load-threads=N that many busy threads (default 2); implies --load\n"
          "  --load-pinned    busy thread k pinned to the k-th CPU the process may use;\n"
          "                   implies --load\n"
          "  TARVO_BENCH_THREADS=N in the environment sets the thread count (default: every\n"
          "                   CPU the process may use)\n\n"
          "With --benchmark_repetitions the table takes each run's median; on a shared\n"
          "machine add --benchmark_enable_random_interleaving=true so that changing load\n"
          "spreads over every method alike.\n\n"
          "Examples:\n"
          "  tarvo_bench\n"
          "  tarvo_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true\n"
          "  tarvo_bench --quick --benchmark_min_time=0.01\n"
          "  tarvo_bench --benchmark_filter='/1920x1080/4x3/.*cold' --benchmark_repetitions=3\n"
          "  taskset -c 0,1 tarvo_bench --load-pinned --benchmark_filter='/1920x1080/.*cold'\n");
      return 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  cv::setNumThreads(1);
  Context context;
  try {
    context.module = LoadModule(modulePath);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo_bench: error: %s\n", e.what());
    return 1;
  }
  context.threads = threads;
  context.pool = std::make_unique<ThreadPool>(threads);
  g_context = &context;

  WorkloadGrid grid;
  if (quick) grid = {{{1920, 1080}}, {{4, 3}}, {100}, {54}, 60};
  const std::vector<Workload> workloads = grid.All();
  std::vector<int> threadCounts{1};
  if (threads > 1) threadCounts.push_back(threads);

  std::vector<std::unique_ptr<std::vector<Tile>>> tiles;
  for (const Workload& w : workloads) tiles.push_back(std::make_unique<std::vector<Tile>>(RecordTiles(*context.module, w)));

  // Each run, and with --load the same run beside the busy threads, which
  // start before its timing loop and stop after it.
  auto add = [&load](const std::string& name, auto&& fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (!load.on) return;
    const size_t slash = name.find('/', name.find('/') + 1);
    const std::string loadedName = name.substr(0, slash) + "+load" + name.substr(slash);
    auto loaded = [fn, load](benchmark::State& s) {
      BusyThreads busy(load.threads, load.pinned);
      fn(s);
    };
    benchmark::RegisterBenchmark(loadedName.c_str(), loaded)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    for (auto [width, height] : grid.sizes) {
      for (int n : threadCounts) {
        add(Key("memcpy", n, std::to_string(width) + "x" + std::to_string(height), cache),
            [=, width = width, height = height](benchmark::State& s) { RunMemcpy(s, width, height, n, cache); });
      }
    }
    for (size_t i = 0; i < workloads.size(); ++i) {
      const Workload w = workloads[i];
      const std::vector<Tile>* t = tiles[i].get();
      for (int n : threadCounts) {
        add(Key("smooth", n, w.Name(), cache),
            [=](benchmark::State& s) { RunEngine(s, w, t, raster::Quality::kSmooth, n, cache); });
        add(Key("nearest", n, w.Name(), cache),
            [=](benchmark::State& s) { RunEngine(s, w, t, raster::Quality::kNearest, n, cache); });
        for (Straight straight : {Straight::kNone, Straight::kOpaque, Straight::kOverlay, Straight::kOverlayOver}) {
          add(Key(kStraightMethods[static_cast<int>(straight)], n, w.Name(), cache),
              [=](benchmark::State& s) { RunFrame(s, w, n, cache, straight); });
        }
        for (Peer peer : {Peer::kPixmanBilinear, Peer::kPixmanNearest, Peer::kOpenCvLinear, Peer::kOpenCvNearest}) {
          add(Key(PeerName(peer), n, w.Name(), cache), [=](benchmark::State& s) { RunPeer(s, w, t, peer, n, cache); });
        }
      }
    }
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintSummary(collector.times, workloads, threadCounts, load);
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
