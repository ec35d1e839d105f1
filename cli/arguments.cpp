/*
 * Turns an option's text into a range-checked integer, and works out where the module lies
 * relative to the running program. A bad number leaves as a UserError with status 2, while the
 * path search falls back to a bare file name or a likely path.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/commands.h"
#include "platform/module_loader.h"

// The sign comes off first, then the prefix, so -0x10 leaves 10 in base 16 and returns -16.
int64_t ParseInteger(const std::string& text, int64_t low, int64_t high, const std::string& option) {
  const std::string range = " (expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ")";
  std::string digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  // A bare 0x keeps base 10 and fails here on the x. Eighteen decimal digits stay below 2^63, so a
  // decimal value cannot overflow strtoll.
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos || digits.size() > 18) {
    throw UserError(option + ": '" + text + "' is not a number" + range, 2);
  }
  const int64_t magnitude = std::strtoll(digits.c_str(), nullptr, base);
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < low || value > high) throw UserError(option + ": " + text + " is out of range" + range, 2);
  return value;
}

std::string DefaultModulePath() {
  // A program with the module linked in (the WebAssembly build) holds it
  // under its file name.
  if (FindStaticModule(TARVO_MODULE_FILE) != nullptr) return TARVO_MODULE_FILE;
  std::string self(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0) return TARVO_MODULE_FILE;
  // readlink writes no terminator, so its count sets the length.
  self.resize(static_cast<size_t>(n));
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  // Beside the command in the build tree; in ../lib/tarvo/ once installed.
  const std::string beside = folder + TARVO_MODULE_FILE, installed = folder + "../lib/tarvo/" + TARVO_MODULE_FILE;
  // With neither file present, the path beside the program is returned.
  return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}
