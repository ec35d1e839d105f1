// The error the media library throws for anything a user can cause: a
// missing, unreadable, corrupt or unsupported file, a clip too short, FFmpeg
// missing or failing. The message names the file and what is wrong.
#pragma once

#include <stdexcept>

struct MediaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
