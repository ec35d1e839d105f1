/*
 * Turns signals into a flag and a readable pipe end, both process-wide, so the watch's static
 * methods answer on any thread. The constructor makes the pipe before it installs the handlers
 * that write to it, and the destructor restores the earlier handlers before it closes the pipe.
 * The saved handlers are single globals, so two watches must not overlap.
 */
#include "cli/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

volatile sig_atomic_t g_caught = 0;
int g_wake[2] = {-1, -1};
bool g_quit = false;
struct sigaction g_oldInt, g_oldTerm, g_oldHup, g_oldQuit, g_oldPipe;

extern "C" void OnSignal(int signal) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  // The first signal decides the message and exit status; later ones only wake.
  if (g_caught == 0) g_caught = signal;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);  // a full pipe is awake already
  }
  errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(bool quit) {
  g_caught = 0;
  g_quit = quit;
  // Without a pipe the flag still works, and WakeFd() gives -1.
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  sigaction(SIGINT, &action, &g_oldInt);
  sigaction(SIGTERM, &action, &g_oldTerm);
  sigaction(SIGHUP, &action, &g_oldHup);
  if (quit) sigaction(SIGQUIT, &action, &g_oldQuit);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_oldPipe);
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  sigaction(SIGHUP, &g_oldHup, nullptr);
  if (g_quit) sigaction(SIGQUIT, &g_oldQuit, nullptr);
  sigaction(SIGPIPE, &g_oldPipe, nullptr);
  for (int& fd : g_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int InterruptWatch::Caught() { return g_caught; }

int InterruptWatch::WakeFd() { return g_wake[0]; }

Interrupted::Interrupted(int signal) : std::runtime_error(SignalText(signal)), signal(signal) {}

void InterruptWatch::ThrowIfCaught() {
  if (g_caught != 0) throw Interrupted(g_caught);
}

std::string SignalText(int signal) {
  switch (signal) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case SIGQUIT: return "quit (Ctrl-\\)";
    case SIGTERM: return "stopped by SIGTERM";
    case SIGHUP: return "stopped by SIGHUP (the terminal closed)";
    default: return "stopped by signal " + std::to_string(signal);
  }
}
