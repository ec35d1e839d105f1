// What a long clip as image A costs: `tarvo render` of a 30-frame
// transition from a 120 s 1080p clip to a still, against FFmpeg's own seek
// to the clip's last 30 frames (`ffmpeg -sseof`, decoded to RGBA), in the
// same run. Each iteration runs both, one after the other, so the machine's
// load falls on both alike; the ratio is reported per iteration and its
// median over the repetitions is the figure to read.
//
// Usage: tarvo_seek_bench [--clip FILE] [benchmark options]
// Without --clip, a 120 s 1920x1080 25 fps test clip with sound is made
// first (about 15 s) in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_clip, g_still;

// Runs a program (no shell) with its output thrown away; exits on failure.
void RunQuietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "tarvo_seek_bench: cannot run %s\n", args[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tarvo_seek_bench: %s failed\n", args[0].c_str());
    std::exit(1);
  }
}

double Seconds(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  RunQuietly(args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void TarvoAgainstFfmpegSeek(benchmark::State& state) {
  double tarvo = 0, ffmpeg = 0;
  for (auto _ : state) {
    const double t = Seconds({TARVO_BINARY, "render", g_clip, g_still, "--frames", "30", "-o", "-", "--format",
                              "rgba", "-q"});
    const double f = Seconds({"ffmpeg", "-v", "error", "-nostdin", "-sseof", "-1.2", "-i", g_clip, "-frames:v", "30",
                              "-f", "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null"});
    state.SetIterationTime(t);
    tarvo += t;
    ffmpeg += f;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["tarvo_s"] = tarvo / n;
  state.counters["ffmpeg_sseof_s"] = ffmpeg / n;
  state.counters["ratio"] = tarvo / ffmpeg;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clip") == 0 && i + 1 < argc) {
      g_clip = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  char folder[] = "/tmp/tarvo-seek-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_still = std::string(folder) + "/b.png";
  RunQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080", "-frames:v", "1",
              "-y", g_still});
  if (g_clip.empty()) {
    g_clip = std::string(folder) + "/long.mp4";
    std::fprintf(stderr, "making a 120 s 1080p test clip...\n");
    RunQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=120", "-f",
                "lavfi", "-i", "sine=f=440:d=120", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y",
                g_clip});
  }
  benchmark::RegisterBenchmark("render_from_120s_1080p_clip_vs_ffmpeg_sseof", TarvoAgainstFfmpegSeek)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(7)
      ->ReportAggregatesOnly(false);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
