// Ctrl-C and termination during a long command: while a watch is alive,
// SIGINT and SIGTERM only raise a flag that the command checks between
// frames, so it can stop cleanly, remove what it has not finished, and say
// so. SIGPIPE is ignored, so a closed pipe is a write error the command
// reports rather than a silent death.
#pragma once

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal caught since the watch began, or 0.
  static int Caught();
  // The exit status for a command stopped by that signal: 128 + signal.
  static int ExitStatus() { return 128 + Caught(); }
};
