// tarvo_quality: how close each method's frame comes to a 16 x 16
// supersampled render of the same frame, on a finely textured B and on a
// smooth photograph-like B: mean and 99.9th-percentile absolute error per
// channel. Then seams: with a white A and a black B, the pixels inside B
// (their 3 x 3 neighbourhood B in nearest) that a method leaves more than
// 2 levels off B, where tiles meet edge to edge. The engine's two modes are
// measured at 16 bits a channel too, against a 16-bit reference computed
// the same way from the same pictures made at 16 bits. With --check it also
// decides whether the engine's smooth mode is clearly better than the
// libraries' bilinear sampling on every workload, and seamless, at 8 bits
// and (the same goal scaled by 257) at 16.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/peers.h"
#include "bench/reference.h"
#include "bench/workload.h"
#include "cli/transfer_curve.h"
#include "host/frame_renderer.h"

namespace bench {
namespace {

// Filled by main's command line. A threads value of 0 means one per core, which Run works out.
struct Options {
  std::string size = "1920x1080";
  bool check = false;
  int threads = 0;
  std::string module;
};

struct Size {
  int32_t width, height;
};

// Throws a CLI::ValidationError on bad text, which main reports like any other usage error.
Size ParseSize(const std::string& text) {
  int width = 0, height = 0;
  char extra = 0;
  // The extra %c catches trailing text: "1920x1080" converts two fields, but "1920x1080p" converts
  // three and is refused.
  if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &extra) != 2 || width < 1 || height < 1 ||
      width > FrameRenderer::kMaxSide || height > FrameRenderer::kMaxSide) {
    throw CLI::ValidationError("--size", "'" + text + "' is not WIDTHxHEIGHT with sides from 1 to " +
                                             std::to_string(FrameRenderer::kMaxSide));
  }
  return {width, height};
}

// Indexed by the method enum below, so both must keep the same order.
const char* const kMethodNames[] = {"smooth", "nearest", "pixman-bilinear", "pixman-nearest", "opencv-linear",
                                    "opencv-nearest"};
constexpr int kMethods = 6;
// These index stats, frames and kMethodNames. kSmooth and kNearest must stay 0 and 1, because they
// also index the two-element 16-bit arrays, and the four library methods must follow from 2 in the
// order of Run's peers array.
enum { kSmooth, kNearest, kPixmanBilinear, kPixmanNearest, kOpenCvLinear, kOpenCvNearest };

// The most mean error smooth may have on a channel: half the better of the
// libraries' bilinear ones, or 0.1 levels, in 8-bit levels.
double SmoothGoal(const ErrorStats stats[kMethods], int c) {
  // With pixman at 0.6 and OpenCV at 0.5 the goal is 0.25. With both at 0.1, half would be 0.05,
  // so the floor of 0.1 applies and smooth is not failed over a difference too small to matter.
  const double better = std::min(stats[kPixmanBilinear].mean[c], stats[kOpenCvLinear].mean[c]);
  return std::max(0.5 * better, 0.1);
}

// Smooth passes on a channel when its mean error is within the goal (at 16
// bits, within the goal times 257: the goal in 16-bit levels).
bool SmoothPasses(const ErrorStats stats[kMethods], int c) { return stats[kSmooth].mean[c] <= SmoothGoal(stats, c); }

// Run gives the same Workload to RecordTiles for the reference and the libraries, so part, total
// and settings are passed on unchanged; otherwise the engine would be compared with a different
// frame.
FrameRequest RequestOf(const Workload& w) {
  FrameRequest request;
  request.part = w.part;
  request.total = w.total;
  request.settings = EffectSettings{w.columns, w.rows, w.rate};
  return request;
}

// Pixels whose 3 x 3 neighbourhood is B (black) in `nearest` and that
// differ from B by more than 2 levels in `frame`; the largest difference.
struct Seams {
  int64_t pixels = 0;
  int worst = 0;
};
// At 16 bits, more than 2 x 257 off, and the largest difference in 16-bit
// levels.
template <typename Channel>
Seams CountSeams(const raster::ImageViewOf<Channel>& nearest, const raster::ImageViewOf<Channel>& frame) {
  // Relies on the pictures being a white A and a black B: a black pixel in nearest then marks B,
  // and a channel's value in frame is itself its distance from B. Both views must have the same
  // size.
  Seams seams;
  // The limit is 2 levels at 8 bits and 2 * 257 = 514 at 16, the same share of full range.
  const int most = sizeof(Channel) == 1 ? 2 : 2 * raster::kDepthScale;
  auto isB = [&](int32_t x, int32_t y) {
    const Channel* p = nearest.At(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  };
  // The outermost pixels are left out because they lack a full 3 x 3 neighbourhood, so a frame
  // under 3 pixels wide or high counts none.
  for (int32_t y = 1; y + 1 < frame.height; ++y) {
    for (int32_t x = 1; x + 1 < frame.width; ++x) {
      const Channel* p = frame.At(x, y);
      // Alpha is ignored. A pixel of (3, 0, 0) is 3 off and goes on to the neighbourhood test,
      // while (2, 2, 2) is within the 8-bit limit.
      const int off = std::max({int{p[0]}, int{p[1]}, int{p[2]}});
      if (off <= most) continue;
      // The neighbourhood is looked at only for pixels already over the limit, and both loops stop
      // at the first neighbour that is not B. This keeps the true outer edge of the tiles, where
      // blending with A is right, from being counted as a seam.
      bool inside = true;
      for (int32_t dy = -1; inside && dy <= 1; ++dy) {
        for (int32_t dx = -1; inside && dx <= 1; ++dx) inside = isB(x + dx, y + dy);
      }
      if (inside) ++seams.pixels, seams.worst = std::max(seams.worst, off);
    }
  }
  return seams;
}

// Measures the errors first, for both textures over the whole grid, and then the seams. The order
// matters because the seam part paints over a and a16, which the error part draws from.
int Run(const Options& o) {
  const Size size = ParseSize(o.size);
  const int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  cv::setNumThreads(1);
  const std::shared_ptr<Module> module = LoadModule(o.module);
  FrameRenderer smooth(module, RasterOptions{raster::Quality::kSmooth, threads});
  FrameRenderer nearest(module, RasterOptions{raster::Quality::kNearest, threads});

  // One size only, crossed with the rates below and the grid's own tile counts and frames.
  WorkloadGrid grid;
  grid.sizes = {{size.width, size.height}};
  // The whole grid turns as one at rates 100 and -100: tiles meet edge to
  // edge through most of the transition.
  grid.rates = {100, -100, 130};
  raster::Image a = MakeImage(Texture::kBackground, size.width, size.height);
  raster::Image reference(size.width, size.height);
  // One frame for each method, reused by each workload. Every method redraws the whole frame, so
  // nothing carries over from the workload before.
  std::vector<raster::Image> frames(kMethods, raster::Image(size.width, size.height));
  // The engine at 16 bits: smooth and nearest.
  raster::Image16 a16 = MakeImage16(Texture::kBackground, size.width, size.height);
  raster::Image16 reference16(size.width, size.height);
  // Only the engine draws at 16 bits, so there are two frames, indexed by kSmooth and kNearest.
  std::vector<raster::Image16> frames16(2, raster::Image16(size.width, size.height));
  // Linear light: the 16-bit pictures decoded from sRGB, drawn, compared
  // with a reference drawn from the same linear pictures.
  raster::Image16 linearA(size.width, size.height), linearB(size.width, size.height);
  // Decoded once, since A is the same for both textures. B changes with the texture and is decoded
  // in the loop.
  DecodeToLinear(a16.view(), TransferCurve::kSrgb, linearA.view());
  int failures = 0, failures16 = 0, failuresLinear = 0;

  std::printf("Absolute error against a 16 x 16 supersampled render, levels of 255 (smooth16 and nearest16: the\n"
              "engine at 16 bits against a 16-bit render, levels of 65535; smooth-linear: the same in linear\n"
              "light, both drawn from the pictures decoded from sRGB, in linear levels of 65535), per channel R G B\n");
  std::printf("%-6s %-30s %-16s %22s %14s\n", "B", "workload", "method", "mean", "p99.9");
  for (Texture texture : {Texture::kFine, Texture::kPhoto}) {
    raster::Image b = MakeImage(texture, size.width, size.height);
    raster::Image16 b16 = MakeImage16(texture, size.width, size.height);
    for (const Workload& w : grid.All()) {
      // The reference and the four library methods draw from this one list, so their errors come
      // from how they sample and not from where the tiles lie.
      const std::vector<Tile> tiles = RecordTiles(*module, w);
      RenderReference(a.view(), b.view(), tiles, reference.view(), threads);
      const FrameRequest request = RequestOf(w);
      smooth.Render(a.view(), b.view(), frames[kSmooth].view(), request);
      nearest.Render(a.view(), b.view(), frames[kNearest].view(), request);
      // The order must follow the method enum from kPixmanBilinear on, since frame 2 + p takes the
      // result of peer p.
      const Peer peers[] = {Peer::kPixmanBilinear, Peer::kPixmanNearest, Peer::kOpenCvLinear, Peer::kOpenCvNearest};
      // Each PeerFrame lives for this statement only: it is built for these tiles, draws the frame
      // as a single band and is destroyed.
      for (int p = 0; p < 4; ++p) PeerFrame(peers[p], tiles, a.view(), b.view(), frames[2 + p].view(), 1).Draw();

      ErrorStats stats[kMethods];
      for (int m = 0; m < kMethods; ++m) {
        stats[m] = CompareFrames(frames[m].view(), reference.view());
        const ErrorStats& s = stats[m];
        std::printf("%-6s %-30s %-16s %6.3f %6.3f %6.3f   %4d %4d %4d\n", TextureName(texture), w.Name().c_str(),
                    kMethodNames[m], s.mean[0], s.mean[1], s.mean[2], s.p999[0], s.p999[1], s.p999[2]);
      }
      if (o.check) {
        // A workload fails as a whole if one channel misses, and each channel that misses gets its
        // own line. The failure counters therefore count workloads, not channels.
        bool pass = true;
        for (int c = 0; c < 3; ++c) {
          if (SmoothPasses(stats, c)) continue;
          pass = false;
          // Picks the library whose error set the goal, so that the message names the right one;
          // on a tie it names pixman.
          const bool pixman = stats[kPixmanBilinear].mean[c] <= stats[kOpenCvLinear].mean[c];
          const double better = stats[pixman ? kPixmanBilinear : kOpenCvLinear].mean[c];
          std::printf("  FAIL on %c: smooth's mean error %.3f is above both %.3f (half of %s's %.3f) and 0.1\n",
                      "RGB"[c], stats[kSmooth].mean[c], 0.5 * better, pixman ? "pixman-bilinear" : "opencv-linear",
                      better);
        }
        if (!pass) ++failures;
      }
      // reference16 is used again for linear light further down, so the 16-bit comparisons have to
      // be finished before that.
      RenderReference(a16.view(), b16.view(), tiles, reference16.view(), threads);
      smooth.Render(a16.view(), b16.view(), frames16[kSmooth].view(), request);
      nearest.Render(a16.view(), b16.view(), frames16[kNearest].view(), request);
      ErrorStats deep[2];
      for (int m = 0; m < 2; ++m) {
        deep[m] = CompareFrames(frames16[m].view(), reference16.view());
        const ErrorStats& s = deep[m];
        std::printf("%-6s %-30s %-16s %6.0f %6.0f %6.0f  %5d %5d %5d\n", TextureName(texture), w.Name().c_str(),
                    m == kSmooth ? "smooth16" : "nearest16", s.mean[0], s.mean[1], s.mean[2], s.p999[0], s.p999[1],
                    s.p999[2]);
      }
      if (o.check) {
        bool pass = true;
        for (int c = 0; c < 3; ++c) {
          // The goal still comes from the libraries' 8-bit errors, as they draw no 16-bit frame
          // here. One 8-bit level is 65535 / 255 = 257 levels at 16 bits, so a goal of 0.25
          // becomes 64.25.
          const double goal = raster::kDepthScale * SmoothGoal(stats, c);
          if (deep[kSmooth].mean[c] <= goal) continue;
          pass = false;
          std::printf("  FAIL on %c at 16 bits: smooth16's mean error %.1f is above %.1f (257 times the 8-bit goal)\n",
                      "RGB"[c], deep[kSmooth].mean[c], goal);
        }
        if (!pass) ++failures16;
      }
      DecodeToLinear(b16.view(), TransferCurve::kSrgb, linearB.view());
      // Overwrites the 16-bit reference with one drawn from the linear pictures. The smooth frame
      // is drawn over in the same way on the next line, and the two are compared in linear levels
      // without encoding back to sRGB.
      RenderReference(linearA.view(), linearB.view(), tiles, reference16.view(), threads);
      smooth.Render(linearA.view(), linearB.view(), frames16[kSmooth].view(), request);
      const ErrorStats linear = CompareFrames(frames16[kSmooth].view(), reference16.view());
      std::printf("%-6s %-30s %-16s %6.0f %6.0f %6.0f  %5d %5d %5d\n", TextureName(texture), w.Name().c_str(),
                  "smooth-linear", linear.mean[0], linear.mean[1], linear.mean[2], linear.p999[0], linear.p999[1],
                  linear.p999[2]);
      if (o.check) {
        bool pass = true;
        for (int c = 0; c < 3; ++c) {
          // The same scaled goal as for smooth16, although these errors are measured in linear
          // levels.
          const double goal = raster::kDepthScale * SmoothGoal(stats, c);
          if (linear.mean[c] <= goal) continue;
          pass = false;
          std::printf("  FAIL on %c in linear light: smooth-linear's mean error %.1f is above %.1f (257 times the "
                      "8-bit goal)\n", "RGB"[c], linear.mean[c], goal);
        }
        if (!pass) ++failuresLinear;
      }
      // Output to a pipe or file is buffered in blocks; flushing after each workload lets a long
      // run be followed as it goes.
      std::fflush(stdout);
    }
  }
  if (o.check) {
    // The grid is walked once for each of the two textures, hence twice its size.
    const size_t all = 2 * grid.All().size();
    if (failures) {
      std::printf("FAIL: smooth misses the quality goal on %d of %zu workloads\n", failures, all);
    } else {
      std::printf("PASS: smooth meets the quality goal on all %zu workloads\n", all);
    }
    if (failures16) {
      std::printf("FAIL: smooth16 misses the quality goal at 16 bits on %d of %zu workloads\n", failures16, all);
    } else {
      std::printf("PASS: smooth16 meets the quality goal at 16 bits on all %zu workloads\n", all);
    }
    if (failuresLinear) {
      std::printf("FAIL: smooth-linear misses the quality goal in linear light on %d of %zu workloads\n",
                  failuresLinear, all);
    } else {
      std::printf("PASS: smooth-linear meets the quality goal in linear light on all %zu workloads\n", all);
    }
  }

  // Seams: white A, black B.
  std::printf("\nSeams, white A over black B: pixels inside B (3 x 3 neighbourhood B in nearest) more than 2 levels "
              "off B, and the largest difference\n");
  std::printf("%-30s %-16s %10s %6s\n", "workload", "method", "pixels", "worst");
  // Paints over the gradient A that the error tables used, so nothing below may count on the old
  // picture. Alpha becomes 255 along with the colours.
  std::fill(a.bytes().begin(), a.bytes().end(), uint8_t{255});
  raster::Image black(size.width, size.height);
  // Starts at byte 3 and steps by 4, so only alpha is written. The colour channels stay as the new
  // image has them, and CountSeams needs them to be 0.
  for (size_t i = 3; i < black.bytes().size(); i += 4) black.bytes()[i] = 255;
  std::fill(a16.channels().begin(), a16.channels().end(), uint16_t{65535});
  raster::Image16 black16(size.width, size.height);
  for (size_t i = 3; i < black16.channels().size(); i += 4) black16.channels()[i] = 65535;
  int seamed = 0;
  // Nearest has no row of its own because it serves as the mask that says which pixels are B.
  const int seamMethods[] = {kSmooth, kPixmanBilinear, kOpenCvLinear};
  for (const Workload& w : grid.All()) {
    const std::vector<Tile> tiles = RecordTiles(*module, w);
    const FrameRequest request = RequestOf(w);
    smooth.Render(a.view(), black.view(), frames[kSmooth].view(), request);
    // Has to be drawn before CountSeams runs, since it decides for all three methods which pixels
    // lie inside B.
    nearest.Render(a.view(), black.view(), frames[kNearest].view(), request);
    PeerFrame(Peer::kPixmanBilinear, tiles, a.view(), black.view(), frames[kPixmanBilinear].view(), 1).Draw();
    PeerFrame(Peer::kOpenCvLinear, tiles, a.view(), black.view(), frames[kOpenCvLinear].view(), 1).Draw();
    for (int m : seamMethods) {
      // The libraries' frames are judged by the engine's nearest mask as well, so all methods are
      // tested on the same pixels.
      const Seams seams = CountSeams(frames[kNearest].view(), frames[m].view());
      std::printf("%-30s %-16s %10lld %6d\n", w.Name().c_str(), kMethodNames[m], static_cast<long long>(seams.pixels),
                  seams.worst);
      // Only the engine's smooth mode can fail here; the libraries' counts are printed for
      // comparison.
      if (m == kSmooth && seams.pixels > 0) ++seamed;
    }
    // At 16 bits, more than 2 x 257 levels off.
    smooth.Render(a16.view(), black16.view(), frames16[kSmooth].view(), request);
    nearest.Render(a16.view(), black16.view(), frames16[kNearest].view(), request);
    // The mask is the 16-bit nearest frame this time, because CountSeams takes both views with the
    // same channel type.
    const Seams seams = CountSeams(frames16[kNearest].view(), frames16[kSmooth].view());
    std::printf("%-30s %-16s %10lld %6d\n", w.Name().c_str(), "smooth16", static_cast<long long>(seams.pixels),
                seams.worst);
    if (seams.pixels > 0) ++seamed;
    std::fflush(stdout);
  }
  if (o.check) {
    if (seamed) {
      std::printf("FAIL: smooth leaves seams between tiles on %d of %zu workloads\n", seamed, grid.All().size());
    } else {
      std::printf("PASS: smooth leaves no seam on all %zu workloads\n", grid.All().size());
    }
  }
  return failures || failures16 || failuresLinear || seamed ? 1 : 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options o;
  CLI::App app{"Measures how close each way of drawing tiles comes to a 16 x 16 supersampled render of the same\n"
               "frame: the engine's smooth and nearest modes, pixman bilinear and nearest, OpenCV warpAffine\n"
               "linear and nearest. Image A is a soft gradient; B is a finely textured image, then a smooth\n"
               "photograph-like one. Workloads: 4 x 3 and 32 x 32 tiles, rates 100, -100 and 130, frames 18,\n"
               "36 and 54 of 60. Then seams: with a white A and a black B, the pixels inside B that a method\n"
               "leaves more than 2 levels off B where tiles meet. The engine's modes are measured at 16 bits a\n"
               "channel too (smooth16, nearest16), against a 16-bit render made the same way.",
               "tarvo_quality"};
  // default_str only sets what the help shows. The value used when the option is absent is the one
  // in Options, so the two must be changed together.
  app.add_option("--size", o.size, "frame size WIDTHxHEIGHT")->type_name("WxH")->default_str("1920x1080");
  app.add_flag("--check", o.check,
               "exit 1 unless smooth's mean error, per channel, is at most half the better of pixman and OpenCV "
               "bilinear, or at most 0.1 levels, on every workload, and it leaves no seam; at 16 bits the same "
               "goal times 257");
  // The range starts at 0 because 0 is the value that asks for all cores.
  app.add_option("--threads", o.threads, "threads for the reference and the engine (default: all cores)")
      ->type_name("N")
      ->check(CLI::Range(0, 1024));
  app.add_option("--module", o.module, "the effect module (default: the one beside this program)")->type_name("FILE");
  app.footer("\nExamples:\n"
             "  tarvo_quality\n"
             "  tarvo_quality --size 960x540 --check\n");
  try {
    app.parse(argc, argv);
    // Run is called inside the try because it checks --size itself: its ValidationError is a
    // CLI::ParseError, so a bad size exits with 2 like an unknown option. Other exceptions exit
    // with 1. The ParseError handler must stay first, since that type derives from std::exception
    // too.
    return bench::Run(o);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a request for help as an exception with exit code 0, and app.exit prints the
    // help text and returns that code.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::fprintf(stderr, "tarvo_quality: error: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo_quality: error: %s\n", e.what());
    return 1;
  }
}
