// qvxrc: the resource compiler of the build.
//
// Reads a module definition (.def) and a resource script (.rc) and writes
//   - the module information block (see platform/module_format.h), which the
//     build puts into the module file's .qvxinfo section, and
//   - a linker version script that exports exactly the routines the module
//     definition names, so the definition is the single source of the
//     module's names and exports, and
//   - optionally, a C++ source that registers the module as a linked module
//     of the program (see StaticModule in platform/module_loader.h): the
//     same information block as an array, and the addresses of the same
//     routines, taken with the declarations of the header it is given.
//
// Module definition statements (one per line, ';' starts a comment):
//   LIBRARY name            module name
//   DESCRIPTION 'text'      module description
//   EXETYPE WINDOWS x.yy    target system and expected version
//   PROTMODE                protected mode only
//   DATA ... SINGLE         one shared data segment (MULTIPLE: one per task)
//   HEAPSIZE n              local heap size in bytes
//   ENTRY name              the initialisation routine the library start-up
//                           calls at load (exported by name, no ordinal)
//   EXPORTS                 followed by lines "name @ordinal [RESIDENTNAME]"
//
// Resource script: statements "id TYPE [memory options] BEGIN data END"
// (braces may stand for BEGIN and END), with // and /* */ comments. id is an
// integer, TYPE a name of up to 255 characters. Memory options: MOVEABLE,
// FIXED, PURE, IMPURE, PRELOAD, LOADONCALL, DISCARDABLE; without any, a
// resource is MOVEABLE PURE. Data is a comma-separated list of 16-bit
// integers (decimal or 0x hex, negative allowed; an L suffix makes a 32-bit
// value) and strings in double quotes, stored without a terminating NUL;
// write "\0" for one. Escapes: \0 \a \b \f \n \r \t \v \\ \" \xHH, and ""
// for a quote. Each resource is stored padded with zeros to whole 32-byte
// units, in the order of the script, grouped by type in the order the types
// first appear.
//
// DIALOG resources (the platform's integer type 5) are compiled into the
// 16-bit dialog template of platform/dialog_template.h:
//   id DIALOG [memory options] x, y, width, height
//   STYLE style             window and DS_ styles (default WS_POPUP | WS_BORDER
//                           | WS_SYSMENU)
//   CAPTION "text"          adds WS_CAPTION
//   FONT points, "face"     adds DS_SETFONT
//   BEGIN
//     CONTROL "text", id, class, style, x, y, width, height
//     LTEXT | RTEXT | CTEXT "text", id, x, y, width, height [, style]
//     PUSHBUTTON | DEFPUSHBUTTON "text", id, x, y, width, height [, style]
//   END
// Positions and sizes are in dialog units. A style is numbers and the names
// of platform/window_styles.h joined by '|'. CONTROL's class is a string;
// the platform's own classes (BUTTON, EDIT, STATIC, ...) are stored as their
// class byte. Every control gets WS_CHILD | WS_VISIBLE besides its style;
// LTEXT, RTEXT and CTEXT are STATIC controls with SS_LEFT, SS_RIGHT or
// SS_CENTER and WS_GROUP, PUSHBUTTON and DEFPUSHBUTTON BUTTON controls with
// BS_PUSHBUTTON or BS_DEFPUSHBUTTON and WS_TABSTOP.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/module_format.h"
#include "platform/window_styles.h"

namespace {

using namespace module_format;

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Export {
  std::string name;
  uint16_t ordinal;
  bool resident;
};

struct Definition {
  std::string name, description, entry;
  uint16_t flags = kFlagLibrary;
  uint8_t target = 0;
  uint16_t version = 0;
  uint16_t heap = 0;
  std::vector<Export> exports;
};

struct Resource {
  std::string type;
  uint16_t typeId = 0;  // the platform's integer type, 0 for a named one
  uint16_t id;
  uint16_t flags;
  std::vector<uint8_t> data;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote) {
        quote = 0;
        words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (quote) throw Error("unterminated quote in: " + line);
  if (!word.empty()) words.push_back(word);
  return words;
}

// 64-bit whatever the size of long (32 bits on some targets, WebAssembly's
// among them), so that a long value's range up to 0xFFFFFFFF is checked.
int64_t ParseNumber(const std::string& text, int64_t low, int64_t high, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const int64_t value = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw Error(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) +
                ", not '" + text + "'");
  }
  return value;
}

Definition ParseDefinition(const std::string& path) {
  Definition def;
  std::istringstream in(ReadText(path));
  std::string line;
  int number = 0;
  bool inExports = false;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (auto semicolon = line.find(';'); semicolon != std::string::npos) line.erase(semicolon);
    std::vector<std::string> w;
    try {
      w = Words(line);
    } catch (const Error& e) {
      throw Error(where + e.what());
    }
    if (w.empty()) continue;
    const std::string& key = w[0];
    try {
      if (key == "LIBRARY" && w.size() == 2) {
        def.name = w[1];
        inExports = false;
      } else if (key == "DESCRIPTION" && w.size() == 2) {
        def.description = w[1];
      } else if (key == "EXETYPE" && w.size() == 3 && w[1] == "WINDOWS") {
        def.target = kTargetWindows;
        const auto dot = w[2].find('.');
        if (dot == std::string::npos) throw Error("EXETYPE needs a version such as 3.10");
        const int64_t major = ParseNumber(w[2].substr(0, dot), 1, 255, "the major version");
        const int64_t minor = ParseNumber(w[2].substr(dot + 1), 0, 255, "the minor version");
        def.version = static_cast<uint16_t>(major << 8 | minor);
      } else if (key == "PROTMODE" && w.size() == 1) {
        def.flags |= kFlagProtectedMode;
      } else if (key == "DATA") {
        for (size_t i = 1; i < w.size(); ++i) {
          if (w[i] == "SINGLE") def.flags |= kFlagSingleData;
          if (w[i] == "MULTIPLE") def.flags |= 0x0002;
        }
      } else if (key == "HEAPSIZE" && w.size() == 2) {
        def.heap = static_cast<uint16_t>(ParseNumber(w[1], 0, 0xFFFF, "HEAPSIZE"));
      } else if (key == "ENTRY" && w.size() == 2) {
        def.entry = w[1];
      } else if (key == "EXPORTS" && w.size() == 1) {
        inExports = true;
      } else if (inExports && w.size() >= 2 && w[1].size() > 1 && w[1][0] == '@') {
        Export e{w[0], static_cast<uint16_t>(ParseNumber(w[1].substr(1), 1, 0xFFFF, "an ordinal")), false};
        for (size_t i = 2; i < w.size(); ++i) {
          if (w[i] != "RESIDENTNAME") throw Error("unknown export option " + w[i]);
          e.resident = true;
        }
        for (const Export& other : def.exports) {
          if (other.name == e.name || other.ordinal == e.ordinal) throw Error("export " + e.name + " given twice");
        }
        def.exports.push_back(e);
      } else {
        throw Error("cannot read this statement");
      }
    } catch (const Error& e) {
      throw Error(where + e.what());
    }
  }
  if (def.name.empty() || def.description.empty() || def.entry.empty() || def.target == 0) {
    throw Error(path + ": LIBRARY, DESCRIPTION, EXETYPE and ENTRY are all required");
  }
  return def;
}

// A small tokenizer for the resource script.
class Script {
 public:
  Script(std::string text, std::string path) : text_(std::move(text)), path_(std::move(path)) {}

  // The next token: a word, a number, a string (returned with its leading
  // quote), or one punctuation character. Empty at the end.
  std::string Next() {
    Skip();
    if (at_ >= text_.size()) return "";
    const char c = text_[at_];
    if (c == '"') return String();
    if (c == ',' || c == '{' || c == '}') {
      ++at_;
      return std::string(1, c);
    }
    const size_t start = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) && text_[at_] != ',' &&
           text_[at_] != '"' && text_[at_] != '{' && text_[at_] != '}') {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  // The next token, left unread.
  std::string Peek() {
    const size_t at = at_;
    std::string token = Next();
    at_ = at;
    return token;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    int line = 1;
    for (size_t i = 0; i < at_ && i < text_.size(); ++i) line += text_[i] == '\n';
    throw Error(path_ + ":" + std::to_string(line) + ": " + what);
  }

 private:
  void Skip() {
    while (at_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
      } else if (text_.compare(at_, 2, "//") == 0) {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (text_.compare(at_, 2, "/*") == 0) {
        const size_t end = text_.find("*/", at_ + 2);
        if (end == std::string::npos) Fail("unterminated comment");
        at_ = end + 2;
      } else if (text_[at_] == '#') {
        Fail("preprocessor lines are not supported");
      } else {
        return;
      }
    }
  }

  std::string String() {
    std::string out = "\"";
    ++at_;
    while (true) {
      if (at_ >= text_.size() || text_[at_] == '\n') Fail("unterminated string");
      char c = text_[at_++];
      if (c == '"') {
        if (at_ < text_.size() && text_[at_] == '"') {
          out += '"';
          ++at_;
          continue;
        }
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("unterminated string");
      c = text_[at_++];
      switch (c) {
        case '0': out += '\0'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
          std::string hex;
          while (hex.size() < 2 && at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
            hex += text_[at_++];
          }
          if (hex.empty()) Fail("\\x needs hexadecimal digits");
          out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
          break;
        }
        default: Fail(std::string("unknown escape \\") + c);
      }
    }
  }

  std::string text_;
  std::string path_;
  size_t at_ = 0;
};

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void AddResource(Script& s, std::vector<Resource>& resources, Resource r) {
  for (const Resource& other : resources) {
    if (other.type == r.type && other.id == r.id) s.Fail(r.type + " " + std::to_string(r.id) + " given twice");
  }
  resources.push_back(std::move(r));
}

int64_t ScriptNumber(Script& s, const std::string& token, int64_t low, int64_t high, const std::string& what) {
  try {
    return ParseNumber(token, low, high, what);
  } catch (const Error& e) {
    s.Fail(e.what());
  }
}

void Expect(Script& s, const std::string& token, const std::string& after) {
  const std::string got = s.Next();
  if (got != token) s.Fail("expected '" + token + "' after " + after + ", found '" + got + "'");
}

// Numbers and style names joined by '|', up to the next ',' or keyword.
uint32_t ScriptStyle(Script& s, const std::string& what) {
  std::string text;
  for (;;) {
    const std::string token = s.Next();
    if (token.empty() || token == "," || token[0] == '"') s.Fail("expected " + what);
    text += token;
    if (text.back() != '|' && s.Peek()[0] != '|') break;
  }
  uint32_t style = 0;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    const std::string term = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    bool named = false;
    for (const StyleName& n : kStyleNames) {
      if (term == n.name) {
        style |= n.value;
        named = true;
      }
    }
    if (!named) {
      if (term.empty() || !std::isdigit(static_cast<unsigned char>(term[0]))) s.Fail("unknown style '" + term + "'");
      style |= static_cast<uint32_t>(ScriptNumber(s, term, 0, 0xFFFFFFFFL, "a style"));
    }
    if (bar == std::string::npos) return style;
    start = bar + 1;
  }
}

std::string ScriptString(Script& s, const std::string& what) {
  const std::string token = s.Next();
  if (token.empty() || token[0] != '"') s.Fail("expected " + what + " in double quotes, found '" + token + "'");
  return token.substr(1);
}

// "x, y, width, height" after a comma-separated list; each a signed word.
void ScriptRect(Script& s, std::vector<uint8_t>& out, const std::string& what) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) Expect(s, ",", what);
    Put16(out, static_cast<uint32_t>(ScriptNumber(s, s.Next(), -32768, 32767, what)) & 0xFFFF);
  }
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// One dialog item statement; keyword is already read.
void DialogItem(Script& s, const std::string& keyword, std::vector<uint8_t>& out) {
  struct Shorthand {
    const char* keyword;
    uint8_t classByte;
    uint32_t style;
  };
  const Shorthand shorthands[] = {
      {"LTEXT", dialog_template::kClassStatic, SS_LEFT | WS_GROUP},
      {"RTEXT", dialog_template::kClassStatic, SS_RIGHT | WS_GROUP},
      {"CTEXT", dialog_template::kClassStatic, SS_CENTER | WS_GROUP},
      {"PUSHBUTTON", dialog_template::kClassButton, BS_PUSHBUTTON | WS_TABSTOP},
      {"DEFPUSHBUTTON", dialog_template::kClassButton, BS_DEFPUSHBUTTON | WS_TABSTOP},
  };
  const Shorthand* shorthand = nullptr;
  for (const Shorthand& sh : shorthands) {
    if (keyword == sh.keyword) shorthand = &sh;
  }
  if (shorthand == nullptr && keyword != "CONTROL") s.Fail("unknown dialog statement '" + keyword + "'");

  const std::string text = ScriptString(s, "the control's text");
  Expect(s, ",", "the control's text");
  const auto id = static_cast<uint16_t>(ScriptNumber(s, s.Next(), -1, 0xFFFF, "a control id") & 0xFFFF);
  Expect(s, ",", "the control id");
  std::string className;
  uint32_t style = WS_CHILD | WS_VISIBLE;
  if (shorthand == nullptr) {
    className = ScriptString(s, "the control's class");
    Expect(s, ",", "the control's class");
    style |= ScriptStyle(s, "the control's style");
    Expect(s, ",", "the control's style");
  } else {
    style |= shorthand->style;
  }
  std::vector<uint8_t> rect;
  ScriptRect(s, rect, "the control's position and size");
  if (shorthand != nullptr && s.Peek() == ",") {
    s.Next();
    style |= ScriptStyle(s, "the control's style");
  }

  out.insert(out.end(), rect.begin(), rect.end());
  Put16(out, id);
  Put16(out, style & 0xFFFF);
  Put16(out, style >> 16);
  const uint8_t classByte = shorthand ? shorthand->classByte : dialog_template::PredefinedClassByte(className);
  if (classByte != 0) {
    out.push_back(classByte);
  } else {
    if (className.empty()) s.Fail("a control's class must not be empty");
    PutString(out, className);
  }
  PutString(out, text);
  out.push_back(0);  // no creation data
}

// The dialog template; word is the token after the memory options.
std::vector<uint8_t> DialogData(Script& s, const std::string& word) {
  std::vector<uint8_t> rect;
  uint32_t first = static_cast<uint32_t>(ScriptNumber(s, word, -32768, 32767, "the dialog's x")) & 0xFFFF;
  Put16(rect, first);
  Expect(s, ",", "the dialog's x");
  for (int i = 1; i < 4; ++i) {
    Put16(rect, static_cast<uint32_t>(ScriptNumber(s, s.Next(), -32768, 32767, "the dialog's position and size")) &
                    0xFFFF);
    if (i < 3) Expect(s, ",", "the dialog's position and size");
  }
  uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU;
  std::string caption, face;
  long points = -1;
  std::string token;
  for (token = s.Next(); token != "BEGIN" && token != "{"; token = s.Next()) {
    if (token == "STYLE") {
      style = ScriptStyle(s, "the dialog's style");
    } else if (token == "CAPTION") {
      caption = ScriptString(s, "the caption");
    } else if (token == "FONT") {
      points = ScriptNumber(s, s.Next(), 1, 0x7FFF, "the font's point size");
      Expect(s, ",", "the font's point size");
      face = ScriptString(s, "the font's face name");
    } else {
      s.Fail("expected STYLE, CAPTION, FONT or BEGIN in the dialog header, found '" + token + "'");
    }
  }
  if (!caption.empty()) style |= WS_CAPTION;
  if (points >= 0) style |= DS_SETFONT;

  std::vector<uint8_t> items;
  int count = 0;
  for (token = s.Next(); token != "END" && token != "}"; token = s.Next()) {
    if (token.empty()) s.Fail("the dialog has no END");
    DialogItem(s, token, items);
    if (++count > 255) s.Fail("a dialog holds at most 255 controls");
  }

  std::vector<uint8_t> out;
  Put16(out, style & 0xFFFF);
  Put16(out, style >> 16);
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), rect.begin(), rect.end());
  out.push_back(0);  // no menu
  out.push_back(0);  // the platform's dialog class
  PutString(out, caption);
  if (points >= 0) {
    Put16(out, static_cast<uint32_t>(points));
    PutString(out, face);
  }
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

std::vector<Resource> ParseScript(const std::string& path) {
  Script s(ReadText(path), path);
  std::vector<Resource> resources;
  for (std::string token = s.Next(); !token.empty(); token = s.Next()) {
    Resource r;
    try {
      r.id = static_cast<uint16_t>(ParseNumber(token, 1, 0x7FFF, "a resource id"));
    } catch (const Error& e) {
      s.Fail(e.what());
    }
    r.type = s.Next();
    if (r.type.empty() || !std::isalpha(static_cast<unsigned char>(r.type[0])) || r.type.size() > 255) {
      s.Fail("a resource type name must follow the id");
    }
    if (r.type == "MENU" || r.type == "STRINGTABLE" || r.type == "ACCELERATORS") {
      s.Fail(r.type + " resources are not supported by this compiler");
    }
    bool flagsGiven = false;
    r.flags = 0;
    std::string word = s.Next();
    for (;; word = s.Next()) {
      uint16_t set = 0, clear = 0;
      if (word == "MOVEABLE") set = kMemMovable;
      else if (word == "FIXED") clear = kMemMovable;
      else if (word == "PURE") set = kMemPure;
      else if (word == "IMPURE") clear = kMemPure;
      else if (word == "PRELOAD") set = kMemPreload;
      else if (word == "LOADONCALL") clear = kMemPreload;
      else if (word == "DISCARDABLE") set = kMemDiscardable;
      else break;
      r.flags = static_cast<uint16_t>((r.flags | set) & ~clear);
      flagsGiven = true;
    }
    if (!flagsGiven) r.flags = kMemMovable | kMemPure;
    if (r.type == "DIALOG") {
      r.typeId = kTypeDialog;
      r.data = DialogData(s, word);
      AddResource(s, resources, std::move(r));
      continue;
    }
    if (word != "BEGIN" && word != "{") s.Fail("expected BEGIN after the resource header, found '" + word + "'");
    bool expectItem = true;
    for (word = s.Next();; word = s.Next()) {
      if (word.empty()) s.Fail("the resource has no END");
      if (word == "END" || word == "}") break;
      if (word == ",") {
        if (expectItem) s.Fail("a comma without a value before it");
        expectItem = true;
        continue;
      }
      if (!expectItem) s.Fail("a comma must separate values");
      expectItem = false;
      if (word[0] == '"') {
        r.data.insert(r.data.end(), word.begin() + 1, word.end());
        continue;
      }
      const bool isLong = word.back() == 'L' || word.back() == 'l';
      const std::string digits = isLong ? word.substr(0, word.size() - 1) : word;
      try {
        const int64_t value = isLong ? ParseNumber(digits, -2147483648LL, 4294967295LL, "a long value")
                                     : ParseNumber(digits, -32768, 65535, "a word value");
        Put16(r.data, static_cast<uint32_t>(value) & 0xFFFF);
        if (isLong) Put16(r.data, (static_cast<uint32_t>(value) >> 16) & 0xFFFF);
      } catch (const Error& e) {
        s.Fail(e.what());
      }
    }
    AddResource(s, resources, std::move(r));
  }
  return resources;
}

void PutName(std::vector<uint8_t>& out, const std::string& name, uint16_t ordinal) {
  if (name.empty() || name.size() > 255) throw Error("a name must have 1 to 255 characters: " + name);
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  Put16(out, ordinal);
}

void Patch16(std::vector<uint8_t>& out, size_t at, size_t value) {
  if (value > 0xFFFF) throw Error("the module information block is too large");
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> BuildBlock(const Definition& def, const std::vector<Resource>& resources) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put16(out, def.flags);
  out.push_back(def.target);
  out.push_back(0);
  Put16(out, def.version);
  Put16(out, def.heap);
  out.resize(kHeaderSize, 0);

  Patch16(out, 12, out.size());
  PutName(out, def.name, 0);
  for (const Export& e : def.exports) {
    if (e.resident) PutName(out, e.name, e.ordinal);
  }
  out.push_back(0);
  Patch16(out, 14, out.size());
  PutName(out, def.description, 0);
  for (const Export& e : def.exports) {
    if (!e.resident) PutName(out, e.name, e.ordinal);
  }
  out.push_back(0);
  Patch16(out, 18, out.size());
  out.push_back(static_cast<uint8_t>(def.entry.size()));
  out.insert(out.end(), def.entry.begin(), def.entry.end());

  // Group by type, in the order the types first appear.
  std::vector<std::string> types;
  for (const Resource& r : resources) {
    bool seen = false;
    for (const std::string& t : types) seen = seen || t == r.type;
    if (!seen) types.push_back(r.type);
  }
  std::vector<const Resource*> ordered;
  for (const std::string& t : types) {
    for (const Resource& r : resources) {
      if (r.type == t) ordered.push_back(&r);
    }
  }

  const size_t table = out.size();
  Patch16(out, 16, table);
  Put16(out, kAlignShift);
  std::vector<size_t> typeIdAt, dataAt;
  size_t next = 0;
  std::vector<uint16_t> typeIds;
  for (const std::string& t : types) {
    uint16_t typeId = 0;
    for (const Resource& r : resources) {
      if (r.type == t) typeId = r.typeId;
    }
    typeIds.push_back(typeId);
    typeIdAt.push_back(out.size());
    Put16(out, typeId != 0 ? kIntegerId | typeId : 0);  // a name's offset is patched in below
    uint16_t count = 0;
    for (const Resource* r : ordered) count += r->type == t;
    Put16(out, count);
    out.insert(out.end(), 4, 0);
    for (; next < ordered.size() && ordered[next]->type == t; ++next) {
      const Resource& r = *ordered[next];
      dataAt.push_back(out.size());
      Put16(out, 0);  // offset, patched below
      Put16(out, static_cast<uint32_t>((r.data.size() + kUnit - 1) / kUnit));
      Put16(out, r.flags);
      Put16(out, kIntegerId | r.id);
      Put16(out, 0);
      Put16(out, 0);
    }
  }
  Put16(out, 0);
  for (size_t i = 0; i < types.size(); ++i) {
    if (typeIds[i] != 0) continue;
    Patch16(out, typeIdAt[i], out.size() - table);
    out.push_back(static_cast<uint8_t>(types[i].size()));
    out.insert(out.end(), types[i].begin(), types[i].end());
  }
  out.push_back(0);

  for (size_t i = 0; i < ordered.size(); ++i) {
    out.resize((out.size() + kUnit - 1) / kUnit * kUnit, 0);
    Patch16(out, dataAt[i], out.size() / kUnit);
    const std::vector<uint8_t>& data = ordered[i]->data;
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + kUnit - 1) / kUnit * kUnit, 0);
  }
  return out;
}

std::string VersionScript(const Definition& def) {
  std::string script = "{\n  global:\n";
  for (const Export& e : def.exports) script += "    " + e.name + ";\n";
  script += "    " + def.entry + ";\n  local:\n    *;\n};\n";
  return script;
}

// The registration of a module linked into the program. The block is the
// one a module file carries, byte for byte; the routines are the
// definition's exports and its initialisation routine.
std::string CString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool IsIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string Registration(const Definition& def, const std::vector<uint8_t>& block, const std::string& header) {
  std::ostringstream out;
  out << "// A module linked into the program, registered under its file name.\n"
      << "// Written by qvxrc from the module definition and the resource script.\n"
      << "#include <cstdint>\n\n#include " << CString(header) << "\n#include \"platform/module_loader.h\"\n\n"
      << "namespace {\n\nconst uint8_t kInfo[" << block.size() << "] = {";
  for (size_t i = 0; i < block.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x,", block[i]);
    out << (i % 16 == 0 ? "\n   " : "") << " " << byte;
  }
  out << "\n};\n\nconst StaticModuleExport kExports[] = {\n";
  std::vector<std::string> names;
  for (const Export& e : def.exports) names.push_back(e.name);
  names.push_back(def.entry);
  for (const std::string& name : names) {
    if (!IsIdentifier(name)) throw Error(name + " is not a C name, so the routine cannot be linked into a program");
    out << "    {\"" << name << "\", reinterpret_cast<void*>(&" << name << ")},\n";
  }
  out << "};\n\n[[maybe_unused]] const bool kRegistered =\n    RegisterStaticModule({" << CString(def.description)
      << ", kInfo, sizeof kInfo, kExports, " << names.size() << "});\n\n}  // namespace\n";
  return out.str();
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw Error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr,
                 "usage: qvxrc MODULE.def RESOURCES.rc OUT-INFO-BLOCK OUT-VERSION-SCRIPT [OUT-REGISTRATION.cpp HEADER]\n"
                 "Compiles a module definition and a resource script into a module\n"
                 "information block and a linker version script, and optionally into\n"
                 "the source that registers the module linked into a program, its\n"
                 "routines declared by HEADER (an include name such as plugin/module.h).\n");
    return 2;
  }
  try {
    const Definition def = ParseDefinition(argv[1]);
    const std::vector<uint8_t> block = BuildBlock(def, ParseScript(argv[2]));
    WriteFile(argv[3], block.data(), block.size());
    const std::string script = VersionScript(def);
    WriteFile(argv[4], script.data(), script.size());
    if (argc == 7) {
      const std::string registration = Registration(def, block, argv[6]);
      WriteFile(argv[5], registration.data(), registration.size());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvxrc: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
