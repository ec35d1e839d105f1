// Ctrl-C, termination and a closed terminal during a long command. While a
// watch is alive, SIGINT, SIGTERM and SIGHUP (and SIGQUIT when asked) only
// raise a flag, so the command can stop cleanly, remove what it has not
// finished, and say so. The handlers are installed without SA_RESTART, so a
// blocking call in the thread that takes the signal returns EINTR; and
// every wait of ours that can block for long (on FFmpeg, on a pipe's
// reader) also polls WakeFd(), which becomes readable when a signal is
// caught, so a thread the signal did not land on wakes as well.
// SIGPIPE is ignored, so a closed pipe is a write error the command reports
// rather than a silent death.
#pragma once

#include <stdexcept>
#include <string>

// Thrown by a wait that a caught signal cut short; what() is SignalText.
struct Interrupted : std::runtime_error {
  explicit Interrupted(int signal);
  int signal;
};

class InterruptWatch {
 public:
  // quit: SIGQUIT (Ctrl-\) too, for commands that must restore a terminal.
  explicit InterruptWatch(bool quit = false);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal caught since the watch began, or 0.
  static int Caught();
  // The exit status for a command stopped by that signal: 128 + signal.
  static int ExitStatus() { return 128 + Caught(); }
  // Readable once a signal is caught (and stays so); -1 without a watch.
  static int WakeFd();
  // Throws Interrupted when a signal was caught.
  static void ThrowIfCaught();
};

// What the signal did, for messages: "interrupted (Ctrl-C)",
// "stopped by SIGTERM", "stopped by SIGHUP (the terminal closed)"...
std::string SignalText(int signal);
