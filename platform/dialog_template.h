// Dialog templates: the DIALOG resource (integer type 5) in the old
// platform's 16-bit form. All numbers are little-endian; strings are
// single-byte characters closed by a NUL.
//
// Header:
//   4  style (window and DS_ dialog styles)
//   1  number of items
//   2  x, 2 y, 2 width, 2 height: the window, in dialog units
//   menu name: a string, empty for no menu, or 0xFF and a 16-bit ordinal
//   class name: a string, empty for the platform's dialog class, or 0xFF
//     and a 16-bit ordinal
//   caption: a string
//   only with DS_SETFONT: 2 point size, then the face name (a string)
// Then each item:
//   2 x, 2 y, 2 width, 2 height: in dialog units, from the dialog's client
//     area
//   2  control id (0xFFFF, -1, for controls nobody asks for)
//   4  style
//   class: one byte 0x80 to 0x85 for the platform's own classes (button,
//     edit, static, list box, scroll bar, combo box), else a string
//   text: a string, or 0xFF and a 16-bit ordinal
//   1  number of creation-data bytes, followed by those bytes
//
// A dialog unit is a quarter of the template font's average character width
// horizontally and an eighth of its height vertically (see
// DialogBaseUnits in dialog_manager.h).
#pragma once

#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace dialog_template {

constexpr uint8_t kOrdinalMarker = 0xFF;
constexpr uint8_t kClassButton = 0x80;
constexpr uint8_t kClassEdit = 0x81;
constexpr uint8_t kClassStatic = 0x82;
constexpr uint8_t kClassListBox = 0x83;
constexpr uint8_t kClassScrollBar = 0x84;
constexpr uint8_t kClassComboBox = 0x85;

inline constexpr const char* kPredefinedClasses[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};

// The class name a predefined class byte stands for ("BUTTON", ...), or
// nullptr for a byte that names none.
inline const char* PredefinedClassName(uint8_t classByte) {
  if (classByte < kClassButton || classByte > kClassComboBox) return nullptr;
  return kPredefinedClasses[classByte - kClassButton];
}

// The class byte for a predefined class name (any case), or 0.
inline uint8_t PredefinedClassByte(const std::string& className) {
  for (uint8_t i = 0; i < std::size(kPredefinedClasses); ++i) {
    const std::string name = kPredefinedClasses[i];
    bool same = name.size() == className.size();
    for (size_t c = 0; same && c < name.size(); ++c) {
      same = std::toupper(static_cast<unsigned char>(className[c])) == name[c];
    }
    if (same) return static_cast<uint8_t>(kClassButton + i);
  }
  return 0;
}

}  // namespace dialog_template

struct DialogItemTemplate {
  int16_t x, y, width, height;
  uint16_t id;
  uint32_t style;
  std::string className;  // predefined classes by name, e.g. "STATIC"
  std::string text;
  std::vector<uint8_t> creationData;
};

struct DialogTemplate {
  uint32_t style;
  int16_t x, y, width, height;
  std::string menu;       // empty: none
  std::string className;  // empty: the platform's dialog class
  std::string caption;
  uint16_t pointSize = 0;  // with DS_SETFONT
  std::string faceName;
  std::vector<DialogItemTemplate> items;
};

// Reads a template; a damaged one (too short, a string without its NUL) is
// a Fault naming what is wrong and where. Bytes after the last item (the
// resource's padding) are ignored.
DialogTemplate ParseDialogTemplate(const std::vector<uint8_t>& bytes);
