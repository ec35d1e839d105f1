#include "cli/output_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/image_io.h"
#include "cli/media_error.h"

void CheckWritableFolder(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    throw UserError("cannot write to folder " + Quoted(folder) + ": " + std::strerror(errno), 1);
  }
  if (!S_ISDIR(info.st_mode)) throw UserError("cannot write to " + Quoted(folder) + ": it is not a folder", 1);
  const std::string probe = folder + "/.tarvo-probe-XXXXXX";
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) throw UserError("cannot write to folder " + Quoted(folder) + ": " + std::strerror(errno), 1);
  close(fd);
  unlink(name.data());
}

void WriteFully(int fd, const void* data, size_t size, const std::string& what) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      throw MediaError("cannot write " + what + ": " + (error == EPIPE ? "the reader closed it" : std::strerror(error)));
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void CheckReplaceable(const std::string& path) { ReplaceableTarget(path); }

PartialFile::PartialFile(const std::string& path) : path_(path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    // A device or pipe (through a link, too): written in place.
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw UserError("cannot write " + Quoted(path) + ": " + std::strerror(errno), 1);
    return;
  }
  path_ = ReplaceableTarget(path);
  partial_ = CreatePartialFile(path_, &fd_);
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) close(fd_);
  if (!partial_.empty()) unlink(partial_.c_str());
}

void PartialFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw UserError("cannot write " + Quoted(path_) + ": " + std::strerror(errno), 1);
  if (partial_.empty()) return;  // written in place
  if (rename(partial_.c_str(), path_.c_str()) != 0) {
    throw UserError("cannot write " + Quoted(path_) + ": " + std::strerror(errno), 1);
  }
  partial_.clear();
}

bool FramePattern::LooksLikePattern(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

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
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 2) {
      width_ = width_ * 10 + (pattern[j] - '0');
      ++j;
      ++digits;
    }
    if (j >= pattern.size() || pattern[j] != 'd' || ++fields > 1) throw UserError(bad, 2);
    part = &after_;
    i = j;
  }
  if (fields != 1) throw UserError(bad, 2);
}

std::string FramePattern::Name(int64_t index) const {
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < width_) {
    number.insert(0, static_cast<size_t>(width_) - number.size(), zeros_ ? '0' : ' ');
  }
  return before_ + number + after_;
}
