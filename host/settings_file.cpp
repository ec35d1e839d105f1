/*
 * Loads and saves three effect settings as a bare file of 16-bit words in the order horizontal,
 * vertical, rate. Reading tells a missing file, which gives nullopt, from an unusable one, which
 * throws; it checks the size but not the values, so callers use SettingOutOfRange for those.
 * Saving writes a temporary file and renames it over the target, so a failed write leaves the old
 * settings in place.
 */
#include "host/settings_file.h"

#include "contract/setting_ranges.h"
#include "host/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads errno, so it must run before close, remove or another call that may change it; callers
// therefore build the message first.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// Stores the low byte first on every machine. -2 becomes 0xFFFE and is stored as FE FF.
void PutWord(uint8_t* bytes, int16_t value) {
  const auto word = static_cast<uint16_t>(value);
  bytes[0] = static_cast<uint8_t>(word & 0xFF);
  bytes[1] = static_cast<uint8_t>(word >> 8);
}

int16_t GetWord(const uint8_t* bytes) { return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8)); }

}  // namespace

std::optional<EffectSettings> ReadSettingsFile(const std::string& path) {
  // Opened without waiting, so a FIFO with no writer cannot hold the caller
  // in open(); anything but a regular file is refused before it is read
  // (a device such as /dev/zero never ends).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SettingsFileError(SystemError("cannot read settings file", path));
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the file read below even
  // if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    const std::string message = SystemError("cannot read settings file", path);
    close(fd);
    throw SettingsFileError(message);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    throw SettingsFileError("'" + path + "' is not a settings file: it is " + FileKindName(st.st_mode) +
                            ", not a regular file");
  }
  // One byte more than a settings file holds, so a longer file is noticed without reading it to
  // its end.
  uint8_t bytes[sizeof(EffectSettings) + 1];
  size_t n = 0;
  while (n < sizeof bytes) {
    const ssize_t got = read(fd, bytes + n, sizeof bytes - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const std::string message = SystemError("cannot read settings file", path);
      close(fd);
      throw SettingsFileError(message);
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  close(fd);
  if (n != sizeof(EffectSettings)) {
    // When the extra byte was read, n stops there and says nothing of the real length, so the size
    // comes from fstat. For a short file n is the number of bytes read.
    const long long size = n > sizeof(EffectSettings) ? static_cast<long long>(st.st_size) : static_cast<long long>(n);
    throw SettingsFileError("'" + path + "' is not a settings file: it holds " + std::to_string(size) +
                            " bytes, a settings file holds exactly " + std::to_string(sizeof(EffectSettings)));
  }
  return EffectSettings{GetWord(bytes), GetWord(bytes + 2), GetWord(bytes + 4)};
}

// Describes the first setting outside its range, in the order tested; both ends of a range are
// allowed.
std::optional<std::string> SettingOutOfRange(const EffectSettings& settings) {
  auto outside = [](int value, int low, int high) { return value < low || value > high; };
  auto range = [](int low, int high) { return ", outside " + std::to_string(low) + " to " + std::to_string(high); };
  if (outside(settings.horizontal, kMinHorizontal, kMaxHorizontal)) {
    return std::to_string(settings.horizontal) + " columns" + range(kMinHorizontal, kMaxHorizontal);
  }
  if (outside(settings.vertical, kMinVertical, kMaxVertical)) {
    return std::to_string(settings.vertical) + " rows" + range(kMinVertical, kMaxVertical);
  }
  if (outside(settings.rate, kMinRate, kMaxRate))
    return "rate " + std::to_string(settings.rate) + range(kMinRate, kMaxRate);
  return std::nullopt;
}

void WriteSettingsFile(const std::string& path, const EffectSettings& settings) {
  uint8_t bytes[sizeof(EffectSettings)];
  PutWord(bytes, settings.horizontal);
  PutWord(bytes + 2, settings.vertical);
  PutWord(bytes + 4, settings.rate);

  // Created exclusively, so a file or link left at that name is never
  // written through.
  const std::string temporary = path + ".new-" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    const std::string message = SystemError("cannot write settings file", temporary);
    // fdopen takes over the descriptor when it succeeds, so it is closed here only when fdopen
    // failed.
    if (fd >= 0) close(fd);
    throw SettingsFileError(message);
  }
  const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  // fclose flushes the buffered bytes, so a full disk may show only here. It runs after a short
  // write too, to release the file.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const std::string message = SystemError("cannot write settings file", temporary);
    std::remove(temporary.c_str());
    throw SettingsFileError(message);
  }
  // Replaces an existing file in one step: a reader opens either the old settings or the new ones.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string message = SystemError("cannot replace settings file", path);
    std::remove(temporary.c_str());
    throw SettingsFileError(message);
  }
}
