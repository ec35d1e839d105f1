#include "host/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

void PutWord(uint8_t* bytes, int16_t value) {
  const auto word = static_cast<uint16_t>(value);
  bytes[0] = static_cast<uint8_t>(word & 0xFF);
  bytes[1] = static_cast<uint8_t>(word >> 8);
}

int16_t GetWord(const uint8_t* bytes) { return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8)); }

}  // namespace

std::optional<EffectSettings> ReadSettingsFile(const std::string& path) {
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SettingsFileError(SystemError("cannot read settings file", path));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    close(fd);
    throw SettingsFileError("'" + path + "' is not a settings file: it is " +
                            (folder ? "a folder" : S_ISFIFO(st.st_mode) ? "a pipe" : "a device") +
                            ", and a settings file is a file of six bytes");
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    throw SettingsFileError(SystemError("cannot read settings file", path));
  }
  uint8_t bytes[sizeof(EffectSettings) + 1];
  const size_t n = std::fread(bytes, 1, sizeof bytes, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw SettingsFileError(SystemError("cannot read settings file", path));
  if (n != sizeof(EffectSettings)) {
    throw SettingsFileError("'" + path + "' is not a settings file: it holds " +
                            std::to_string(static_cast<long long>(st.st_size)) +
                            " bytes, a settings file holds exactly " + std::to_string(sizeof(EffectSettings)));
  }
  return EffectSettings{GetWord(bytes), GetWord(bytes + 2), GetWord(bytes + 4)};
}

std::string SettingsFileTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n <= 0) return target;
    link.resize(static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
  return target;
}

void WriteSettingsFile(const std::string& path, const EffectSettings& settings) {
  uint8_t bytes[sizeof(EffectSettings)];
  PutWord(bytes, settings.horizontal);
  PutWord(bytes + 2, settings.vertical);
  PutWord(bytes + 4, settings.rate);

  // Beside the file a link names, so the rename replaces that file and
  // the link stays. Created exclusively, so a file or link left at that
  // name is never written through.
  const std::string target = SettingsFileTarget(path);
  struct stat old {};
  const bool existed = stat(target.c_str(), &old) == 0;
  const std::string temporary = target + ".new-" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0 && existed) (void)fchmod(fd, old.st_mode & 07777);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    const std::string message = SystemError("cannot write settings file", temporary);
    if (fd >= 0) close(fd);
    throw SettingsFileError(message);
  }
  const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const std::string message = SystemError("cannot write settings file", temporary);
    std::remove(temporary.c_str());
    throw SettingsFileError(message);
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string message = SystemError("cannot replace settings file", target);
    std::remove(temporary.c_str());
    throw SettingsFileError(message);
  }
}
