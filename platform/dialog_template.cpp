/*
 * Turns the bytes of a dialog resource into a DialogTemplate, reading front to back with a single
 * cursor. Strings and optional parts vary in length, so the reads must follow the stored order
 * exactly; one too many or too few shifts everything after it. Running out of bytes raises a fault
 * naming the field, so the caller gets a complete template or an exception.
 */
#include "platform/dialog_template.h"

#include "platform/far_memory.h"
#include "platform/window_styles.h"

namespace {

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint8_t U8(const char* what) {
    Need(1, what);
    return bytes_[at_++];
  }
  uint16_t U16(const char* what) {
    Need(2, what);
    const uint16_t value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  int16_t S16(const char* what) { return static_cast<int16_t>(U16(what)); }
  uint32_t U32(const char* what) {
    // A statement of its own, because the operands of | have no fixed order of evaluation and the
    // low word must be read first.
    const uint32_t low = U16(what);
    return low | static_cast<uint32_t>(U16(what)) << 16;
  }
  std::string String(const char* what) {
    std::string text;
    for (;;) {
      const uint8_t c = U8(what);
      if (c == 0) return text;
      text += static_cast<char>(c);
    }
  }
  // A string, or an ordinal written as "#n".
  std::string NameOrOrdinal(const char* what) {
    Need(1, what);
    // The bytes FF 07 00 become "#7". The marker is only peeked at, so a plain string keeps its
    // first character.
    if (bytes_[at_] != dialog_template::kOrdinalMarker) return String(what);
    ++at_;
    return "#" + std::to_string(U16(what));
  }
  std::vector<uint8_t> Bytes(size_t n, const char* what) {
    Need(n, what);
    std::vector<uint8_t> out(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return out;
  }
  uint8_t Peek(const char* what) {
    Need(1, what);
    return bytes_[at_];
  }
  // Does no length check of its own; it relies on a successful Peek just before it.
  void Skip() { ++at_; }
  // Position and size in dialog units: x, y, width, height.
  void Box(int16_t& x, int16_t& y, int16_t& width, int16_t& height, const char* what) {
    // The comma operator fixes the order of the four reads.
    x = S16(what), y = S16(what), width = S16(what), height = S16(what);
  }

 private:
  void Need(size_t n, const char* what) {
    if (at_ + n > bytes_.size()) {
      RaiseFault("dialog template of " + std::to_string(bytes_.size()) + " bytes ends inside " + what + " at byte " +
                 std::to_string(at_));
    }
  }
  // A reference, so the vector must outlive the reader.
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace

DialogTemplate ParseDialogTemplate(const std::vector<uint8_t>& bytes) {
  Reader r(bytes);
  DialogTemplate t;
  t.style = r.U32("the style");
  const uint8_t count = r.U8("the item count");
  r.Box(t.x, t.y, t.width, t.height, "the position and size");
  t.menu = r.NameOrOrdinal("the menu name");
  t.className = r.NameOrOrdinal("the class name");
  t.caption = r.String("the caption");
  // Without the style bit these fields are absent, and reading them would consume the first item's
  // bytes.
  if (t.style & DS_SETFONT) {
    t.pointSize = r.U16("the font");
    t.faceName = r.String("the font's face name");
  }
  for (int i = 0; i < count; ++i) {
    DialogItemTemplate item;
    r.Box(item.x, item.y, item.width, item.height, "an item's position and size");
    item.id = r.U16("an item's id");
    item.style = r.U32("an item's style");
    const uint8_t first = r.Peek("an item's class");
    // A set high bit marks a one-byte class. Otherwise the peeked byte is the first character of
    // the name, or its closing NUL, and is left for String to read.
    if (first & 0x80) {
      r.Skip();
      const char* name = dialog_template::PredefinedClassName(first);
      if (name == nullptr) RaiseFault("dialog template item " + std::to_string(i + 1) + " has the unknown class byte " +
                                      std::to_string(first));
      item.className = name;
    } else {
      item.className = r.String("an item's class");
    }
    item.text = r.NameOrOrdinal("an item's text");
    const uint8_t extra = r.U8("an item's creation data");
    // A count of zero is valid and gives an empty vector.
    item.creationData = r.Bytes(extra, "an item's creation data");
    t.items.push_back(std::move(item));
  }
  return t;
}
