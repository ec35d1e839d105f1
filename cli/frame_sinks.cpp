#include "cli/frame_sinks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/contact_sheet.h"
#include "cli/fit_image.h"
#include "cli/image_io.h"

namespace {

// Frames are compressed on one thread per core, several at once, as many
// in flight as a memory budget allows; each file is complete when it
// appears, and the frames all get there in any order.
class PngSequenceSink : public FrameSink {
 public:
  PngSequenceSink(const FramePattern& pattern, int64_t frames) : pattern_(pattern), frames_(frames) {}
  ~PngSequenceSink() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      queue_.clear();  // frames not begun are not written
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void Write(int64_t index, const raster::ImageView& frame) override {
    raster::Image copy(frame.width, frame.height);
    for (int32_t y = 0; y < frame.height; ++y) {
      std::memcpy(copy.view().Row(y), frame.Row(y), 4 * static_cast<size_t>(frame.width));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_.empty()) Start(copy.bytes().size());
    room_.wait(lock, [&] { return failure_ || static_cast<int64_t>(queue_.size()) + busy_ < limit_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back({index, std::move(copy)});
    lock.unlock();
    work_.notify_one();
  }

  // Frames of an earlier, longer run go once the new ones are all there, so
  // a reader of the folder never sees the two runs mixed.
  void Finish() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Drain(lock);
      if (failure_) std::rethrow_exception(failure_);
    }
    for (const std::string& name : pattern_.Existing()) {
      const std::optional<int64_t> index = pattern_.Index(name);
      if (index && (*index < 0 || *index >= frames_) && unlink(name.c_str()) != 0 && errno != ENOENT) {
        throw MediaError("cannot remove " + Quoted(name) + ", a frame of an earlier run: " + DescribeErrno(errno));
      }
    }
  }
  std::string Name() const override { return Quoted(pattern_.text()); }
  // What the files say, once the frames in flight are all written.
  std::string Unfinished(int64_t) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    Drain(lock);
    std::string text;
    if (done_ == 0) {
      text = "no frame was written";
    } else {
      text = std::to_string(done_) + " complete frame" + (done_ == 1 ? " was" : "s were") + " kept, " +
             Quoted(pattern_.Name(first_)) + " to " + Quoted(pattern_.Name(last_));
    }
    int64_t older = 0;
    const int64_t last = done_ == 0 ? -1 : last_;
    for (const std::string& name : pattern_.Existing()) older += pattern_.Index(name).value_or(0) > last ? 1 : 0;
    if (older > 0) {
      text += ", and " + std::to_string(older) + (older == 1 ? " frame of an earlier run is" : " frames of an earlier run are") +
              " still there";
    }
    return text;
  }

 private:
  struct Job {
    int64_t index;
    raster::Image frame;
  };
  static constexpr int64_t kMemoryBudget = int64_t{256} << 20;

  void Start(size_t frameBytes) {
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    limit_ = std::clamp<int64_t>(kMemoryBudget / static_cast<int64_t>(std::max<size_t>(frameBytes, 1)), 1, 2 * threads);
    for (int k = 0; k < std::min<int64_t>(threads, limit_); ++k) workers_.emplace_back([this] { Work(); });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        WritePngFile(pattern_.Name(job.index), job.frame.view());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      --busy_;
      if (failure && !failure_) failure_ = failure;
      if (!failure) {
        first_ = done_ == 0 ? job.index : std::min(first_, job.index);
        last_ = done_ == 0 ? job.index : std::max(last_, job.index);
        ++done_;
      }
      room_.notify_all();
    }
  }

  // Waits for every frame given so far to be written or to have failed.
  void Drain(std::unique_lock<std::mutex>& lock) const {
    room_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  }

  FramePattern pattern_;
  int64_t frames_;
  mutable std::mutex mutex_;
  mutable std::condition_variable room_;  // a frame finished: room in the queue, perhaps all done
  std::condition_variable work_;          // a frame to write, or the end
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  int64_t limit_ = 1, busy_ = 0, done_ = 0, first_ = 0, last_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

class VideoSink : public FrameSink {
 public:
  VideoSink(const std::string& path, VideoFormat format, int32_t width, int32_t height, double fps,
            const Encoding& encoding)
      : path_(path), writer_(path, format, width, height, fps, nullptr, encoding) {}
  void Write(int64_t, const raster::ImageView& frame) override { writer_.Write(frame); }
  void Finish() override { writer_.Finish(); }
  std::string Name() const override {
    const std::string name = path_ == "-" ? "standard output" : Quoted(path_);
    return writer_.sizeNote().empty() ? name : name + " (" + writer_.sizeNote() + ")";
  }
  std::string Unfinished(int64_t) const override { return Quoted(path_) + " was not written"; }

 private:
  std::string path_;
  VideoWriter writer_;
};

// A stream to standard output ("-") or, whole or not at all, to a file.
class StreamSink : public FrameSink {
 public:
  explicit StreamSink(const std::string& path)
      : path_(path), file_(path == "-" ? nullptr : std::make_unique<PartialFile>(path)) {}
  void Finish() override {
    if (file_) file_->Commit();
  }
  std::string Name() const override { return file_ ? Quoted(path_) : "standard output"; }
  std::string Unfinished(int64_t written) const override {
    if (file_ && !file_->inPlace()) return Quoted(path_) + " was not written";
    return Where() + " got " + std::to_string(written) + " complete frame" + (written == 1 ? "" : "s");
  }

 protected:
  int fd() const { return file_ ? file_->fd() : STDOUT_FILENO; }
  std::string Where() const { return file_ ? Quoted(path_) : "standard output"; }
  // Runs a write of frame `written`; a reader that closed the stream is
  // said plainly: how far it got, and that the output is incomplete.
  template <typename F>
  void Guarded(int64_t written, F write) {
    try {
      write();
    } catch (const ReaderGone&) {
      throw MediaError("the reader of " + Where() + " closed it after " + std::to_string(written) + " frame" +
                       (written == 1 ? " had" : "s had") + " been sent; the output is incomplete");
    }
  }

 private:
  std::string path_;
  std::unique_ptr<PartialFile> file_;
};

class Y4mSink : public StreamSink {
 public:
  Y4mSink(const std::string& path, int32_t width, int32_t height, double fps, Chroma chroma, char interlace)
      : StreamSink(path) {
    Guarded(0, [&] { writer_.emplace(fd(), Where(), width, height, FrameRateFromFps(fps), chroma, interlace); });
  }
  void Write(int64_t index, const raster::ImageView& frame) override {
    Guarded(index, [&] { writer_->Write(frame); });
  }

 private:
  std::optional<Y4mWriter> writer_;
};

// Frames as bare RGBA bytes, row after row, for readers told the size.
class RawSink : public StreamSink {
 public:
  using StreamSink::StreamSink;
  void Write(int64_t index, const raster::ImageView& frame) override {
    const auto rowBytes = static_cast<size_t>(frame.width) * 4;
    const std::string what = "raw frames to " + Where() + " after " + std::to_string(index) + " frames";
    Guarded(index, [&] {
      if (frame.stride == static_cast<ptrdiff_t>(rowBytes)) {
        WriteFully(fd(), frame.pixels, rowBytes * static_cast<size_t>(frame.height), what);
        return;
      }
      for (int32_t y = 0; y < frame.height; ++y) WriteFully(fd(), frame.Row(y), rowBytes, what);
    });
  }
};

// Thumbnails are made as frames pass, so the sheet holds only small images.
constexpr int32_t kSheetColumns = 4;
constexpr int32_t kThumbWidth = 320;

class SheetSink : public FrameSink {
 public:
  SheetSink(const std::string& path, int64_t frames, int64_t count, std::function<double(int64_t)> progress)
      : path_(path), frames_(frames), count_(count), progress_(std::move(progress)) {}
  void Write(int64_t index, const raster::ImageView& frame) override {
    if (!SheetShows(index, frames_, count_)) return;
    const int32_t width = std::min(kThumbWidth, frame.width);
    const auto height = static_cast<int32_t>(
        std::max<int64_t>(1, (static_cast<int64_t>(frame.height) * width + frame.width / 2) / frame.width));
    shown_.push_back(SheetFrame{FitImage(frame, width, height, FitMode::kStretch), index, progress_(index)});
  }
  void Finish() override {
    if (shown_.empty()) return;
    const int32_t columns = static_cast<int32_t>(std::min<size_t>(kSheetColumns, shown_.size()));
    raster::Image sheet = BuildContactSheet(shown_, columns, shown_.front().image.width());
    WritePngFile(path_, sheet.view());
  }
  std::string Name() const override { return Quoted(path_); }
  std::string Unfinished(int64_t) const override { return Quoted(path_) + " was not written"; }

 private:
  std::string path_;
  int64_t frames_, count_;
  std::function<double(int64_t)> progress_;
  std::vector<SheetFrame> shown_;
};

}  // namespace

bool SheetShows(int64_t index, int64_t frames, int64_t count) {
  if (frames <= 1 || count >= frames) return true;
  if (count <= 1) return index == 0;
  // index is shown when some k has round(k (frames - 1) / (count - 1)) == index.
  const int64_t span = frames - 1, steps = count - 1;
  const int64_t k = (index * steps + span / 2) / span;  // the nearest k
  for (int64_t c = std::max<int64_t>(0, k - 1); c <= std::min(steps, k + 1); ++c) {
    if ((c * span * 2 + steps) / (2 * steps) == index) return true;
  }
  return false;
}

std::unique_ptr<FrameSink> MakePngSequenceSink(const FramePattern& pattern, int64_t frames) {
  return std::make_unique<PngSequenceSink>(pattern, frames);
}

std::unique_ptr<FrameSink> MakeVideoSink(const std::string& path, VideoFormat format, int32_t width, int32_t height,
                                         double fps, const Encoding& encoding) {
  return std::make_unique<VideoSink>(path, format, width, height, fps, encoding);
}

std::unique_ptr<FrameSink> MakeY4mSink(const std::string& path, int32_t width, int32_t height, double fps,
                                       Chroma chroma, char interlace) {
  return std::make_unique<Y4mSink>(path, width, height, fps, chroma, interlace);
}

std::unique_ptr<FrameSink> MakeRawSink(const std::string& path) { return std::make_unique<RawSink>(path); }

std::unique_ptr<FrameSink> MakeSheetSink(const std::string& path, int64_t frames, int64_t count,
                                         std::function<double(int64_t)> progress) {
  return std::make_unique<SheetSink>(path, frames, count, std::move(progress));
}
