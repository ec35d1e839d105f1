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

// The file's settings, or nothing when the file does not exist.
std::optional<EffectSettings> ReadSettingsFile(const std::string& path);

// Writes the settings to a new file beside path and renames it over path,
// so the file is either the old one or the whole new one.
void WriteSettingsFile(const std::string& path, const EffectSettings& settings);
