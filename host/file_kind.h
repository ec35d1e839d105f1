// What kind of file a stat mode names, for messages about files that must
// be regular files.
#pragma once

#include <sys/stat.h>

// "a FIFO (named pipe)", "a character device", "a folder" and so on.
inline const char* FileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a regular file";
  return "not a file";
}
