// The settings block kept in a file: its six bytes exactly as the block
// holds them (three little-endian 16-bit words: columns, rows, rate).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "contract/records.h"

// A settings file that cannot be read or written, or is not a settings
// file; the message names the file and what is wrong.
struct SettingsFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's settings, or nothing when the file does not exist. Anything
// but a regular file (a FIFO, a device) is refused without waiting on it.
std::optional<EffectSettings> ReadSettingsFile(const std::string& path);

// The first value outside the dialog's ranges (contract/setting_ranges.h) ("32767 columns, outside 1 to
// 32"), or nothing when all three lie inside.
std::optional<std::string> SettingOutOfRange(const EffectSettings& settings);

// Writes the settings to a new file beside path and renames it over path,
// so the file is either the old one or the whole new one.
void WriteSettingsFile(const std::string& path, const EffectSettings& settings);
