/*
 * Turns a run of finished frames into PNG files, a video, a Y4M or raw stream, or a contact sheet,
 * behind one FrameSink interface that the factories at the end hand out. A caller passes each
 * frame to Write and then calls Finish, which completes the output or throws. Sinks without a
 * 16-bit path let the base class round such a frame and pass it back to their own 8-bit Write.
 * Only the PNG sink works in the background: Write copies the frame into a bounded queue, and an
 * error in a worker surfaces in a later Write or in Finish. The video and stream sinks write in
 * call order, so they need their frames in sequence.
 */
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

void FrameSink::Write(int64_t index, const ConstDeepView& frame) {
  // The buffer is kept between calls and reallocated only when the frame size changes, so a run of
  // equal frames allocates once.
  if (narrowed_.width() != frame.width || narrowed_.height() != frame.height) {
    narrowed_ = raster::Image(frame.width, frame.height);
  }
  NarrowInto(frame, narrowed_.view());
  // The 8-bit view selects the pure virtual overload, so this lands in the derived sink.
  Write(index, narrowed_.view());
}

namespace {

// Frames are compressed on one thread per core, several at once, as many
// in flight as a memory budget allows; each file is complete when it
// appears, and the frames all get there in any order.
class PngSequenceSink : public FrameSink {
 public:
  PngSequenceSink(const FramePattern& pattern, int64_t frames, int bits)
      : pattern_(pattern), frames_(frames), deep_(bits > 8) {}
  // Stops early or after Finish alike. Workers finish the frame they hold, then find the queue
  // empty and return. The lock is released before the joins because a worker needs it to record
  // its result and leave, and the joins come before any member the workers use is destroyed.
  ~PngSequenceSink() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      queue_.clear();  // frames not begun are not written
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // The pixels are copied because a worker compresses them after this call has returned. Copying
  // goes row by row since the source stride may differ from the copy's.
  void Write(int64_t index, const raster::ImageView& frame) override {
    Job job{index, raster::Image(frame.width, frame.height), {}};
    for (int32_t y = 0; y < frame.height; ++y) {
      std::memcpy(job.frame.view().Row(y), frame.Row(y), 4 * static_cast<size_t>(frame.width));
    }
    // The size is read before the move, which may leave the job without its pixels.
    const size_t bytes = job.frame.bytes().size();
    Queue(std::move(job), bytes);
  }
  void Write(int64_t index, const ConstDeepView& frame) override {
    if (!deep_) {
      // The qualified call runs the base version, which rounds and comes back through the 8-bit
      // overload; an unqualified one would call this method again without end.
      FrameSink::Write(index, frame);
      return;
    }
    Job job{index, {}, DeepImage(frame.width, frame.height)};
    // A pixel is four 16-bit channels, hence 8 bytes.
    for (int32_t y = 0; y < frame.height; ++y) {
      std::memcpy(job.deep.view().Row(y), frame.Row(y), 8 * static_cast<size_t>(frame.width));
    }
    const size_t bytes = job.deep.channels().size() * 2;
    Queue(std::move(job), bytes);
  }

  // Frames of an earlier, longer run go once the new ones are all there, so
  // a reader of the folder never sees the two runs mixed.
  void Finish() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A failed frame throws here, before anything is removed, so the earlier run's files survive
      // an incomplete new run.
      Drain(lock);
      if (failure_) std::rethrow_exception(failure_);
    }
    for (const std::string& name : pattern_.Existing()) {
      const std::optional<int64_t> index = pattern_.Index(name);
      // With frames_ at 100, indices 0 to 99 stay and a leftover 120 is removed. A file that has
      // vanished meanwhile (ENOENT) is as good as removed.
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
    // With nothing written, -1 makes frame 0 count as an earlier run's too.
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
    raster::Image frame;  // or, at 16 bits,
    DeepImage deep;
  };
  static constexpr int64_t kMemoryBudget = int64_t{256} << 20;

  // Blocks the caller while limit_ frames are queued or being compressed, which is what bounds the
  // memory. Workers start with the first frame because its size sets the limit. failure_ is never
  // cleared, so once a frame has failed, each later call throws as well.
  void Queue(Job job, size_t frameBytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_.empty()) Start(frameBytes);
    room_.wait(lock, [&] { return failure_ || static_cast<int64_t>(queue_.size()) + busy_ < limit_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(job));
    lock.unlock();
    work_.notify_one();
  }

  // hardware_concurrency may return 0, hence at least one thread. A 1920x1080 8-bit frame takes
  // 8294400 bytes, so 32 fit the budget; on 8 cores the cap of 2 * 8 lowers that to 16, with 8
  // workers. A 7680x4320 16-bit frame takes 265420800 bytes, so one fits and one worker runs.
  void Start(size_t frameBytes) {
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    limit_ = std::clamp<int64_t>(kMemoryBudget / static_cast<int64_t>(std::max<size_t>(frameBytes, 1)), 1, 2 * threads);
    for (int k = 0; k < std::min<int64_t>(threads, limit_); ++k) workers_.emplace_back([this] { Work(); });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // An empty queue here means stop_ is set, since the wait ends for no other reason.
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop, so Drain never sees an empty queue while a frame is
      // in neither count.
      ++busy_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        // An empty deep image marks an 8-bit job.
        if (job.deep.empty()) {
          WritePngFile(pattern_.Name(job.index), job.frame.view());
        } else {
          WritePngFile(pattern_.Name(job.index), job.deep.view());
        }
      } catch (...) {
        // An exception leaving a thread's function would end the whole process, so it is stored
        // for the caller's thread to rethrow.
        failure = std::current_exception();
      }
      lock.lock();
      --busy_;
      // The first failure is the one reported; the worker carries on with the remaining frames.
      if (failure && !failure_) failure_ = failure;
      if (!failure) {
        // Workers finish out of order, so the range is kept by minimum and maximum, seeded by the
        // first success.
        first_ = done_ == 0 ? job.index : std::min(first_, job.index);
        last_ = done_ == 0 ? job.index : std::max(last_, job.index);
        ++done_;
      }
      // Queue and Drain wait on this one condition for different things, so all waiters are woken
      // to check their own.
      room_.notify_all();
    }
  }

  // Waits for every frame given so far to be written or to have failed.
  void Drain(std::unique_lock<std::mutex>& lock) const {
    room_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  }

  FramePattern pattern_;
  int64_t frames_;
  bool deep_;
  // Guards the queue, the counters, stop_ and failure_. Workers read pattern_ without it, as it
  // does not change after construction. It is mutable, like room_, so that the const Unfinished
  // can wait for the workers.
  mutable std::mutex mutex_;
  mutable std::condition_variable room_;  // a frame finished: room in the queue, perhaps all done
  std::condition_variable work_;          // a frame to write, or the end
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  // limit_ and busy_ count frames; first_ and last_ mean something only once done_ is above 0.
  int64_t limit_ = 1, busy_ = 0, done_ = 0, first_ = 0, last_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

// Passes frames straight to the VideoWriter and ignores the index, so the order of the calls is
// the order of the pictures.
class VideoSink : public FrameSink {
 public:
  VideoSink(const std::string& path, VideoFormat format, int32_t width, int32_t height, double fps,
            const Encoding& encoding)
      : path_(path), deep_(encoding.frameBits > 8), writer_(path, format, width, height, fps, nullptr, encoding) {}
  void Write(int64_t, const raster::ImageView& frame) override { writer_.Write(frame); }
  void Write(int64_t index, const ConstDeepView& frame) override {
    if (deep_) {
      writer_.Write(frame);
    } else {
      FrameSink::Write(index, frame);
    }
  }
  void Finish() override { writer_.Finish(); }
  std::string Name() const override {
    const std::string name = path_ == "-" ? "standard output" : Quoted(path_);
    return writer_.sizeNote().empty() ? name : name + " (" + writer_.sizeNote() + ")";
  }
  std::string Unfinished(int64_t) const override { return Quoted(path_) + " was not written"; }

 private:
  std::string path_;
  bool deep_;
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
    // A file not written in place has nothing under its name before the commit. Standard output or
    // an in-place file has already received frames, so their number is given instead.
    if (file_ && !file_->inPlace()) return Quoted(path_) + " was not written";
    return Where() + " got " + std::to_string(written) + " complete frame" + (written == 1 ? "" : "s");
  }

 protected:
  // A null file_ stands for standard output throughout this class.
  int fd() const { return file_ ? file_->fd() : STDOUT_FILENO; }
  std::string Where() const { return file_ ? Quoted(path_) : "standard output"; }
  // Runs a write of frame `written`; a reader that closed the stream is
  // said plainly: how far it got, and that the output is incomplete.
  template <typename F>
  void Guarded(int64_t written, F write) {
    // Only ReaderGone is reworded; other errors pass through as they are. Callers give the frame's
    // index as the count, which is right when frames arrive in order from 0.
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
    // Built in the body rather than the initializer list, so that a reader lost during
    // construction gets the same message; that is why writer_ is optional.
    Guarded(0, [&] { writer_.emplace(fd(), Where(), width, height, FrameRateFromFps(fps), chroma, interlace); });
  }
  void Write(int64_t index, const raster::ImageView& frame) override {
    Guarded(index, [&] { writer_->Write(frame); });
  }

 private:
  std::optional<Y4mWriter> writer_;
};

// Frames as bare RGBA samples, row after row, for readers told the size:
// bytes, or 16-bit little-endian samples (FFmpeg's rgba64le).
class RawSink : public StreamSink {
 public:
  RawSink(const std::string& path, int bits) : StreamSink(path), deep_(bits > 8) {}
  void Write(int64_t index, const raster::ImageView& frame) override {
    Put(index, frame.pixels, frame.stride, frame.height, static_cast<size_t>(frame.width) * 4);
  }
  void Write(int64_t index, const ConstDeepView& frame) override {
    if (!deep_) {
      FrameSink::Write(index, frame);
      return;
    }
    // The samples are sent without swapping bytes, so a big-endian build must fail to compile.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "rgba64le frames are written as they are in memory");
    Put(index, reinterpret_cast<const uint8_t*>(frame.pixels), frame.stride, frame.height,
        static_cast<size_t>(frame.width) * 8);
  }

 private:
  // Writes rowBytes of each row and leaves out any padding; stride and rowBytes are both in bytes.
  // At 8 bits a row 100 pixels wide is 400 bytes: with a stride of 400 the frame goes out in one
  // write, with 448 each row is written alone and 48 bytes are skipped.
  void Put(int64_t index, const uint8_t* pixels, ptrdiff_t stride, int32_t height, size_t rowBytes) {
    const std::string what = "raw frames to " + Where() + " after " + std::to_string(index) + " frames";
    Guarded(index, [&] {
      if (stride == static_cast<ptrdiff_t>(rowBytes)) {
        WriteFully(fd(), pixels, rowBytes * static_cast<size_t>(height), what);
        return;
      }
      for (int32_t y = 0; y < height; ++y) WriteFully(fd(), pixels + y * stride, rowBytes, what);
    });
  }

  bool deep_;
};

// Thumbnails are made as frames pass, so the sheet holds only small images.
constexpr int32_t kSheetColumns = 4;
constexpr int32_t kThumbWidth = 320;

// Shrinks the chosen frames as they arrive and draws the sheet in Finish, in the order they were
// given. progress_ is called during Write, for chosen frames only.
class SheetSink : public FrameSink {
 public:
  SheetSink(const std::string& path, int64_t frames, int64_t count, std::function<double(int64_t)> progress)
      : path_(path), frames_(frames), count_(count), progress_(std::move(progress)) {}
  void Write(int64_t index, const raster::ImageView& frame) override {
    if (!SheetShows(index, frames_, count_)) return;
    // Frames narrower than a thumbnail keep their width. The height is scaled to match, rounded to
    // nearest and at least 1: 854x480 becomes 320 wide and (153600 + 427) / 854 = 180 high.
    const int32_t width = std::min(kThumbWidth, frame.width);
    const auto height = static_cast<int32_t>(
        std::max<int64_t>(1, (static_cast<int64_t>(frame.height) * width + frame.width / 2) / frame.width));
    shown_.push_back(SheetFrame{FitImage(frame, width, height, FitMode::kStretch), index, progress_(index)});
  }
  void Finish() override {
    // With no frame chosen, no file is made.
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

// Decides from the index alone, so a sink needs no list of chosen frames. For 4 out of 11, span is
// 10 and steps is 3, giving frames 0, 3, 7 and 10. Index 7 yields k = (21 + 5) / 10 = 2, which
// maps back to 7; index 5 also yields 2, but k = 1, 2 and 3 map to 3, 7 and 10, so it is not
// shown.
bool SheetShows(int64_t index, int64_t frames, int64_t count) {
  // These two early returns also leave span and steps at 1 or more, so the divisions below are
  // never by zero.
  if (frames <= 1 || count >= frames) return true;
  if (count <= 1) return index == 0;
  // index is shown when some k has round(k (frames - 1) / (count - 1)) == index.
  const int64_t span = frames - 1, steps = count - 1;
  const int64_t k = (index * steps + span / 2) / span;  // the nearest k
  // Both neighbours of k are tried as well, in case rounding put the estimate one off, without
  // leaving 0 to steps.
  for (int64_t c = std::max<int64_t>(0, k - 1); c <= std::min(steps, k + 1); ++c) {
    // Doubling both sides rounds halves up in whole numbers, with no floating-point error.
    if ((c * span * 2 + steps) / (2 * steps) == index) return true;
  }
  return false;
}

std::unique_ptr<FrameSink> MakePngSequenceSink(const FramePattern& pattern, int64_t frames, int bits) {
  return std::make_unique<PngSequenceSink>(pattern, frames, bits);
}

std::unique_ptr<FrameSink> MakeVideoSink(const std::string& path, VideoFormat format, int32_t width, int32_t height,
                                         double fps, const Encoding& encoding) {
  return std::make_unique<VideoSink>(path, format, width, height, fps, encoding);
}

std::unique_ptr<FrameSink> MakeY4mSink(const std::string& path, int32_t width, int32_t height, double fps,
                                       Chroma chroma, char interlace) {
  return std::make_unique<Y4mSink>(path, width, height, fps, chroma, interlace);
}

std::unique_ptr<FrameSink> MakeRawSink(const std::string& path, int bits) {
  return std::make_unique<RawSink>(path, bits);
}

std::unique_ptr<FrameSink> MakeSheetSink(const std::string& path, int64_t frames, int64_t count,
                                         std::function<double(int64_t)> progress) {
  return std::make_unique<SheetSink>(path, frames, count, std::move(progress));
}
