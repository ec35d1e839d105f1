// Where a command's outputs go, and the rules that keep a user's files safe:
// folders checked before any work, files that appear only when complete,
// no output over an input, existing outputs replaced only when the user
// says so (-y, or yes at the prompt), frames of an earlier, longer run
// removed once the new ones are complete, partial files of runs that died
// removed, and the numbered names of a frame sequence.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/encoding.h"
#include "cli/image_io.h"  // FolderOf, Quoted
#include "cli/media_error.h"

// Throws UserError (status 1) unless a file can be created in folder: it
// creates one and removes it again, so read-only mounts count as well as
// permissions.
void CheckWritableFolder(const std::string& folder);

// Before any work is done: throws MediaError when path exists and is not a
// regular file (see ReplaceableTarget).
void CheckReplaceable(const std::string& path);

// Thrown by WriteFully when the reader of a pipe or socket has closed it.
struct ReaderGone : MediaError {
  using MediaError::MediaError;
};

// Writes all of data to fd, retrying short writes; throws MediaError
// "cannot write WHAT: reason", ReaderGone when the reader closed the pipe,
// and Interrupted (see interrupt.h) when a signal is caught meanwhile: a
// pipe or socket is waited on with poll, so a reader that never reads
// cannot hold off Ctrl-C.
void WriteFully(int fd, const void* data, size_t size, const std::string& what);

// A new file beside path, renamed over path by Commit(); removed when the
// object goes away uncommitted. A path that is already something other
// than a regular file (a device such as /dev/null, a pipe) is written
// directly instead, as a stream. A symbolic link is followed, so the file
// it names is replaced, not the link.
class PartialFile {
 public:
  explicit PartialFile(const std::string& path);  // throws UserError or MediaError
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  int fd() const { return fd_; }
  // A device or pipe, written in place rather than beside its name.
  bool inPlace() const { return partial_.empty(); }
  void Commit();  // throws UserError

 private:
  std::string path_, partial_;
  int fd_ = -1;
};

// A frame-file name with one decimal field, printf style: "%d", "%4d" or
// "%04d"; "%%" is a literal percent sign. Parsed here, never handed to
// printf, so the name cannot do anything but name files.
class FramePattern {
 public:
  // Throws UserError (status 2) for a pattern without exactly one field.
  explicit FramePattern(const std::string& pattern);
  // True when text holds a number field (%d, %4d, %04d): "100%.mp4" names
  // a file, "out/%04d.png" a sequence.
  static bool LooksLikePattern(const std::string& text);

  std::string Name(int64_t index) const;
  const std::string& text() const { return text_; }
  // The folder the frames go in ("." for bare names).
  std::string Folder() const;
  // The index of a frame file: Name(*Index(name)) == name.
  std::optional<int64_t> Index(const std::string& name) const;
  // The files in Folder() that are frames of this pattern, by name.
  std::vector<std::string> Existing() const;

 private:
  std::string text_, before_, after_;
  int width_ = 0;
  bool zeros_ = false;
};

// What to do with an output that already exists: replace it (-y), never
// (-n), or ask.
enum class Overwrite { kAsk, kYes, kNo };

// -y/--overwrite and -n/--no-overwrite, as FFmpeg users know them.
struct OverwriteFlags {
  bool yes = false, no = false;
  Overwrite Choice() const;  // throws UserError (status 2) for both
};
void AddOverwriteFlags(CLI::App& command, OverwriteFlags& flags);

// The outputs of one run, checked before any work against its inputs and
// against what already exists:
//   OutputCheck check(flags.Choice(), {{a, "image A"}, {b, "image B"}});
//   check.File(output, "-o");
//   check.Sequence(pattern, "-o");
//   check.Confirm();
// Streams ("-", devices, pipes) are written in place and exempt.
class OutputCheck {
 public:
  struct Input {
    std::string path, role;  // role: "image A", "--settings"...
  };
  OutputCheck(Overwrite overwrite, std::vector<Input> inputs);

  // An output file named by option.
  void File(const std::string& path, const std::string& option);
  // A frame sequence: every existing frame of the pattern counts as an
  // output that exists (what a longer run left is removed afterwards, see
  // PngSequenceSink).
  void Sequence(const FramePattern& pattern, const std::string& option);

  // Throws UserError (status 1) when an output is one of the inputs (the
  // same file: device and inode, through links), or an output would be
  // written twice; then, for outputs that exist: -y goes on, -n refuses,
  // otherwise the user is asked on the terminal (y/N on standard error),
  // and without a terminal on standard input the run is refused, naming
  // -y. Removes partial files that runs of these outputs left when they
  // died (their process is gone).
  void Confirm();

 private:
  struct Output {
    std::string path, option;
    std::optional<FramePattern> pattern;
  };
  Overwrite overwrite_;
  std::vector<Input> inputs_;
  std::vector<Output> outputs_;
};

// Removes the partial files ("NAME.part-PID-N", see CreatePartialFile)
// beside path whose process is no longer running. Returns how many.
int RemoveAbandonedPartials(const std::string& path);

// A stream rather than a file: "-", a device, a pipe or a socket (through
// links). Streams are written in place.
bool IsStreamOutput(const std::string& path);


// What -o names, by its name or --format: a PNG sequence (a pattern such as
// out/%04d.png, or a folder), a video, Y4M (.y4m) or bare RGBA (.rgba).
// streamIsY4m: "-" and devices without --format are Y4M; otherwise they
// need --format. Throws UserError (status 2) saying what would do.
enum class OutputKind { kNone, kPngSequence, kVideo, kY4m, kRaw };

struct OutputPlan {
  OutputKind kind = OutputKind::kNone;
  std::string path;  // the file, "-" or the sequence pattern
  VideoFormat video = VideoFormat::kMp4;
};

OutputPlan PlanOutput(const std::string& output, const std::string& format, bool streamIsY4m);

// The folder a frame sequence goes in may not exist yet: the nearest one
// that does must take new files.
void CheckSequenceFolder(const std::string& folder);

// Throws UserError (status 1) when Y4M or RGBA frames would go onto a
// terminal, as standard output or by name (/dev/tty).
void RefuseTerminal(const OutputPlan& plan);
