// Finished videos against FFmpeg doing the same work, in the same run:
//
// - a long clip as image A: `tarvo render` of a 30-frame transition from a
//   120 s 1080p clip to a still, against `ffmpeg -sseof` decoding the
//   clip's last 30 frames to RGBA;
// - a 4-photo 1080p slideshow with music, against FFmpeg's xfade and afade
//   on the same photos (scaled and cropped to fill) and music;
// - a join of two 10 s 1080p clips with sound, against xfade + acrossfade.
//
// Each iteration runs both, one after the other, so the machine's load falls
// on both alike; the ratio is reported per iteration, and its median over
// the repetitions is the figure to read. The videos are encoded alike
// (H.264, CRF 18, preset medium, AAC).
//
// Usage: tarvo_video_bench [--clip FILE] [benchmark options]
// The inputs (a 120 s clip unless --clip, two 10 s clips, four photos, a
// piece of music) are made first, in a temporary folder removed at the end.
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

std::string g_clip, g_still, g_folder;
std::vector<std::string> g_photos, g_clips;
std::string g_music;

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


// ratio = tarvo's time / FFmpeg's, for two commands run in turn.
void Against(benchmark::State& state, const std::vector<std::string>& tarvo, const std::vector<std::string>& ffmpeg) {
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t = Seconds(tarvo);
    const double f = Seconds(ffmpeg);
    state.SetIterationTime(t);
    ours += t;
    theirs += f;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["tarvo_s"] = ours / n;
  state.counters["ffmpeg_s"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
}

const std::vector<std::string> kEncode = {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", "-b:a", "192k"};

void SlideshowAgainstXfade(benchmark::State& state) {
  const std::string out = g_folder + "/show.mp4", ref = g_folder + "/show-ffmpeg.mp4";
  std::vector<std::string> tarvo = {TARVO_BINARY, "slideshow"};
  tarvo.insert(tarvo.end(), g_photos.begin(), g_photos.end());
  tarvo.insert(tarvo.end(), {"-o", out, "--audio", g_music, "-q", "-y"});
  // 3 s a photo, 1 s transitions: offsets 2, 4, 6; 9 s in all.
  std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  for (const std::string& photo : g_photos) ffmpeg.insert(ffmpeg.end(), {"-loop", "1", "-framerate", "25", "-t", "3", "-i", photo});
  ffmpeg.insert(ffmpeg.end(), {"-i", g_music, "-filter_complex",
                               "[0:v]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,setsar=1[p0];"
                               "[1:v]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,setsar=1[p1];"
                               "[2:v]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,setsar=1[p2];"
                               "[3:v]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,setsar=1[p3];"
                               "[p0][p1]xfade=transition=circleopen:duration=1:offset=2[x1];"
                               "[x1][p2]xfade=transition=circleopen:duration=1:offset=4[x2];"
                               "[x2][p3]xfade=transition=circleopen:duration=1:offset=6[v];"
                               "[4:a]atrim=end=9,afade=t=out:st=7:d=2[a]",
                               "-map", "[v]", "-map", "[a]"});
  ffmpeg.insert(ffmpeg.end(), kEncode.begin(), kEncode.end());
  ffmpeg.push_back(ref);
  Against(state, tarvo, ffmpeg);
}

void JoinAgainstXfade(benchmark::State& state) {
  const std::string out = g_folder + "/join.mp4", ref = g_folder + "/join-ffmpeg.mp4";
  std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", g_clips[0], "-i", g_clips[1],
                                     "-filter_complex",
                                     "[0:v][1:v]xfade=transition=circleopen:duration=1:offset=9[v];"
                                     "[0:a][1:a]acrossfade=d=1:c1=qsin:c2=qsin[a]",
                                     "-map", "[v]", "-map", "[a]"};
  ffmpeg.insert(ffmpeg.end(), kEncode.begin(), kEncode.end());
  ffmpeg.push_back(ref);
  Against(state, {TARVO_BINARY, "join", g_clips[0], g_clips[1], "-o", out, "-q", "-y"}, ffmpeg);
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
  g_folder = folder;
  for (int k = 0; k < 4; ++k) {
    // Photos of a camera's shape, 3:2, larger than the video.
    g_photos.push_back(g_folder + "/photo" + std::to_string(k) + ".jpg");
    RunQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                k % 2 ? "mandelbrot=s=2400x1600:start_scale=" + std::to_string(1 + k) : "testsrc2=s=2400x1600",
                "-frames:v", "1", "-q:v", "3", "-y", g_photos.back()});
  }
  g_music = g_folder + "/music.wav";
  RunQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=f=330:d=20", "-y", g_music});
  for (int k = 0; k < 2; ++k) {
    g_clips.push_back(g_folder + "/clip" + std::to_string(k) + ".mp4");
    RunQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                k ? "testsrc2=s=1920x1080:r=25:d=10" : "smptehdbars=s=1920x1080:r=25:d=10", "-f", "lavfi", "-i",
                "sine=f=440:d=10", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y", g_clips.back()});
  }
  if (g_clip.empty()) {
    g_clip = std::string(folder) + "/long.mp4";
    std::fprintf(stderr, "making a 120 s 1080p test clip...\n");
    RunQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=120", "-f",
                "lavfi", "-i", "sine=f=440:d=120", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y",
                g_clip});
  }
  benchmark::RegisterBenchmark("render_from_120s_1080p_clip_vs_ffmpeg_sseof", [](benchmark::State& state) {
    Against(state, {TARVO_BINARY, "render", g_clip, g_still, "--frames", "30", "-o", "-", "--format", "rgba", "-q"},
            {"ffmpeg", "-v", "error", "-nostdin", "-sseof", "-1.2", "-i", g_clip, "-frames:v", "30", "-f", "rawvideo",
             "-pix_fmt", "rgba", "-y", "/dev/null"});
  })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(7)
      ->ReportAggregatesOnly(false);
  benchmark::RegisterBenchmark("slideshow_4_photos_1080p_vs_ffmpeg_xfade", SlideshowAgainstXfade)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5);
  benchmark::RegisterBenchmark("join_2_clips_1080p_vs_ffmpeg_xfade_acrossfade", JoinAgainstXfade)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
