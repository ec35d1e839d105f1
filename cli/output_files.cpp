/*
 * Turns what -o and --format say into a plan, checks the planned outputs against inputs, one
 * another and the disk, and then writes them. PlanOutput settles kind and path, OutputCheck
 * gathers the names, and Confirm must run before an output is opened, since opening a device or
 * pipe writes in place. PartialFile puts regular files under a temporary name until Commit, while
 * WriteFully moves the bytes and stays open to signals. Frame names pass through FramePattern in
 * both directions, so the names it writes are the names it later recognises on disk.
 */
#include "cli/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/commands.h"
#include "cli/image_io.h"
#include "cli/interrupt.h"
#include "cli/media_error.h"

namespace {

bool IsStreamMode(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// The names in folder ("." for ""), or none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // opendir fails on an empty string, so the current folder has to be spelled out.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes results repeatable. The order is by text, so "10.png"
  // comes before "2.png".
  std::sort(names.begin(), names.end());
  return names;
}

// folder/name, without "./" for the current folder.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// For "NAME.part-PID-N": NAME, and whether process PID is gone.
bool AbandonedPartial(const std::string& entry, std::string* stem) {
  // For "a.mp4.part-4242-0" the marker is at 7, the tail is "4242-0" and the dash is at 4, giving
  // process 4242 and stem "a.mp4". The last marker counts, so a stem may itself contain ".part-".
  // A name that begins with the marker has no stem and is refused.
  const size_t at = entry.rfind(".part-");
  if (at == std::string::npos || at == 0) return false;
  const std::string tail = entry.substr(at + 6);
  const size_t dash = tail.find('-');
  // At most nine digits are accepted for the process number: 999999999 still fits a 32-bit pid_t,
  // so the cast below cannot change it into another process's number.
  if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size() || dash > 9) return false;
  const std::string pid = tail.substr(0, dash), counter = tail.substr(dash + 1);
  if (pid.find_first_not_of("0123456789") != std::string::npos ||
      counter.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long number = std::strtol(pid.c_str(), nullptr, 10);
  // Zero must not reach kill, where it means the whole process group. This process's own partial
  // files are still in use and are left alone.
  if (number <= 0 || number == getpid()) return false;
  // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it exists
  // under another user, so ESRCH alone counts as gone. If the number has been reused by a new
  // process, the file stays.
  if (kill(static_cast<pid_t>(number), 0) == 0 || errno != ESRCH) return false;  // alive, or not ours to judge
  *stem = entry.substr(0, at);
  return true;
}

// Inode numbers repeat across file systems, so the device has to match too. With stat results,
// hard and symbolic links to one file compare equal.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "'seq/%04d.png' has 5 frames ('seq/0000.png' to 'seq/0004.png') already"
std::string DescribeFrames(const FramePattern& pattern, const std::vector<std::string>& frames) {
  // Needs at least one frame, because front() and back() are undefined on an empty vector; Confirm
  // skips empty sequences first. The numbers are sorted again because the names come in text
  // order, which for "%d" would report the wrong first and last frame.
  std::vector<int64_t> numbers;
  for (const std::string& frame : frames) numbers.push_back(pattern.Index(frame).value_or(0));
  std::sort(numbers.begin(), numbers.end());
  const std::string first = Quoted(pattern.Name(numbers.front())), last = Quoted(pattern.Name(numbers.back()));
  return Quoted(pattern.text()) + " has " + std::to_string(frames.size()) +
         (frames.size() == 1 ? " frame (" + first : " frames (" + first + " to " + last) + ") already";
}

// The partial files of the pattern's frames whose process is gone.
void RemoveAbandonedFrames(const FramePattern& pattern) {
  // Any index would do here: only the folder part, spelled as in the pattern, is used.
  // "seq/%04d.png" gives "seq/0000.png" and the prefix "seq/".
  const std::string name = pattern.Name(0);
  const size_t slash = name.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string stem;
  for (const std::string& entry : FolderEntries(prefix.empty() ? "." : prefix)) {
    // The stem must itself be a frame name: "0003.png.part-4242-1" qualifies under "seq/%04d.png",
    // "notes.png.part-4242-1" does not. A failed unlink is ignored, since a leftover partial does
    // not stop the run.
    if (AbandonedPartial(entry, &stem) && pattern.Index(prefix + stem)) unlink((prefix + entry).c_str());
  }
}

// Asks on the terminal whether the files may be replaced; true for yes.
bool AskToReplace(const std::string& what) {
  // The question goes to standard error, so it never mixes with frames sent to standard output.
  std::fprintf(stderr, "tarvo: %s. Overwrite? [y/N] ", what.c_str());
  std::fflush(stderr);
  std::string answer;
  char c;
  for (;;) {
    // Reading one byte at a time from the descriptor takes nothing beyond the newline, and lets an
    // interrupted read show up as EINTR, where a caught signal can end the wait.
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      InterruptWatch::ThrowIfCaught();
      continue;
    }
    // End of input or a read error ends the answer with what has arrived so far; an empty answer
    // means no.
    if (n <= 0) {
      std::fputc('\n', stderr);
      break;
    }
    if (c == '\n') break;
    answer += c;
  }
  while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
  while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

// The length test comes first because the subtraction is unsigned: a shorter text would wrap round
// and make compare throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Trailing slashes are dropped but one character always stays: "out//" becomes "out/%04d.png".
std::string SequenceInFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/%04d.png";
}

// A terminal, as standard output ("-") or by name (/dev/tty).
bool IsTerminal(const std::string& path) {
  if (path == "-") return isatty(STDOUT_FILENO) == 1;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  // O_NONBLOCK keeps the open from waiting on a device, and O_NOCTTY keeps a terminal from
  // becoming this process's controlling terminal. /dev/null is a character device too, but isatty
  // tells it apart.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const bool terminal = fd >= 0 && isatty(fd) == 1;
  if (fd >= 0) close(fd);
  return terminal;
}

}  // namespace

void CheckWritableFolder(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    throw UserError("cannot write to folder " + Quoted(folder) + ": " + std::strerror(errno), 1);
  }
  if (!S_ISDIR(info.st_mode)) throw UserError("cannot write to " + Quoted(folder) + ": it is not a folder", 1);
  // mkstemp fills in the six X characters in place, so it needs a writable, NUL-terminated copy.
  // It creates only a name that does not exist yet, so no file of the user's is touched.
  const std::string probe = folder + "/.tarvo-probe-XXXXXX";
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) throw UserError("cannot write to folder " + Quoted(folder) + ": " + std::strerror(errno), 1);
  close(fd);
  unlink(name.data());
}

// The descriptor stays the caller's, and a size of zero writes nothing. With a PIPE_BUF of 4096,
// 10000 bytes go into a pipe as 4096, 4096 and 1808 when no write falls short.
void WriteFully(int fd, const void* data, size_t size, const std::string& what) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  struct stat info {};
  const bool socket = fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  // A pipe or a socket can block for as long as its reader pleases: wait
  // for room with poll, which a caught signal's wake-up ends, and write no
  // more than fits. A pipe with room takes PIPE_BUF bytes without blocking;
  // a socket is written without blocking, whatever its flags.
  const bool waits = socket || S_ISFIFO(info.st_mode);
  while (size > 0) {
    if (waits) {
      pollfd polls[2] = {{fd, POLLOUT, 0}, {InterruptWatch::WakeFd(), POLLIN, 0}};
      const nfds_t count = polls[1].fd >= 0 ? 2 : 1;
      if (poll(polls, count, -1) < 0 && errno != EINTR) {
        throw MediaError("cannot write " + what + ": " + DescribeErrno(errno));
      }
      InterruptWatch::ThrowIfCaught();
      // No event on the output means that the wait was interrupted or only the wake-up descriptor
      // fired. An error event counts as ready: the write below then fails and its errno gives the
      // reason.
      if (polls[0].revents == 0) continue;
    }
    // MSG_NOSIGNAL turns a closed socket into EPIPE instead of SIGPIPE. write has no such flag, so
    // for a pipe EPIPE is seen here only while SIGPIPE does not end the process.
    const ssize_t n = socket ? send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd, bytes, waits ? std::min<size_t>(size, PIPE_BUF) : size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      InterruptWatch::ThrowIfCaught();
      continue;
    }
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO takes its place; carrying on instead could
      // loop forever.
      const int error = n == 0 ? EIO : errno;
      if (error == EPIPE || error == ECONNRESET) throw ReaderGone("cannot write " + what + ": the reader closed it");
      throw MediaError("cannot write " + what + ": " + DescribeErrno(error));
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void CheckReplaceable(const std::string& path) { ReplaceableTarget(path); }

// A path that does not exist is no stream: it will be created as a regular file.
bool IsStreamOutput(const std::string& path) {
  struct stat info {};
  return path == "-" || (stat(path.c_str(), &info) == 0 && IsStreamMode(info.st_mode));
}

// An object works in one of two modes, told apart by partial_: empty means fd_ is open on the
// target itself, otherwise on a temporary file beside it.
PartialFile::PartialFile(const std::string& path) : path_(path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    // A device or pipe (through a link, too): written in place. Opening a
    // FIFO waits for its reader; a caught signal ends the wait.
    while ((fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) InterruptWatch::ThrowIfCaught();
    if (fd_ < 0) throw UserError("cannot write " + Quoted(path) + ": " + std::strerror(errno), 1);
    return;
  }
  // From here path_ is the resolved target, and the temporary file lies in its folder. rename
  // works only within one file system, so the two have to stay together.
  path_ = ReplaceableTarget(path);
  partial_ = CreatePartialFile(path_, &fd_);
}

// After a successful Commit both tests are false and nothing happens. After a failed one partial_
// is still set, so the incomplete file is removed and the old target stays.
PartialFile::~PartialFile() {
  if (fd_ >= 0) close(fd_);
  if (!partial_.empty()) unlink(partial_.c_str());
}

void PartialFile::Commit() {
  const int fd = fd_;
  // Cleared before close, so the destructor cannot close the number a second time when close
  // fails; by then it may belong to another open file.
  fd_ = -1;
  // Some file systems report a failed write only at close. Checking it before the rename keeps a
  // damaged file from replacing a good one.
  if (close(fd) != 0) throw UserError("cannot write " + Quoted(path_) + ": " + std::strerror(errno), 1);
  if (partial_.empty()) return;  // written in place
  if (rename(partial_.c_str(), path_.c_str()) != 0) {
    throw UserError("cannot write " + Quoted(path_) + ": " + std::strerror(errno), 1);
  }
  // Tells the destructor that there is nothing left to remove. inPlace() reads the same string, so
  // its answer holds only before Commit.
  partial_.clear();
}

bool FramePattern::LooksLikePattern(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both characters of "%%" are skipped, so the "%d" inside "100%%d" is not taken for a field.
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    // Up to three digits are accepted here, which is looser than the constructor: "%123d" counts
    // as a pattern and is then refused there with an explanation, rather than becoming a file
    // name.
    size_t j = i + 1;
    while (j < text.size() && j - i <= 3 && text[j] >= '0' && text[j] <= '9') ++j;
    if (j < text.size() && text[j] == 'd') return true;
  }
  return false;
}

// Splits the text at the field: "out/%04d.png" gives before_ "out/", zeros_ true, width_ 4 and
// after_ ".png". Literal characters go through part, which moves from before_ to after_ once the
// field has been read.
FramePattern::FramePattern(const std::string& pattern) : text_(pattern) {
  const std::string bad = "the frame pattern " + Quoted(pattern) +
                          " needs exactly one number field such as %04d (and %% for a percent sign)";
  int fields = 0;
  std::string* part = &before_;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      *part += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '0') {
      zeros_ = true;
      ++j;
    }
    size_t digits = 0;
    // Two digits after the optional zero limit width_ to 99.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 2) {
      width_ = width_ * 10 + (pattern[j] - '0');
      ++j;
      ++digits;
    }
    // Refuses a lone percent sign, a field that does not end in d, and a second field. The counter
    // rises only for a well-formed field, since the tests before it stop the expression.
    if (j >= pattern.size() || pattern[j] != 'd' || ++fields > 1) throw UserError(bad, 2);
    part = &after_;
    i = j;
  }
  if (fields != 1) throw UserError(bad, 2);
}

// The width is a minimum: with "%04d" 7 becomes "0007" and 12345 stays "12345", while "%4d" pads
// with spaces. Index reads digits only, so the way back works for numbers from zero up.
std::string FramePattern::Name(int64_t index) const {
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < width_) {
    number.insert(0, static_cast<size_t>(width_) - number.size(), zeros_ ? '0' : ' ');
  }
  return before_ + number + after_;
}

// The added "0" stands for the frame number, so that a pattern starting with its field still
// yields a file name to take the folder from.
std::string FramePattern::Folder() const { return FolderOf(before_ + "0"); }

std::optional<int64_t> FramePattern::Index(const std::string& name) const {
  // Requiring a longer name leaves at least one character for the number and keeps the prefix and
  // suffix from overlapping.
  if (name.size() <= before_.size() + after_.size() || name.compare(0, before_.size(), before_) != 0 ||
      name.compare(name.size() - after_.size(), after_.size(), after_) != 0) {
    return std::nullopt;
  }
  std::string number = name.substr(before_.size(), name.size() - before_.size() - after_.size());
  const size_t first = number.find_first_not_of(' ');
  // Eighteen digits always fit in int64_t, whose largest value has nineteen, so strtoll cannot
  // overflow.
  if (first == std::string::npos || number.size() - first > 18 ||
      number.find_first_not_of("0123456789", first) != std::string::npos) {
    return std::nullopt;
  }
  const int64_t index = std::strtoll(number.c_str() + first, nullptr, 10);
  // Formatting the number again rejects other spellings: under "%04d", "7.png" and "00007.png"
  // both read as 7, but only "0007.png" is a frame.
  if (Name(index) != name) return std::nullopt;
  return index;
}

std::vector<std::string> FramePattern::Existing() const {
  // Frame names carry the folder as the pattern spells it.
  const size_t slash = before_.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : before_.substr(0, slash + 1);
  std::vector<std::string> frames;
  for (const std::string& entry : FolderEntries(prefix.empty() ? "." : prefix)) {
    const std::string name = prefix + entry;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link counts as a frame even when its target
    // is missing.
    if (Index(name) && lstat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) frames.push_back(name);
  }
  return frames;
}

Overwrite OverwriteFlags::Choice() const {
  if (yes && no) throw UserError("give -y (overwrite) or -n (never overwrite), not both", 2);
  return yes ? Overwrite::kYes : no ? Overwrite::kNo : Overwrite::kAsk;
}

// CLI11 keeps references to the two flags and fills them in while parsing, so flags must outlive
// the parse.
void AddOverwriteFlags(CLI::App& command, OverwriteFlags& flags) {
  command.add_flag("-y,--overwrite", flags.yes, "replace outputs that exist without asking");
  command.add_flag("-n,--no-overwrite", flags.no, "never replace an output that exists: stop instead");
}

OutputCheck::OutputCheck(Overwrite overwrite, std::vector<Input> inputs)
    : overwrite_(overwrite), inputs_(std::move(inputs)) {}

// An empty path means that the option was not given, and adds no output.
void OutputCheck::File(const std::string& path, const std::string& option) {
  if (!path.empty()) outputs_.push_back(Output{path, option, std::nullopt});
}

void OutputCheck::Sequence(const FramePattern& pattern, const std::string& option) {
  outputs_.push_back(Output{pattern.text(), option, pattern});
}

// Works in a fixed order: refuse clashes with inputs and between outputs, remove abandoned partial
// files, then deal with what exists. A run refused for a clash has therefore deleted nothing.
void OutputCheck::Confirm() {
  std::vector<std::pair<const Input*, struct stat>> inputs;
  for (const Input& input : inputs_) {
    struct stat info {};
    if (!input.path.empty() && stat(input.path.c_str(), &info) == 0) inputs.emplace_back(&input, info);
  }
  auto refuseInput = [&](const std::string& option, const std::string& file) {
    // "-" is standard output, which a shell may have opened on an input
    // (>> a.png).
    struct stat info {};
    // An output that does not exist yet cannot be one of the inputs.
    if ((file == "-" ? fstat(STDOUT_FILENO, &info) : stat(file.c_str(), &info)) != 0) return;
    for (const auto& [input, identity] : inputs) {
      if (!SameFile(info, identity)) continue;
      const std::string named = file == "-" ? "- (standard output)" : Quoted(file);
      // The input's path is added only when it differs from the output's. If b.png is a link to
      // the input a.png, the message reads "-o 'b.png' is 'a.png', the input image A".
      throw UserError(option + " " + named + " is " + (file == input->path ? "" : Quoted(input->path) + ", ") +
                          "the input " + input->role + ": an output never replaces an input, so name another file",
                      1);
    }
  };

  std::vector<std::string> existing;  // what is there, as the question and the refusal say it
  std::vector<std::string> files;
  for (const Output& out : outputs_) {
    if (out.pattern) {
      const std::vector<std::string> frames = out.pattern->Existing();
      // Each existing frame is compared, not just the first, since an input such as "seq/0003.png"
      // may lie anywhere in the sequence.
      for (const std::string& frame : frames) refuseInput(out.option + " " + Quoted(out.path) + ": its frame", frame);
      if (frames.empty()) continue;
      existing.push_back(DescribeFrames(*out.pattern, frames));
      continue;
    }
    if (out.path == "-") {
      refuseInput(out.option, out.path);
      continue;
    }
    // A file named twice, or a file that is also a frame of a sequence.
    for (const Output& other : outputs_) {
      if (&other == &out) continue;
      // Compares names, because an output may not exist yet and then has no inode. "out/0005.png"
      // clashes with "out/%04d.png" since Index returns 5 for it.
      const bool clash = other.pattern ? other.pattern->Index(out.path).has_value() : other.path == out.path;
      if (clash) {
        throw UserError(out.option + " " + Quoted(out.path) + " is also written by " + other.option + " " +
                            Quoted(other.path) + ": name another file",
                        1);
      }
    }
    refuseInput(out.option, out.path);
    struct stat info {};
    // Only regular files lead to the question.
    if (stat(out.path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(Quoted(out.path));
  }

  for (const Output& out : outputs_) {
    if (out.pattern) {
      RemoveAbandonedFrames(*out.pattern);
    } else if (out.path != "-" && !IsStreamOutput(out.path)) {
      // Partial files lie beside the file a link leads to, not beside the link, so the target is
      // resolved first.
      RemoveAbandonedPartials(ReplaceableTarget(out.path));
    }
  }

  if (!files.empty()) {
    std::string list;
    // Names at most three files: two give "a and b", three "a, b and c", and five "a, b, c and 2
    // more".
    for (size_t i = 0; i < files.size() && i < 3; ++i) {
      list += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    }
    if (files.size() > 3) list += " and " + std::to_string(files.size() - 3) + " more";
    existing.insert(existing.begin(), list + (files.size() == 1 ? " already exists" : " already exist"));
  }
  if (existing.empty() || overwrite_ == Overwrite::kYes) return;
  std::string what;
  for (const std::string& part : existing) what += (what.empty() ? "" : ", and ") + part;
  if (overwrite_ == Overwrite::kNo) throw UserError(what + "; -n never overwrites", 1);
  // Without a terminal nobody can answer, and reading would use up data piped in for another
  // purpose.
  if (!isatty(STDIN_FILENO)) {
    throw UserError(what + "; give -y to overwrite (or -n never to), or choose another name", 1);
  }
  if (!AskToReplace(what)) throw UserError(what + "; nothing was overwritten (-y overwrites without asking)", 1);
}

// The folder keeps its slash so that the rest is the bare name: "out/a.mp4" splits into "out/" and
// "a.mp4". Files that cannot be removed are passed over and not counted.
int RemoveAbandonedPartials(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = path.substr(folder.size());
  int removed = 0;
  std::string stem;
  for (const std::string& entry : FolderEntries(folder.empty() ? "." : folder)) {
    if (AbandonedPartial(entry, &stem) && stem == base && unlink(Join(folder, entry).c_str()) == 0) ++removed;
  }
  return removed;
}

// First finds the format as a word, from --format or else from the name, then turns that word into
// the plan. An explicit format thus wins over the extension, and an empty output leaves the kind
// at kNone.
OutputPlan PlanOutput(const std::string& output, const std::string& format, bool streamIsY4m) {
  OutputPlan plan;
  plan.path = output;
  if (output.empty()) {
    if (!format.empty()) throw UserError("--format " + format + " needs an output: -o FILE", 2);
    return plan;
  }
  std::string kind = format;
  if (kind.empty() && !streamIsY4m && IsStreamOutput(output)) {
    throw UserError("-o " + output + ": a stream takes mkv, webm or y4m (give --format mkv, --format webm or --format "
                    "y4m)", 2);
  }
  if (kind.empty()) {
    if (EndsWith(output, ".y4m") || IsStreamOutput(output)) {  // "-", a device such as /dev/null, a pipe
      kind = "y4m";
    } else if (EndsWith(output, ".rgba")) {
      kind = "rgba";
    } else if (FramePattern::LooksLikePattern(output) || EndsWith(output, "/") || IsFolder(output)) {
      // Tested before the video names, so an existing folder called "clips.mp4" takes frames, and
      // "out/%03d.mp4" is refused below for not ending in .png instead of becoming one video.
      kind = "png";
    } else if (VideoFormatFromName(output)) {
      // "show.webm" gives "webm", which is looked up again below with its dot, on the same path as
      // a --format value.
      kind = output.substr(output.rfind('.') + 1);
    } else if (EndsWith(output, ".png")) {
      throw UserError("-o " + output + ": one PNG file holds one frame; for the frames give a pattern such as "
                      "out/%04d.png or a folder, or use 'tarvo still' for a single frame", 2);
    } else {
      throw UserError("-o " + output + ": cannot tell the format from the name (use .mp4, .webm, .mkv, .mov, .avi, .gif, "
                      ".y4m, .rgba, a pattern such as out/%04d.png, a folder, or - for " +
                      (streamIsY4m ? "Y4M on " : "") + "standard output; or give --format)", 2);
    }
  }
  if (kind == "png") {
    plan.kind = OutputKind::kPngSequence;
    // With --format png a plain name is taken as a folder, even one that does not exist yet:
    // "frames" becomes "frames/%04d.png".
    if (!FramePattern::LooksLikePattern(output)) plan.path = SequenceInFolder(output);
    if (!EndsWith(plan.path, ".png")) {
      throw UserError("-o " + output + ": frame files are PNG, so the pattern must end in .png", 2);
    }
    // Building the pattern also checks it, so a malformed field is refused at planning time.
    const FramePattern pattern(plan.path);
    // Two different numbers must give the same folder: "f%d/a.png" gives "f0" and "f1" and is
    // refused. Existing relies on this, as it lists a single folder.
    if (FolderOf(pattern.Name(0)) != FolderOf(pattern.Name(1))) {
      throw UserError("-o " + output + ": the frame number must be in the file name, not in a folder name", 2);
    }
  } else if (kind == "y4m") {
    plan.kind = OutputKind::kY4m;
  } else if (kind == "rgba") {
    plan.kind = OutputKind::kRaw;
  } else if (std::optional<VideoFormat> video = VideoFormatFromName("." + kind)) {
    plan.kind = OutputKind::kVideo;
    plan.video = *video;
  } else {
    throw UserError("--format: '" + kind + "' is not a format (expected png, mp4, webm, mkv, mov, avi, gif, y4m or rgba)", 2);
  }
  // Tests output rather than plan.path, which for PNG has already become "-/%04d.png".
  if (output == "-" && plan.kind != OutputKind::kY4m && plan.kind != OutputKind::kRaw &&
      !(plan.kind == OutputKind::kVideo && StreamableFormat(plan.video))) {
    throw UserError("-o -: standard output takes a stream: Y4M (the default), --format rgba, mkv or webm", 2);
  }
  return plan;
}

void CheckSequenceFolder(const std::string& folder) {
  // Climbs until something exists: for "out/new/frames" with only "out" present, "out" is probed.
  // A relative path may run out completely, which means the current folder. Nothing is created
  // here but the short-lived probe file.
  std::filesystem::path existing(folder);
  std::error_code error;
  while (!existing.empty() && !std::filesystem::exists(existing, error)) existing = existing.parent_path();
  CheckWritableFolder(existing.empty() ? "." : existing.string());
}


void RefuseTerminal(const OutputPlan& plan) {
  // For these two kinds plan.path is still the text given to -o, so "-" reaches IsTerminal
  // unchanged.
  if ((plan.kind == OutputKind::kY4m || plan.kind == OutputKind::kRaw) && IsTerminal(plan.path)) {
    const std::string where = plan.path == "-" ? "-: standard output" : Quoted(plan.path);
    throw UserError("-o " + where + " is a terminal, and the frames are binary; send them to a file or a pipe "
                    "(-o - | ffplay -)",
                    1);
  }
}
