// tarvo_light_bench: what drawing in linear light costs. One 16-bit frame
// as tarvo render draws it with --light linear from two clips (A and B
// decoded from sRGB into linear light, the frame drawn, then encoded back)
// and from two stills (decoded once, before the frames: the frame drawn and
// encoded) against the same frame drawn in code values (--light code, the
// baseline), in the same run, at 2 threads and at every core; the table at
// the end gives the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "bench/workload.h"
#include "cli/transfer_curve.h"
#include "host/frame_renderer.h"

namespace {

// Read twice: DrawFrame takes the tile counts for its settings, and main builds both the benchmark
// names and the table's lookup keys from name, so each name has to be unique.
struct Case {
  const char* name;
  int16_t columns, rows;
};
const Case kCases[] = {{"4x3", 4, 3}, {"32x32", 32, 32}};

// The values index kLightNames, so both lists must keep the same order.
enum class Light { kCode, kLinearClips, kLinearStills };
const char* const kLightNames[] = {"code", "linear-clips", "linear-stills"};

// Only the loop over state is timed. The renderer, the pictures and their first decoding are made
// before it, which is why a still's decoding is left out of its time.
void DrawFrame(benchmark::State& state, const Case& c, int threads, Light light) {
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  // A function-local static, so the module is loaded at the first call and shared by every later
  // benchmark.
  static const std::shared_ptr<Module> module = bench::LoadModule();
  FrameRenderer renderer(module, RasterOptions{raster::Quality::kSmooth, threads});
  raster::Image16 a = bench::MakeImage16(bench::Texture::kBackground, kWidth, kHeight);
  raster::Image16 b = bench::MakeImage16(bench::Texture::kPhoto, kWidth, kHeight);
  raster::Image16 la(kWidth, kHeight), lb(kWidth, kHeight), drawn(kWidth, kHeight), out(kWidth, kHeight);
  FrameRequest request;
  request.part = 30;
  request.total = 60;
  request.settings = EffectSettings{c.columns, c.rows, 130};
  // Stills draw from these linear copies in each iteration. Clips overwrite them inside the loop,
  // so there the decoding counts towards the time.
  DecodeToLinear(a.view(), TransferCurve::kSrgb, la.view());
  DecodeToLinear(b.view(), TransferCurve::kSrgb, lb.view());
  for (auto _ : state) {
    if (light != Light::kCode) {
      if (light == Light::kLinearClips) {
        DecodeToLinear(a.view(), TransferCurve::kSrgb, la.view());
        DecodeToLinear(b.view(), TransferCurve::kSrgb, lb.view());
      }
      renderer.Render(la.view(), lb.view(), drawn.view(), request);
      EncodeFromLinear(drawn.view(), TransferCurve::kSrgb, out.view());
    } else {
      renderer.Render(a.view(), b.view(), out.view(), request);
    }
    // Makes the result count as used, so the compiler cannot drop the drawing as dead work.
    benchmark::DoNotOptimize(out.channels().data());
  }
}

// Prints the usual console lines and also keeps each benchmark's time, in milliseconds by name,
// for main's table.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Failed runs and aggregates (mean, median) are skipped. A benchmark whose runs all fail has
      // no entry, and the table sees it as missing.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.str();
      // UseRealTime adds this suffix to the name. Cutting it turns "code/4x3/threads:2/real_time"
      // back into the "code/4x3/threads:2" that main looks up.
      const size_t slash = name.rfind("/real_time");
      if (slash != std::string::npos) name.resize(slash);
      // The multiplier is units per second, so 12.5 ms / 1000 * 1000 stays 12.5, and a run in
      // another unit is brought to milliseconds as well.
      times[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threadCounts[] = {2, all};
  for (const Case& c : kCases) {
    for (const int threads : threadCounts) {
      for (const Light light : {Light::kCode, Light::kLinearClips, Light::kLinearStills}) {
        const std::string name = std::string(kLightNames[static_cast<int>(light)]) + "/" + c.name + "/threads:" +
                                 std::to_string(threads);
        // The lambda runs later, in RunSpecifiedBenchmarks. c may be held by reference because it
        // is an element of the static kCases, but threads and light are loop variables and must be
        // copied.
        benchmark::RegisterBenchmark(name.c_str(), [&c, threads, light](benchmark::State& state) {
          DrawFrame(state, c, threads, light);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nOne 1080p 16-bit frame (smooth, rate 130, frame 30 of 60): linear light over code values\n");
  std::printf("%-8s %8s %9s %9s %7s %9s %7s\n", "tiles", "threads", "code ms", "clips ms", "ratio", "stills ms",
              "ratio");
  for (const Case& c : kCases) {
    for (const int threads : threadCounts) {
      const std::string tail = std::string("/") + c.name + "/threads:" + std::to_string(threads);
      // Gives NaN for a benchmark that a filter left out or that failed.
      auto time = [&](const char* light) {
        const auto found = collector.times.find(light + tail);
        return found == collector.times.end() ? std::nan("") : found->second;
      };
      const double code = time("code"), clips = time("linear-clips"), stills = time("linear-stills");
      // Without the baseline there is no ratio, so the row is dropped. A missing clips or stills
      // time just prints as nan.
      if (std::isnan(code)) continue;
      std::printf("%-8s %8d %9.2f %9.2f %7.2f %9.2f %7.2f\n", c.name, threads, code, clips, clips / code, stills,
                  stills / code);
    }
  }
  benchmark::Shutdown();
  return 0;
}
