#include "cli/interrupt.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_caught = 0;
struct sigaction g_oldInt, g_oldTerm, g_oldPipe;

extern "C" void OnSignal(int signal) { g_caught = signal; }

}  // namespace

InterruptWatch::InterruptWatch() {
  g_caught = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &g_oldInt);
  sigaction(SIGTERM, &action, &g_oldTerm);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_oldPipe);
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  sigaction(SIGPIPE, &g_oldPipe, nullptr);
}

int InterruptWatch::Caught() { return g_caught; }
