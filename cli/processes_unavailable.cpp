// Starting a process where the system has no way to (WebAssembly):
// posix_spawnp fails as it does on a system without the call, so that
// running ffmpeg or ffprobe ends in the usual one-line error.
#include <spawn.h>

#include <cerrno>

extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]) {
  return ENOSYS;
}
