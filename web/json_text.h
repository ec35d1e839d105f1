// JSON text for what the browser host hands to JavaScript.
#pragma once

#include <cstdio>
#include <string>

// text as a JSON string, quotes included; bytes outside printable ASCII
// are written as \u00XX, so any byte the module holds comes through.
inline std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}
