// Video through the ffmpeg and ffprobe programs: they read and write every
// format the installed FFmpeg knows, and a child process keeps a codec's
// crash or leak out of ours. Each runs from an argv (never a shell), in its
// own process group (a Ctrl-C at the terminal reaches only tarvo, which
// decides what to stop and clean up), with file names given as "file:NAME"
// so a name starting with '-' or holding ':' is always just a file.
//
// Every wait on a child also waits for a caught signal (InterruptWatch), so
// an ffmpeg that stops reading or writing cannot hold off Ctrl-C; a child
// is ended with its whole process group, so a wrapper script's own
// children go with it.
//
// Frames travel as raw RGBA. Standard error is read alongside the frames, so
// ffmpeg never stalls on a full pipe, and its last lines explain a failure.
// Our end of ffmpeg's standard input is a socket written with MSG_NOSIGNAL:
// when ffmpeg dies the write fails with EPIPE instead of raising SIGPIPE,
// without touching the process's signal handling.
#include "cli/video_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <type_traits>
#include <utility>

#include "cli/image_io.h"
#include "cli/interrupt.h"
#include "cli/transfer_curve.h"

extern char** environ;

namespace {

const char kNotInstalled[] = "FFmpeg is not installed (install the Debian package ffmpeg)";
constexpr size_t kTailBytes = 4096;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A line ffmpeg printed without the "[mov,mp4 @ 0x5581c0a3d00] " that says
// which part of it spoke, where: noise to a user.
std::string WithoutContext(const std::string& line) {
  const size_t at = line.find(" @ 0x");
  const size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || at == std::string::npos || close == std::string::npos || close < at) return line;
  return line.substr(close + 2);
}

// A running ffmpeg or ffprobe with pipes to its standard streams.
class Child {
 public:
  // Starts program with args. Its standard input is a socket we write when
  // feed is set, else /dev/null; its standard output a pipe we read when
  // collect is set, else /dev/null; its standard error always a pipe.
  // passOutput: its standard output is ours (when collect is not set).
  Child(const std::vector<std::string>& args, bool feed, bool collect, bool passOutput = false) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw MediaError("cannot run " + args[0] + ": " + DescribeErrno(errno));
    errors_.reset(errPipe[0]);
    Fd childErr(errPipe[1]);
    Fd childIn, childOut;
    if (feed) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw MediaError("cannot run " + args[0] + ": " + DescribeErrno(errno));
      }
      input_.reset(pair[0]);
      childIn.reset(pair[1]);
      // ffmpeg only reads; a shut write side lets it see the end of the frames.
      shutdown(pair[1], SHUT_WR);
    }
    if (collect) {
      int outPipe[2];
      if (pipe2(outPipe, O_CLOEXEC) != 0) throw MediaError("cannot run " + args[0] + ": " + DescribeErrno(errno));
      output_.reset(outPipe[0]);
      childOut.reset(outPipe[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed) {
      posix_spawn_file_actions_adddup2(&actions, childIn.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (collect) {
      posix_spawn_file_actions_adddup2(&actions, childOut.get(), 1);
    } else if (!passOutput) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, childErr.get(), 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int status = posix_spawnp(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) pid_ = -1;
    if (status == ENOENT) throw FfmpegMissing(kNotInstalled);
    if (status != 0) throw MediaError("cannot run " + args[0] + ": " + DescribeErrno(status));
  }

  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);  // its own process group (see posix_spawnattr_setpgroup)
      kill(pid_, SIGKILL);
      Reap();
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads up to size bytes of its standard output, keeping up with its
  // standard error meanwhile. Returns 0 at the end of the output.
  size_t Read(uint8_t* data, size_t size) {
    for (;;) {
      Pump(POLLIN, output_.get());
      const ssize_t got = read(output_.get(), data, size);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR && errno != EAGAIN) throw MediaError("cannot read from ffmpeg: " + DescribeErrno(errno));
    }
  }

  // Writes all of data to its standard input, keeping up with its standard
  // error meanwhile. Returns false when it has stopped reading (it exited).
  bool Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      Pump(POLLOUT, input_.get());
      const ssize_t sent = send(input_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EPIPE || errno == ECONNRESET) return false;
        throw MediaError("cannot write to ffmpeg: " + DescribeErrno(errno));
      }
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  // Closes its standard input and output, reads the rest of its standard
  // error and waits for it. Returns the wait status.
  int Wait() {
    input_.reset();
    output_.reset();
    while (errors_.get() >= 0) Pump(0, -1);
    if (!line_.empty()) KeepLine();
    return Reap();
  }

  // Calls report with the frame count of each -progress report ffmpeg
  // writes on its standard error (-progress pipe:2), whenever we wait on it.
  void OnProgress(std::function<void(int64_t)> report) { progress_ = std::move(report); }

  // The last lines it printed, joined into one line. ffmpeg names the
  // file it was given as "file:NAME": a line that begins "file:NAME: " is
  // about the file our message names already, and loses that; elsewhere
  // the name is shown as the user knows it, so the line stays whole
  // ("Error writing trailer of 'out.mp4': No space left on device").
  std::string Tail(const std::string& file, const std::string& shown) const {
    const std::string given = "file:" + file;
    std::vector<std::string> lines;
    std::string line;
    auto keep = [&] {
      if (line.empty()) return;
      line = WithoutContext(line);
      if (line.compare(0, given.size() + 2, given + ": ") == 0) line.erase(0, given.size() + 2);
      for (size_t at = 0; (at = line.find(given, at)) != std::string::npos;) {
        line.replace(at, given.size(), Quoted(shown));
        at += Quoted(shown).size();
      }
      lines.push_back(Printable(line));
      line.clear();
    };
    for (char c : tail_) {
      if (c == '\n' || c == '\r') {
        keep();
      } else {
        line += c;
      }
    }
    keep();
    const size_t count = std::min<size_t>(lines.size(), 3);
    std::string text;
    for (size_t i = lines.size() - count; i < lines.size(); ++i) text += (text.empty() ? "" : "; ") + lines[i];
    return text.empty() ? "it printed nothing" : text;
  }

 private:
  // Waits until fd is ready for events (none when fd is -1), reading
  // standard error whenever it has something.
  void Pump(short events, int fd) {
    for (;;) {
      pollfd polls[3];  // fd, standard error, the interrupt wake-up
      nfds_t count = 0;
      if (fd >= 0) polls[count++] = {fd, events, 0};
      const nfds_t errorSlot = count;
      if (errors_.get() >= 0) polls[count++] = {errors_.get(), POLLIN, 0};
      if (count == 0) return;
      if (InterruptWatch::WakeFd() >= 0) polls[count++] = {InterruptWatch::WakeFd(), POLLIN, 0};
      if (poll(polls, count, -1) < 0 && errno != EINTR) {
        throw MediaError("cannot wait for ffmpeg: " + DescribeErrno(errno));
      }
      InterruptWatch::ThrowIfCaught();  // the wake-up, or EINTR in this thread
      if (errorSlot < count && polls[errorSlot].revents) {
        char buffer[4096];
        const ssize_t got = read(errors_.get(), buffer, sizeof buffer);
        if (got > 0) {
          Keep(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          errors_.reset();
        }
      }
      if (fd >= 0 && polls[0].revents) return;
    }
  }

  // What it printed on standard error, kept for Tail(); with a progress
  // callback, ffmpeg's -progress lines ("frame=120", "progress=continue")
  // go to the callback instead.
  void Keep(const char* data, size_t size) {
    if (!progress_) {
      KeepText(data, size);
      return;
    }
    for (size_t k = 0; k < size; ++k) {
      if (data[k] != '\n') {
        line_ += data[k];
        continue;
      }
      KeepLine();
    }
  }

  void KeepLine() {
    const size_t eq = line_.find('=');
    const bool report = eq != std::string::npos && eq > 0 &&
                        std::all_of(line_.begin(), line_.begin() + static_cast<ptrdiff_t>(eq), [](char c) {
                          return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
                        });
    if (report) {
      if (line_.compare(0, eq, "frame") == 0) progress_(std::strtoll(line_.c_str() + eq + 1, nullptr, 10));
    } else {
      line_ += '\n';
      KeepText(line_.data(), line_.size());
    }
    line_.clear();
  }

  void KeepText(const char* data, size_t size) {
    tail_.append(data, size);
    if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  }

  int Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  Fd input_, output_, errors_;
  std::string tail_, line_;
  std::function<void(int64_t)> progress_;
};

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string StatusText(int status) {
  if (WIFSIGNALED(status)) return "it was stopped by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// "30000/1001" or "25" as a number; 0 for "0/0" and anything unreadable.
double ParseRate(const std::string& text) {
  double num = 0, den = 1;
  const size_t slash = text.find('/');
  try {
    num = std::stod(text.substr(0, slash));
    if (slash != std::string::npos) den = std::stod(text.substr(slash + 1));
  } catch (const std::exception&) {
    return 0;
  }
  return den > 0 && num > 0 ? num / den : 0;
}

// What ffprobe prints about the file with these options.
std::string RunProbe(const std::string& path, std::vector<std::string> options) {
  CheckReadableFile(path);
  options.insert(options.begin(), {"ffprobe", "-v", "error"});
  options.push_back("file:" + path);
  Child child(options, false, true);
  std::string text;
  uint8_t buffer[4096];
  while (const size_t got = child.Read(buffer, sizeof buffer)) text.append(reinterpret_cast<char*>(buffer), got);
  const int status = child.Wait();
  if (!Succeeded(status)) {
    const std::string reason = child.Tail(path, path);
    throw NotAClip(Quoted(path) + " is not a video FFmpeg can read: " + reason, reason);
  }
  return text;
}

// Calls f with each line of ffprobe's output, without its newline.
template <typename F>
void ForEachLine(const std::string& text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

// Runs ffprobe on the clip's first video stream; counting frames decodes it all.
VideoInfo Probe(const std::string& path, bool countFrames) {
  std::vector<std::string> args = {"-select_streams", "v:0"};
  if (countFrames) args.push_back("-count_frames");
  args.insert(args.end(), {"-show_entries",
                           "stream=codec_name,pix_fmt,width,height,avg_frame_rate,r_frame_rate,nb_read_frames:stream_side_data=rotation",
                           "-of", "default=noprint_wrappers=1"});
  const std::string text = RunProbe(path, args);
  VideoInfo info;
  double avgRate = 0, baseRate = 0;
  int64_t rotation = 0;
  ForEachLine(text, [&](const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const int64_t number = std::strtoll(value.c_str(), nullptr, 10);
    if (key == "width") info.width = static_cast<int32_t>(std::clamp<int64_t>(number, 0, INT32_MAX));
    if (key == "height") info.height = static_cast<int32_t>(std::clamp<int64_t>(number, 0, INT32_MAX));
    if (key == "nb_read_frames") info.frames = std::max<int64_t>(number, 0);
    if (key == "avg_frame_rate") avgRate = ParseRate(value);
    if (key == "r_frame_rate") baseRate = ParseRate(value);
    if (key == "rotation") rotation = number;
    if (key == "codec_name") info.exr = value == "exr";
    if (key == "pix_fmt") info.alpha = value.find('a') != std::string::npos && value.rfind("gray", 0) != 0;
  });
  if (info.width <= 0 || info.height <= 0) throw NotAClip(Quoted(path) + " has no video stream", "there is no video in it");
  // ffmpeg turns frames upright as it decodes them; report that size.
  if (rotation % 180 != 0) std::swap(info.width, info.height);
  info.fps = avgRate > 0 ? avgRate : baseRate;
  return info;
}

std::string FramesText(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

std::string RateText(double fps) {
  // NTSC rates as the exact fractions they stand for.
  for (const double base : {24.0, 30.0, 60.0, 120.0}) {
    if (std::fabs(fps - base * 1000 / 1001) < 1e-3) return std::to_string(static_cast<int>(base) * 1000) + "/1001";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", fps);
  return text;
}

}  // namespace

VideoInfo ProbeVideo(const std::string& path) { return Probe(path, true); }

namespace {

// A picture's memory as bytes.
std::pair<uint8_t*, size_t> Bytes(raster::Image& image) { return {image.bytes().data(), image.bytes().size()}; }
std::pair<uint8_t*, size_t> Bytes(DeepImage& image) {
  return {reinterpret_cast<uint8_t*>(image.channels().data()), image.channels().size() * sizeof(uint16_t)};
}

// ffmpeg decoding a clip's first video stream, upright, to raw RGBA frames.
class FrameStream {
 public:
  // limit: stop after that many frames (-1: all of them). deep: frames of
  // 16 bits a sample (rgba64le), else 8 (rgba).
  FrameStream(const std::string& path, const VideoInfo& info, int64_t limit, bool deep = false)
      : path_(path), info_(info) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                     "-i", "file:" + path, "-map", "0:v:0", "-fps_mode", "passthrough"};
    if (limit >= 0) args.insert(args.end(), {"-frames:v", std::to_string(limit)});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", deep ? "rgba64le" : "rgba", "pipe:1"});
    child_ = std::make_unique<Child>(args, false, true);
  }
  // ffmpeg run with args, which write frames of info's size to its standard output.
  FrameStream(const std::string& path, const VideoInfo& info, const std::vector<std::string>& args)
      : path_(path), info_(info), child_(std::make_unique<Child>(args, false, true)) {}

  // The next frame into frame (raster::Image, or DeepImage for rgba64le);
  // false at the end of the clip (after checking that ffmpeg got there
  // without failing).
  template <typename Picture>
  bool Next(Picture& frame) {
    if (!child_) return false;
    // (A moved-from image keeps its size but not its pixels.)
    if (frame.width() != info_.width || frame.height() != info_.height ||
        Bytes(frame).second != static_cast<size_t>(info_.width) * info_.height * 4 * sizeof(*frame.view().pixels)) {
      frame = Picture(info_.width, info_.height);
    }
    const auto [bytes, frameBytes] = Bytes(frame);
    size_t filled = 0;
    while (filled < frameBytes) {
      const size_t got = child_->Read(bytes + filled, frameBytes - filled);
      if (got == 0) break;
      filled += got;
    }
    if (filled == frameBytes) {
      ++decoded_;
      return true;
    }
    // The end; a partial frame means ffmpeg failed, and its status says so.
    const int status = child_->Wait();
    const std::string tail = child_->Tail(path_, path_);
    child_.reset();
    if (!Succeeded(status)) throw MediaError("ffmpeg failed on " + Quoted(path_) + ": " + tail);
    return false;
  }

  int64_t decoded() const { return decoded_; }

 private:
  std::string path_;
  VideoInfo info_;
  std::unique_ptr<Child> child_;
  int64_t decoded_ = 0;
};

[[noreturn]] void ThrowTooShort(const std::string& path, int64_t frames, int64_t needed) {
  throw MediaError(Quoted(path) + " has " + FramesText(frames) + ", " + std::to_string(needed) + " are needed");
}

void CheckFrameRange(const std::string& path, int64_t first, int64_t count) {
  if (count < 0) throw MediaError("cannot read a negative number of frames from " + Quoted(path));
  if (first < 0 && count > -first) {
    throw MediaError("cannot read " + FramesText(count) + " from the last " + FramesText(-first) + " of " + Quoted(path));
  }
}

}  // namespace

namespace {

// An OpenEXR picture's linear light as sRGB code values: ffmpeg hands over
// its planes of floats (G, B, R, A), each sample encoded here in double
// precision as it arrives (ffmpeg's own -apply_trc loses dark values).
DeepImage ReadExr(const std::string& path, const VideoInfo& info) {
  // The decoder's own layout, with or without alpha: a conversion by
  // FFmpeg would pass the floats through 16-bit integers, and dark linear
  // values would lose their precision there.
  const size_t planes = info.alpha ? 4 : 3;
  const std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                         "-i", "file:" + path, "-map", "0:v:0", "-frames:v", "1",
                                         "-f", "rawvideo", "-pix_fmt", info.alpha ? "gbrapf32le" : "gbrpf32le",
                                         "pipe:1"};
  Child child(args, false, true);
  DeepImage picture(info.width, info.height);
  const size_t pixels = static_cast<size_t>(info.width) * info.height;
  if (!info.alpha) {
    for (size_t i = 3; i < picture.channels().size(); i += 4) picture.channels()[i] = 65535;
  }
  const int channelOfPlane[4] = {1, 2, 0, 3};
  float buffer[4096];
  size_t done = 0, carry = 0;  // samples stored; bytes of a sample split between reads
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
  while (done < planes * pixels) {
    const size_t want = std::min(sizeof buffer, (planes * pixels - done) * sizeof(float)) - carry;
    const size_t got = child.Read(bytes + carry, want);
    if (got == 0) break;
    const size_t whole = (carry + got) / sizeof(float);
    for (size_t k = 0; k < whole; ++k, ++done) {
      const size_t plane = done / pixels, at = done % pixels;
      const int c = channelOfPlane[plane];
      const double v = std::isfinite(buffer[k]) ? std::clamp(static_cast<double>(buffer[k]), 0.0, 1.0) : 0.0;
      const double code = c == 3 ? v : EncodeCurve(TransferCurve::kSrgb, v);
      picture.channels()[4 * at + c] = static_cast<uint16_t>(std::lround(code * 65535.0));
    }
    carry = (carry + got) % sizeof(float);
    std::memmove(bytes, bytes + whole * sizeof(float), carry);
  }
  const int status = child.Wait();
  if (!Succeeded(status) || done < planes * pixels) {
    throw MediaError("ffmpeg failed on " + Quoted(path) + ": " + child.Tail(path, path));
  }
  return picture;
}

template <typename Picture>
std::vector<Picture> ReadFrames(const std::string& path, int64_t first, int64_t count) {
  constexpr bool deep = std::is_same_v<Picture, DeepImage>;
  CheckFrameRange(path, first, count);
  const VideoInfo info = Probe(path, false);
  if (info.exr && first == 0 && count == 1) {
    DeepImage picture = ReadExr(path, info);
    if constexpr (deep) {
      return {std::move(picture)};
    } else {
      return {NarrowImage(picture.view())};
    }
  }
  // Reading from the start stops as soon as the frames asked for are out;
  // the last frames are kept in a ring while the whole clip is decoded.
  FrameStream stream(path, info, first >= 0 ? first + count : -1, deep);
  std::deque<Picture> kept;
  Picture frame;
  while (stream.Next(frame)) {
    if (first >= 0 && stream.decoded() <= first) continue;
    kept.push_back(std::move(frame));
    if (first < 0 && static_cast<int64_t>(kept.size()) > -first) {
      frame = std::move(kept.front());  // the oldest frame's memory takes the next one
      kept.pop_front();
    }
  }
  const int64_t needed = first < 0 ? -first : first + count;
  if (stream.decoded() < needed) ThrowTooShort(path, stream.decoded(), needed);
  kept.resize(static_cast<size_t>(count));
  return std::vector<Picture>(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace

std::vector<raster::Image> ReadVideoFrames(const std::string& path, int64_t first, int64_t count) {
  return ReadFrames<raster::Image>(path, first, count);
}

std::vector<DeepImage> ReadDeepVideoFrames(const std::string& path, int64_t first, int64_t count) {
  return ReadFrames<DeepImage>(path, first, count);
}

struct VideoReader::Process {
  std::string path;
  VideoInfo info;
  int64_t start = 0, count = 0, delivered = 0;
  std::unique_ptr<FrameStream> stream;
};

VideoReader::VideoReader(const std::string& path, int64_t first, int64_t count) : process_(std::make_unique<Process>()) {
  CheckFrameRange(path, first, count);
  Process& p = *process_;
  p.path = path;
  p.info = Probe(path, first < 0);
  p.start = first;
  p.count = count;
  if (first < 0) {
    if (p.info.frames < -first) ThrowTooShort(path, p.info.frames, -first);
    p.start = p.info.frames + first;
  }
  p.stream = std::make_unique<FrameStream>(path, p.info, p.start + count);
}

VideoReader::~VideoReader() = default;

const VideoInfo& VideoReader::info() const { return process_->info; }

bool VideoReader::Next(raster::Image& frame) {
  Process& p = *process_;
  if (p.delivered == p.count) {
    p.stream.reset();
    return false;
  }
  do {
    if (!p.stream->Next(frame)) ThrowTooShort(p.path, p.stream->decoded(), p.start + p.count);
  } while (p.stream->decoded() <= p.start);
  ++p.delivered;
  return true;
}

struct VideoWriter::Process {
  std::string path, target, partial;  // as named, the file replaced, the file written (none for "-")
  std::string sizeNote;
  int32_t width = 0, height = 0;
  std::unique_ptr<Child> child;
  bool deep = false;            // frames of 16 bits a sample
  std::vector<uint8_t> packed;  // a frame's rows without stride gaps

  // Sends one frame of rowBytes a row.
  void Send(const uint8_t* pixels, ptrdiff_t stride, int32_t frameWidth, int32_t frameHeight, size_t rowBytes);

  // After ffmpeg has ended with status: removes the partial file and throws
  // ffmpeg's last words.
  [[noreturn]] void Fail(int status) {
    const std::string tail = child->Tail(partial, path);
    child.reset();
    if (!partial.empty()) unlink(partial.c_str());
    throw MediaError("ffmpeg failed on " + Quoted(path) + " (" + StatusText(status) + "): " + tail);
  }
};

VideoWriter::VideoWriter(const std::string& path, VideoFormat format, int32_t width, int32_t height, double fps,
                         const SoundTrack* sound, const Encoding& encoding, const PictureGraph* pictures)
    : process_(std::make_unique<Process>()) {
  if (width <= 0 || height <= 0 || !(fps > 0) || !std::isfinite(fps)) {
    throw MediaError("cannot write " + Quoted(path) + " at " + std::to_string(width) + "x" + std::to_string(height) +
                     " and " + std::to_string(fps) + " frames per second");
  }
  Process& p = *process_;
  p.path = path;
  p.width = width;
  p.height = height;
  const bool deep = encoding.frameBits > 8;
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                   "-f", "rawvideo", "-pix_fmt", deep ? "rgba64le" : "rgba", "-video_size",
                                   std::to_string(width) + "x" + std::to_string(height), "-framerate", RateText(fps),
                                   "-i", "pipe:0"};
  const bool toPipe = path == "-";
  const EncoderPlan plan = PlanEncoder(encoding, format, width, height, toPipe);
  p.sizeNote = plan.sizeNote;
  if (format == VideoFormat::kGif) sound = nullptr;
  if (pictures) {
    // The encoder's own filters (its first two arguments, "-vf" or
    // "-filter_complex" and a chain with one input and one output) go on
    // after the graph's pictures, in the same graph as the sound.
    args.insert(args.end(), pictures->inputArgs.begin(), pictures->inputArgs.end());
    if (sound) args.insert(args.end(), sound->inputArgs.begin(), sound->inputArgs.end());
    std::string graph = pictures->graph + ";[vjoin]" + plan.video.at(1) + "[vout]";
    if (sound) graph += ";" + sound->graph;
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]"});
    if (sound) args.insert(args.end(), {"-map", "[aout]"});
    if (sound) args.insert(args.end(), plan.audio.begin(), plan.audio.end());
    args.insert(args.end(), plan.video.begin() + 2, plan.video.end());
    // The frames made in the graph are counted by ffmpeg's own reports.
    args.insert(args.end(), {"-r", RateText(fps), "-stats_period", "0.25", "-progress", "pipe:2"});
  } else {
    if (sound) {
      args.insert(args.end(), sound->inputArgs.begin(), sound->inputArgs.end());
      args.insert(args.end(), {"-filter_complex", sound->graph, "-map", "0:v", "-map", "[aout]"});
      args.insert(args.end(), plan.audio.begin(), plan.audio.end());
    }
    args.insert(args.end(), plan.video.begin(), plan.video.end());
  }
  args.insert(args.end(), plan.muxer.begin(), plan.muxer.end());
  if (toPipe) {
    // Standard output is handed to ffmpeg as it is.
    args.push_back("pipe:1");
  } else {
    p.target = ReplaceableTarget(path);
    p.partial = CreatePartialFile(p.target, nullptr);
    args.insert(args.end(), {"-y", "file:" + p.partial});
  }
  try {
    p.child = std::make_unique<Child>(args, true, false, toPipe);
  } catch (...) {
    if (!toPipe) unlink(p.partial.c_str());
    throw;
  }
  p.deep = deep;
  p.packed.resize(static_cast<size_t>(width) * height * 4 * (deep ? 2 : 1));
}

VideoWriter::~VideoWriter() {
  if (process_ && process_->child) {
    process_->child.reset();  // kills ffmpeg
    if (!process_->partial.empty()) unlink(process_->partial.c_str());
  }
}

void VideoWriter::Process::Send(const uint8_t* pixels, ptrdiff_t stride, int32_t frameWidth, int32_t frameHeight,
                                size_t rowBytes) {
  if (!child) throw MediaError("cannot write to " + Quoted(path) + ": the video is already finished or has failed");
  if (frameWidth != width || frameHeight != height) {
    throw MediaError("cannot write a " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight) + " frame to " +
                     Quoted(path) + ", a " + std::to_string(width) + "x" + std::to_string(height) + " video");
  }
  if (rowBytes * height != packed.size()) {
    throw MediaError("cannot write a frame of " + std::string(deep ? "8" : "16") + " bits a sample to " + Quoted(path) +
                     ", a video of " + (deep ? "16" : "8"));
  }
  const uint8_t* bytes = pixels;
  if (stride != static_cast<ptrdiff_t>(rowBytes)) {  // rows apart: pack them
    for (int32_t y = 0; y < height; ++y) std::memcpy(&packed[y * rowBytes], pixels + y * stride, rowBytes);
    bytes = packed.data();
  }
  if (!child->Write(bytes, packed.size())) Fail(child->Wait());
}

void VideoWriter::Write(const raster::ConstImageView& frame) {
  process_->Send(frame.pixels, frame.stride, frame.width, frame.height, static_cast<size_t>(frame.width) * 4);
}

void VideoWriter::Write(const ConstDeepView& frame) {
  process_->Send(reinterpret_cast<const uint8_t*>(frame.pixels), frame.stride, frame.width, frame.height,
                 static_cast<size_t>(frame.width) * 8);
}

void VideoWriter::Finish() {
  Process& p = *process_;
  if (!p.child) throw MediaError("cannot finish " + Quoted(p.path) + ": the video is already finished or has failed");
  const int status = p.child->Wait();
  if (!Succeeded(status)) p.Fail(status);
  p.child.reset();
  if (!p.partial.empty()) CommitPartialFile(p.partial, p.target);
}

const std::string& VideoWriter::sizeNote() const { return process_->sizeNote; }

PictureFormat PictureFormatFromName(const std::string& path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return PictureFormat::kNone;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "tif" || extension == "tiff") return PictureFormat::kTiff;
  return extension == "exr" ? PictureFormat::kExr : PictureFormat::kNone;
}

void WritePictureFile(const std::string& path, const ConstDeepView& picture, int bits) {
  const PictureFormat kind = PictureFormatFromName(path);
  if (kind == PictureFormat::kNone) throw MediaError("cannot write " + Quoted(path) + ": not a .tif, .tiff or .exr name");
  const bool exr = kind == PictureFormat::kExr;
  bool opaque = true;
  for (int32_t y = 0; y < picture.height && opaque; ++y) {
    const uint16_t* row = picture.Row(y);
    for (int32_t x = 0; x < picture.width; ++x) opaque &= row[4 * x + 3] == 65535;
  }
  // The samples as ffmpeg takes them: rgba64le, or for OpenEXR, which holds
  // linear light, planes of floats (G, B, R, A) decoded from sRGB in double
  // precision, so the darkest codes keep their own values.
  std::vector<uint8_t> bytes;
  const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
  if (exr) {
    const size_t count = opaque ? 3 : 4;
    std::vector<float> planes(pixels * count);
    const int plane[4] = {2, 0, 1, 3};  // R, G, B, A into gbrap's planes
    for (int32_t y = 0; y < picture.height; ++y) {
      const uint16_t* row = picture.Row(y);
      for (int32_t x = 0; x < picture.width; ++x) {
        const size_t at = static_cast<size_t>(y) * picture.width + x;
        for (size_t c = 0; c < count; ++c) {
          const double v = row[4 * x + c] / 65535.0;
          planes[plane[c] * pixels + at] = static_cast<float>(c == 3 ? v : DecodeCurve(TransferCurve::kSrgb, v));
        }
      }
    }
    bytes.resize(planes.size() * sizeof(float));
    std::memcpy(bytes.data(), planes.data(), bytes.size());
  } else {
    bytes.resize(pixels * 8);
    for (int32_t y = 0; y < picture.height; ++y) {
      std::memcpy(&bytes[static_cast<size_t>(y) * picture.width * 8], picture.Row(y), static_cast<size_t>(picture.width) * 8);
    }
  }
  // OpenEXR gets its encoder's own layout, so FFmpeg converts nothing.
  const char* rawFormat = !exr ? "rgba64le" : opaque ? "gbrpf32le" : "gbrapf32le";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                   "-f", "rawvideo", "-pix_fmt", rawFormat, "-video_size",
                                   std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                   "-i", "pipe:0", "-frames:v", "1"};
  if (exr) {
    args.insert(args.end(), {"-c:v", "exr", "-format", "1", "-compression", "3"});
  } else {
    const char* format = bits > 8 ? (opaque ? "rgb48le" : "rgba64le") : (opaque ? "rgb24" : "rgba");
    args.insert(args.end(), {"-c:v", "tiff", "-compression_algo", "deflate", "-pix_fmt", format});
  }
  const std::string target = ReplaceableTarget(path);
  const std::string partial = CreatePartialFile(target, nullptr);
  args.insert(args.end(), {"-f", "image2", "-update", "1", "-y", "file:" + partial});
  try {
    Child child(args, true, false);
    const bool sent = child.Write(bytes.data(), bytes.size());
    const int status = child.Wait();
    if (!sent || !Succeeded(status)) {
      throw MediaError("ffmpeg failed on " + Quoted(path) + " (" + StatusText(status) + "): " + child.Tail(partial, path));
    }
  } catch (...) {
    unlink(partial.c_str());
    throw;
  }
  CommitPartialFile(partial, target);
}

void VideoWriter::OnEncoded(std::function<void(int64_t)> report) {
  if (process_->child) process_->child->OnProgress(std::move(report));
}

struct SoundWriter::Process {
  std::string path, target, partial;
  std::unique_ptr<Child> child;
};

SoundWriter::SoundWriter(const std::string& path, const SoundTrack& sound) : process_(std::make_unique<Process>()) {
  Process& p = *process_;
  p.path = path;
  std::string extension = path.substr(path.find_last_of("./") + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
  args.insert(args.end(), sound.inputArgs.begin(), sound.inputArgs.end());
  args.insert(args.end(), {"-filter_complex", sound.graph, "-map", "[aout]"});
  if (extension == "flac") {
    args.insert(args.end(), {"-c:a", "flac", "-f", "flac"});
  } else {
    args.insert(args.end(), {"-c:a", "pcm_s16le", "-f", "wav"});
  }
  p.target = ReplaceableTarget(path);
  p.partial = CreatePartialFile(p.target, nullptr);
  args.insert(args.end(), {"-y", "file:" + p.partial});
  try {
    p.child = std::make_unique<Child>(args, false, false);
  } catch (...) {
    unlink(p.partial.c_str());
    throw;
  }
}

SoundWriter::~SoundWriter() {
  if (process_ && process_->child) {
    process_->child.reset();  // kills ffmpeg
    unlink(process_->partial.c_str());
  }
}

void SoundWriter::Finish() {
  Process& p = *process_;
  const int status = p.child->Wait();
  if (!Succeeded(status)) {
    const std::string tail = p.child->Tail(p.partial, p.path);
    p.child.reset();
    unlink(p.partial.c_str());
    throw MediaError("ffmpeg failed on " + Quoted(p.path) + " (" + StatusText(status) + "): " + tail);
  }
  p.child.reset();
  CommitPartialFile(p.partial, p.target);
}

namespace {

// ffprobe's "[STREAM]" and "[FORMAT]" sections as key=value maps.
using Section = std::vector<std::pair<std::string, std::string>>;

std::vector<std::pair<std::string, Section>> ParseSections(const std::string& text) {
  std::vector<std::pair<std::string, Section>> sections;
  ForEachLine(text, [&](const std::string& line) {
    if (line.size() > 2 && line[0] == '[' && line[1] != '/') {
      if (line != "[SIDE_DATA]") sections.emplace_back(line.substr(1, line.size() - 2), Section{});
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || sections.empty()) return;
    sections.back().second.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  });
  return sections;
}

std::string Value(const Section& section, const std::string& key) {
  for (const auto& [k, v] : section) {
    if (k == key) return v;
  }
  return "";
}

// "2.000000" or "00:00:02.000000000" in seconds; 0 when unreadable.
double Seconds(const std::string& text) {
  double total = 0, part = 0;
  size_t at = 0;
  for (;;) {
    const size_t colon = text.find(':', at);
    char* end = nullptr;
    const std::string field = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    part = std::strtod(field.c_str(), &end);
    if (field.empty() || end != field.c_str() + field.size() || !std::isfinite(part)) return 0;
    total = total * 60 + part;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return total > 0 ? total : 0;
}

}  // namespace

TransferCurve CodeCurve(const ClipInfo& info, bool clip, const std::string& what) {
  if (info.exr) return TransferCurve::kSrgb;
  const std::optional<TransferCurve> tagged = TransferCurveFromName(info.transfer, what);
  if (tagged) return *tagged;
  return clip ? TransferCurve::kBt709 : TransferCurve::kSrgb;
}

ClipInfo ProbeClip(const std::string& path) {
  const std::string text = RunProbe(
      path, {"-show_entries",
             "stream=codec_type,codec_name,width,height,sample_aspect_ratio,pix_fmt,bits_per_raw_sample,color_space,"
             "color_transfer,avg_frame_rate,r_frame_rate,start_time,"
             "duration:stream_tags=DURATION:"
             "stream_side_data=rotation:stream_disposition=attached_pic:format=format_name,start_time,duration",
             "-of", "default"});
  const Section* video = nullptr;
  const Section* audio = nullptr;
  const Section* format = nullptr;
  std::vector<std::pair<std::string, Section>> sections = ParseSections(text);
  for (const auto& [name, section] : sections) {
    if (name == "FORMAT") format = &section;
    if (name != "STREAM") continue;
    const std::string type = Value(section, "codec_type");
    if (type == "video" && !video && Value(section, "DISPOSITION:attached_pic") != "1") video = &section;
    if (type == "audio" && !audio) audio = &section;
  }
  ClipInfo info;
  if (video) {
    info.width = static_cast<int32_t>(std::clamp<int64_t>(std::strtoll(Value(*video, "width").c_str(), nullptr, 10), 0, INT32_MAX));
    info.height = static_cast<int32_t>(std::clamp<int64_t>(std::strtoll(Value(*video, "height").c_str(), nullptr, 10), 0, INT32_MAX));
  }
  if (info.width <= 0 || info.height <= 0) throw NotAClip(Quoted(path) + " has no video stream", "there is no video in it");
  if (format) {
    const std::string name = Value(*format, "format_name");
    info.isPicture = name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
  }
  if (info.isPicture && static_cast<int64_t>(info.width) * info.height > kMaxImagePixels) {
    throw MediaError(Quoted(path) + " is a " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                     " picture, more than the " + std::to_string(kMaxImagePixels) + " pixels a still may have");
  }
  const std::string sar = Value(*video, "sample_aspect_ratio");
  const size_t colon = sar.find(':');
  if (colon != std::string::npos) {
    const int64_t num = std::strtoll(sar.c_str(), nullptr, 10), den = std::strtoll(sar.c_str() + colon + 1, nullptr, 10);
    if (num > 0 && den > 0 && num <= 1000 * den && den <= 1000 * num) info.aspect = {num, den};
  }
  // ffmpeg turns frames upright as it decodes them (the pixels' aspect
  // turning with them); report that size.
  if (std::strtoll(Value(*video, "rotation").c_str(), nullptr, 10) % 180 != 0) {
    std::swap(info.width, info.height);
    std::swap(info.aspect.num, info.aspect.den);
  }
  info.storedWidth = info.width;
  if (info.aspect.num != info.aspect.den) {
    // Pictures are read in square pixels, at the width they are shown at.
    const double shown = static_cast<double>(info.width) * static_cast<double>(info.aspect.num) /
                         static_cast<double>(info.aspect.den);
    info.width = std::max<int32_t>(2, 2 * static_cast<int32_t>(std::lround(shown / 2)));
  }
  // Untagged pictures are taken as players take them: BT.709 from HD up,
  // BT.601 below.
  const std::string space = Value(*video, "color_space");
  if (space == "bt709") {
    info.matrix = "bt709";
  } else if (space == "bt470bg" || space == "smpte170m" || space == "bt2020nc" || space == "bt2020c") {
    info.matrix = space == "bt470bg" || space == "smpte170m" ? "bt601" : "bt2020";
  } else {
    info.matrix = info.storedWidth >= 1280 || info.height >= 720 ? "bt709" : "bt601";
  }
  info.pixFmt = Value(*video, "pix_fmt");
  info.bits = PixelFormatBits(info.pixFmt, Value(*video, "bits_per_raw_sample"));
  info.transfer = Value(*video, "color_transfer");
  if (info.transfer == "unknown") info.transfer.clear();
  info.exr = Value(*video, "codec_name") == "exr";
  if (info.exr) info.transfer = "linear";
  info.rate = FrameRateFromProbe(Value(*video, "r_frame_rate"), Value(*video, "avg_frame_rate"));
  const double fileStart = format ? std::strtod(Value(*format, "start_time").c_str(), nullptr) : 0;
  const double videoStart = std::strtod(Value(*video, "start_time").c_str(), nullptr);
  info.start = std::max(0.0, videoStart - fileStart);
  info.duration = Seconds(Value(*video, "duration"));
  if (info.duration == 0) info.duration = Seconds(Value(*video, "TAG:DURATION"));
  if (info.duration == 0 && format) info.duration = std::max(0.0, Seconds(Value(*format, "duration")) - info.start);
  if (audio) {
    info.hasAudio = true;
    info.audioLead = std::strtod(Value(*audio, "start_time").c_str(), nullptr) - videoStart;
    if (!std::isfinite(info.audioLead)) info.audioLead = 0;
  }
  return info;
}

double ProbeAudioSeconds(const std::string& path) {
  const std::string text =
      RunProbe(path, {"-show_entries", "stream=codec_type,duration:stream_tags=DURATION:format=duration", "-of", "default"});
  double stream = -1, whole = 0;
  for (const auto& [name, section] : ParseSections(text)) {
    if (name == "FORMAT") whole = Seconds(Value(section, "duration"));
    if (name == "STREAM" && Value(section, "codec_type") == "audio" && stream < 0) {
      stream = Seconds(Value(section, "duration"));
      if (stream == 0) stream = Seconds(Value(section, "TAG:DURATION"));
    }
  }
  if (stream < 0) throw MediaError(Quoted(path) + " has no sound");
  return stream > 0 ? stream : whole;
}

struct TimedVideoReader::Process {
  std::string path;
  int64_t count = 0, delivered = 0, decoded = 0, slack = 0;
  std::unique_ptr<FrameStream> stream;
  bool ended = false;
  // FFmpeg widens the alpha of YUVA pictures to 16 bits by a shift (a
  // 10-bit 1023 becomes 65472, not 65535); their top bits, repeated below,
  // make it a true 16-bit value, so opaque stays opaque.
  int alphaShift = 0;

  template <typename Picture>
  bool Next(Picture& frame);
};

TimedClip PlanTimedClip(const std::string& path, const ClipInfo& info, FrameRate rate, int64_t first, bool deep) {
  TimedClip clip;
  // The seek lands a second before the first frame: the pictures on screen
  // just before it are decoded too, and the fps filter, whose slots count
  // from the seek point, drops the extra ones by number. An exact seek to
  // the frame itself would drop a picture that began a little before it.
  const int64_t lead = std::min(first, FramesIn(1.0, rate));
  const int64_t from = first - lead;
  // The seek counts from the file's start, and the pictures may begin
  // later. Half a millisecond early, so the rounding of the time written
  // never drops the picture that starts exactly there.
  const double seek = info.start + static_cast<double>(from) * static_cast<double>(rate.den) /
                                       static_cast<double>(rate.num) - 0.0005;
  char start[32];
  std::snprintf(start, sizeof start, "%.6f", seek);
  if (seek > 0) clip.inputArgs = {"-ss", start};
  clip.inputArgs.insert(clip.inputArgs.end(), {"-i", "file:" + path});
  clip.filter = "fps=" + FrameRateText(rate);
  if (lead > 0) clip.filter += ",trim=start_pts=" + std::to_string(lead);
  // One conversion to RGBA, by the matrix the pictures were made with, and
  // to square pixels.
  clip.filter += ",scale=w=" + std::to_string(info.width) + ":h=" + std::to_string(info.height) +
                 ":in_color_matrix=" + info.matrix + ",setsar=1,format=" + (deep ? "rgba64le" : "rgba");
  return clip;
}

TimedVideoReader::TimedVideoReader(const std::string& path, const ClipInfo& info, FrameRate rate, int64_t first,
                                   int64_t count, bool deep)
    : process_(std::make_unique<Process>()) {
  Process& p = *process_;
  p.path = path;
  p.count = count;
  // A clip whose length rounds differently at this rate may end a frame or
  // two early; more than a second early means its length was wrong.
  p.slack = std::max<int64_t>(2, FramesIn(1.0, rate));
  const TimedClip clip = PlanTimedClip(path, info, rate, first, deep);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
  args.insert(args.end(), clip.inputArgs.begin(), clip.inputArgs.end());
  args.insert(args.end(), {"-map", "0:v:0", "-vf", clip.filter, "-fps_mode", "passthrough", "-frames:v",
                           std::to_string(count), "-f", "rawvideo", "-pix_fmt", deep ? "rgba64le" : "rgba",
                           "pipe:1"});
  VideoInfo size;
  size.width = info.width;
  size.height = info.height;
  p.stream = std::make_unique<FrameStream>(path, size, args);
  if (deep && info.pixFmt.rfind("yuva", 0) == 0 && info.bits > 8 && info.bits < 16) p.alphaShift = info.bits;
}

TimedVideoReader::~TimedVideoReader() = default;

template <typename Picture>
bool TimedVideoReader::Process::Next(Picture& frame) {
  Process& p = *this;
  if (p.delivered == p.count) {
    p.stream.reset();
    return false;
  }
  if (!p.ended && p.stream->Next(frame)) {
    ++p.decoded;
    if constexpr (std::is_same_v<Picture, DeepImage>) {
      if (p.alphaShift > 0) {
        for (size_t i = 3; i < frame.channels().size(); i += 4) {
          frame.channels()[i] = static_cast<uint16_t>(frame.channels()[i] | frame.channels()[i] >> p.alphaShift);
        }
      }
    }
  } else {
    p.ended = true;
    if (p.decoded == 0) throw MediaError(Quoted(p.path) + " gave no frames from the time asked for");
    if (p.count - p.decoded > p.slack) {
      throw MediaError(Quoted(p.path) + " ended after " + FramesText(p.decoded) + " of the " + FramesText(p.count) +
                       " its length promised");
    }
    // frame still holds the last picture: it is shown again.
  }
  ++p.delivered;
  return true;
}

bool TimedVideoReader::Next(raster::Image& frame) { return process_->Next(frame); }
bool TimedVideoReader::Next(DeepImage& frame) { return process_->Next(frame); }
