// Where the render command's outputs go: folders checked before any work,
// files that appear only when complete, and the numbered names of a frame
// sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/image_io.h"  // FolderOf, Quoted

// Throws UserError (status 1) unless a file can be created in folder: it
// creates one and removes it again, so read-only mounts count as well as
// permissions.
void CheckWritableFolder(const std::string& folder);

// Before any work is done: throws MediaError when path exists and is not a
// regular file (see ReplaceableTarget).
void CheckReplaceable(const std::string& path);

// Writes all of data to fd, retrying short writes; throws MediaError
// "cannot write WHAT: reason" (a closed pipe says the reader closed it).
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
  static bool LooksLikePattern(const std::string& text);

  std::string Name(int64_t index) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_, before_, after_;
  int width_ = 0;
  bool zeros_ = false;
};
