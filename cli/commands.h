// The tarvo command's subcommands and what they share.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "contract/records.h"

// An error the user can fix: printed as "tarvo: error: ..." with exit
// status 2 (usage) or 1 (everything else).
struct UserError : std::runtime_error {
  UserError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
  int status;
};

// A whole number in decimal or 0x hexadecimal, within [low, high]; option
// names the option in the message.
int64_t ParseInteger(const std::string& text, int64_t low, int64_t high, const std::string& option);

// The module built beside this command.
std::string DefaultModulePath();

void AddInfoCommand(CLI::App& app);
void AddTraceCommand(CLI::App& app);
void AddSetupCommand(CLI::App& app);

// The settings block of a renderer's --settings FILE, a file that tarvo
// setup wrote: a UserError when it does not exist or is not a settings file.
EffectSettings SettingsOption(const std::string& path);
void AddRenderCommand(CLI::App& app);
void AddStillCommand(CLI::App& app);
void AddDemoCommand(CLI::App& app);
