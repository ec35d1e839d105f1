/*
 * Draws caption text straight into an RGBA image from a table of 5x7 bit patterns. DrawText looks
 * up each character through GlyphFor, then enlarges every set bit to a square of scale x scale
 * pixels and clips pixel by pixel. TextWidth follows the same spacing, so a caller can measure a
 * string before drawing it. Nothing is kept between calls: the table is constant and the image
 * belongs to the caller.
 */
#include "cli/bitmap_font.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

struct Glyph {
  char c;
  uint8_t rows[kGlyphHeight];  // top row first, bit 4 the leftmost pixel
};

// The '?' entry has to stay last, because GlyphFor returns the final element for a character it
// cannot find. The order of the others does not matter to the search. Letters are stored in lower
// case only, so a capital added here would never be matched.
constexpr Glyph kGlyphs[] = {
    {' ', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'a', {0b00000, 0b00000, 0b01110, 0b00001, 0b01111, 0b10001, 0b01111}},
    {'b', {0b10000, 0b10000, 0b10110, 0b11001, 0b10001, 0b10001, 0b11110}},
    {'c', {0b00000, 0b00000, 0b01110, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'d', {0b00001, 0b00001, 0b01101, 0b10011, 0b10001, 0b10001, 0b01111}},
    {'e', {0b00000, 0b00000, 0b01110, 0b10001, 0b11111, 0b10000, 0b01110}},
    {'f', {0b00110, 0b01001, 0b01000, 0b11100, 0b01000, 0b01000, 0b01000}},
    {'g', {0b00000, 0b01111, 0b10001, 0b10001, 0b01111, 0b00001, 0b01110}},
    {'h', {0b10000, 0b10000, 0b10110, 0b11001, 0b10001, 0b10001, 0b10001}},
    {'i', {0b00100, 0b00000, 0b01100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'j', {0b00010, 0b00000, 0b00110, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'k', {0b10000, 0b10000, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010}},
    {'l', {0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'m', {0b00000, 0b00000, 0b11010, 0b10101, 0b10101, 0b10001, 0b10001}},
    {'n', {0b00000, 0b00000, 0b10110, 0b11001, 0b10001, 0b10001, 0b10001}},
    {'o', {0b00000, 0b00000, 0b01110, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'p', {0b00000, 0b00000, 0b11110, 0b10001, 0b11110, 0b10000, 0b10000}},
    {'q', {0b00000, 0b00000, 0b01101, 0b10011, 0b01111, 0b00001, 0b00001}},
    {'r', {0b00000, 0b00000, 0b10110, 0b11001, 0b10000, 0b10000, 0b10000}},
    {'s', {0b00000, 0b00000, 0b01110, 0b10000, 0b01110, 0b00001, 0b11110}},
    {'t', {0b01000, 0b01000, 0b11100, 0b01000, 0b01000, 0b01001, 0b00110}},
    {'u', {0b00000, 0b00000, 0b10001, 0b10001, 0b10001, 0b10011, 0b01101}},
    {'v', {0b00000, 0b00000, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'w', {0b00000, 0b00000, 0b10001, 0b10001, 0b10101, 0b10101, 0b01010}},
    {'x', {0b00000, 0b00000, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001}},
    {'y', {0b00000, 0b00000, 0b10001, 0b10001, 0b01111, 0b00001, 0b01110}},
    {'z', {0b00000, 0b00000, 0b11111, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {',', {0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000}},
    {'=', {0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {'/', {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000}},
    {'%', {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    {'?', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100}},
};

// A linear search over the table, after folding capitals to small letters. It returns a reference
// into the constant table, so the result stays valid for the whole run.
const Glyph& GlyphFor(char c) {
  // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
  // negative, hence the cast to unsigned char.
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.c == lower) return glyph;
  }
  return kGlyphs[std::size(kGlyphs) - 1];
}

}  // namespace

// The last glyph has no gap after it, so one font pixel is taken off: three characters at scale 2
// give (3 * 6 - 1) * 2 = 34. Empty text returns early, as the formula would otherwise go below
// zero.
int32_t TextWidth(const std::string& text, int32_t scale) {
  if (text.empty()) return 0;
  return static_cast<int32_t>(text.size() * kGlyphAdvance - 1) * scale;
}

void DrawText(const raster::ImageView& image, int32_t x, int32_t y, const std::string& text, int32_t scale,
              const uint8_t rgba[4], int32_t maxWidth) {
  // The sum is taken in 64 bits, so a very large maxWidth cannot overflow when added to x. The
  // bound is exclusive.
  const int64_t right = std::min<int64_t>(image.width, int64_t{x} + maxWidth);
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& glyph = GlyphFor(text[i]);
    // Glyph i starts 6 * scale pixels after the one before: with x = 10 and scale 2, the third
    // character (i = 2) starts at 34.
    const int64_t left = x + static_cast<int64_t>(i) * kGlyphAdvance * scale;
    for (int32_t row = 0; row < kGlyphHeight; ++row) {
      for (int32_t column = 0; column < 5; ++column) {
        // Column 0 tests bit 4 and column 4 tests bit 0. The top row of 'l', 0b01100, therefore
        // lights columns 1 and 2.
        if (!(glyph.rows[row] & (0x10 >> column))) continue;
        // One font pixel covers scale rows and scale columns: at scale 2, font row 3 fills image
        // rows y + 6 and y + 7. A scale of zero or less draws nothing.
        for (int64_t py = y + int64_t{row} * scale; py < y + int64_t{row + 1} * scale; ++py) {
          if (py < 0 || py >= image.height) continue;
          for (int64_t px = left + int64_t{column} * scale; px < left + int64_t{column + 1} * scale; ++px) {
            // Clipping works on single pixels, so a glyph at the edge is cut part way through and
            // not dropped whole.
            if (px < 0 || px < x || px >= right) continue;
            // All four bytes are overwritten, alpha included; the colour is not blended with what
            // was there.
            std::copy_n(rgba, 4, image.At(static_cast<int32_t>(px), static_cast<int32_t>(py)));
          }
        }
      }
    }
  }
}
