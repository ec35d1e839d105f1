// The browser host's C functions, built natively: the dialog session
// against one long modal run, the settings a render carries, and the
// command line's messages for what a caller gets wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/setting_ranges.h"
#include "host/frame_renderer.h"
#include "platform/module_loader.h"
#include "web/dialog_session.h"
#include "web/web_api.h"

namespace {

// Sessions built on this directly do not touch the web host's static state.
std::shared_ptr<Module> Tarvo() { return Module::Load(TARVO_MODULE_PATH); }

using Kind = DialogStep::Kind;

// The session takes one character per input, so "99" becomes two steps.
std::vector<DialogStep> Typed(const std::string& text) {
  std::vector<DialogStep> steps;
  for (const char c : text) steps.push_back({Kind::Character, static_cast<uint16_t>(c)});
  return steps;
}

DialogStep Tab(bool shift = false) { return {Kind::Key, VK_TAB, shift}; }
DialogStep Enter() { return {Kind::Key, VK_RETURN}; }

// The text of the control with this id in a state's JSON.
std::string FieldText(const std::string& state, int id) {
  // The closing comma matters: without it a search for id 1 would also match 10, 11 and 12.
  const std::string key = "\"id\":" + std::to_string(id) + ",";
  const size_t at = state.find(key);
  // Returned as text so that a failed comparison names the missing control.
  if (at == std::string::npos) return "<no control " + std::to_string(id) + ">";
  // Skips the 8 characters of the key with its opening quote. The search starts at the id, so the
  // text must follow the id within the control's object.
  const size_t text = state.find("\"text\":\"", at) + 8;
  // Stops at the next quote, which is enough for number fields; a text with an escaped quote would
  // be cut short.
  return state.substr(text, state.find('"', text) - text);
}

// The focus flag must come before the next closing brace, otherwise it belongs to a later control.
// If either search finds nothing, npos is not less than any position and the answer is false.
bool Focused(const std::string& state, int id) {
  const size_t at = state.find("\"id\":" + std::to_string(id) + ",");
  return state.find("\"focused\":true", at) < state.find('}', at);
}

// Follows one value out of range through the whole dialog: typed without complaint, corrected on
// the first OK, stored on the second. Controls 10, 11 and 12 are the columns, rows and rate
// fields.
TEST(WebDialogSession, RowsOf99BecomeTheUpperBoundWithOneBeep) {
  DialogSession dialog(Tarvo(), std::nullopt);
  EXPECT_EQ(FieldText(dialog.StateJson(), 10), "4");
  EXPECT_EQ(FieldText(dialog.StateJson(), 11), "3");
  EXPECT_EQ(FieldText(dialog.StateJson(), 12), "100");
  EXPECT_TRUE(Focused(dialog.StateJson(), 10));
  EXPECT_NE(dialog.StateJson().find("\"caption\":\"Tarvos\""), std::string::npos);
  EXPECT_NE(dialog.StateJson().find("\"rect\":[5,25,50,8]"), std::string::npos) << "the Vertical: label";

  // Moves from field 10 to 11 and selects its text, which is why the field then reads "99" and not
  // "399".
  dialog.Send(Tab());
  for (const DialogStep& s : Typed("99")) dialog.Send(s);
  EXPECT_EQ(FieldText(dialog.StateJson(), 11), "99");
  // Typing alone checks nothing; the range is looked at only when OK is pressed.
  EXPECT_EQ(dialog.beeps(), 0);
  // Enter acts as OK. 99 is above 32, so the dialog beeps once, writes the bound into the field,
  // puts the focus there and stays open.
  dialog.Send(Enter());
  EXPECT_FALSE(dialog.ended());
  EXPECT_EQ(dialog.beeps(), 1);
  EXPECT_EQ(FieldText(dialog.StateJson(), 11), "32");
  EXPECT_TRUE(Focused(dialog.StateJson(), 11));
  // The next input beeps no more: the beep belonged to the one before.
  dialog.Send({Kind::Key, VK_END});
  EXPECT_EQ(dialog.beeps(), 0);
  // The corrected values are now all in range, so this second OK ends the dialog.
  dialog.Send({Kind::Press, IDOK});
  ASSERT_TRUE(dialog.ended());
  EXPECT_EQ(dialog.result(), 0);
  ASSERT_TRUE(dialog.settings());
  EXPECT_EQ(dialog.settings()->horizontal, 4);
  EXPECT_EQ(dialog.settings()->vertical, 32);
  EXPECT_EQ(dialog.settings()->rate, 100);
  EXPECT_NE(dialog.StateJson().find("\"settings\":[4,32,100]"), std::string::npos);
  EXPECT_THROW(dialog.Send(Enter()), std::logic_error);
}

// Feeds each list of inputs to a fresh session and compares the end code and the stored block. OK
// and Close both end with 0, so only the block tells them apart.
TEST(WebDialogSession, EndsAsTheModalDialogEnds) {
  struct Case {
    const char* what;
    std::optional<EffectSettings> block;
    std::vector<DialogStep> steps;
    int16_t result;
    // None means that the record still has no block after the dialog.
    std::optional<EffectSettings> settings;
  };
  // In the drag case the selection 0 to 3 covers "100", so the minus sign replaces it and 7
  // completes -7. In the last case each of three Enters corrects one field, -1 to 1, 40 to 32 and
  // 999 to 500, and the fourth ends the dialog.
  const std::vector<Case> cases = {
      {"OK at once creates the default block", std::nullopt, {{Kind::Press, IDOK}}, 0, EffectSettings{4, 3, 100}},
      {"Cancel stores nothing", std::nullopt, {{Kind::Press, IDCANCEL}}, 1, std::nullopt},
      {"Close ends as OK does, storing nothing", std::nullopt, {{Kind::Close}}, 0, std::nullopt},
      {"Close keeps a block as it was", EffectSettings{8, 6, -100}, {{Kind::Close}}, 0, EffectSettings{8, 6, -100}},
      {"Space presses the focused Cancel", std::nullopt, {Tab(), Tab(), Tab(), {Kind::Character, ' '}}, 1,
       std::nullopt},
      {"Shift-Tab from the first field reaches OK", std::nullopt, {Tab(true), Enter()}, 0, EffectSettings{4, 3, 100}},
      {"a click into rate, its text selected by a drag, then typed", EffectSettings{4, 3, 100},
       {{Kind::Focus, 12}, {Kind::Select, 0, false, 0, 3}, {Kind::Character, '-'}, {Kind::Character, '7'},
        {Kind::Press, IDOK}},
       0, EffectSettings{4, 3, -7}},
      {"a block out of range is corrected one OK at a time", EffectSettings{-1, 40, 999},
       {Enter(), Enter(), Enter(), Enter()}, 0, EffectSettings{1, 32, 500}},
  };
  for (const Case& c : cases) {
    DialogSession dialog(Tarvo(), c.block);
    for (const DialogStep& s : c.steps) dialog.Send(s);
    // Stops the test here, since the result and the settings mean nothing while the dialog is
    // open.
    ASSERT_TRUE(dialog.ended()) << c.what;
    EXPECT_EQ(dialog.result(), c.result) << c.what;
    // Has to be an ASSERT: the comparisons below dereference the session's settings whenever the
    // case expects some.
    ASSERT_EQ(dialog.settings().has_value(), c.settings.has_value()) << c.what;
    if (c.settings) {
      EXPECT_EQ(dialog.settings()->horizontal, c.settings->horizontal) << c.what;
      EXPECT_EQ(dialog.settings()->vertical, c.settings->vertical) << c.what;
      EXPECT_EQ(dialog.settings()->rate, c.settings->rate) << c.what;
    }
  }
}

// A std::string, so that EXPECT_EQ compares the characters and not two pointers.
std::string Error() { return tarvo_error(); }

// Compares a frame made through the C function with one made by a FrameRenderer set up by hand.
TEST(WebApi, RendersWithTheSettingsGivenOverTheBlock) {
  ASSERT_EQ(tarvo_open(TARVO_MODULE_PATH), 0) << Error();
  // Unequal sides, so swapping width and height or using a wrong stride would show in the bytes.
  const int w = 37, h = 23;
  std::vector<uint8_t> a(w * h * 4), b(w * h * 4), out(w * h * 4), expected(w * h * 4);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7), b[i] = static_cast<uint8_t>(255 - i * 3);
  const uint8_t block[6] = {8, 0, 6, 0, 0x9C, 0xFF};  // 8, 6, -100
  // The block's rows, columns 5 over it.
  ASSERT_EQ(tarvo_render(a.data(), a.size(), b.data(), b.size(), out.data(), out.size(), w, h, 7, 19, block, 6, 1, 5,
                         0, 0, 1, 0, 0),
            0)
      << Error();
  // Expects 5 from the given columns and 6 and -100 from the block; the zeros passed for rows and
  // rate must have no effect because given is 1. Nearest matches the quality of 1 in the call.
  FrameRenderer reference(Tarvo(), RasterOptions{raster::Quality::kNearest});
  const ptrdiff_t stride = w * 4;
  reference.RenderStraight({a.data(), w, h, stride}, {b.data(), w, h, stride}, {expected.data(), w, h, stride},
                           FrameRequest{7, 19, 0, EffectSettings{5, 6, -100}});
  EXPECT_EQ(out, expected);
}

// Each row breaks one rule and expects the exact message. The checks run in a fixed order, so
// everything checked before the broken rule has to be valid.
TEST(WebApi, RefusesWhatTheCommandLineRefuses) {
  ASSERT_EQ(tarvo_open(TARVO_MODULE_PATH), 0) << Error();
  // One 4 x 4 picture serves as a, b and out at once, which works because each call is refused
  // before a pixel is written.
  std::vector<uint8_t> px(4 * 4 * 4);
  // The first word is 99 columns; the other two, 3 and 100, are in range.
  const uint8_t wrongBlock[6] = {99, 0, 3, 0, 100, 0};
  struct Case {
    double width, height, part, total;
    const uint8_t* block;
    size_t blockSize;
    int given;
    double columns, rows, rate, flags;
    // The size claimed for picture a only; b and out pass their true 64 bytes.
    size_t bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {4, 4, 1, 2, nullptr, 0, 1, 33, 0, 0, 0, 64,
       "columns: 33 is out of range (expected a whole number from 1 to 32)"},
      {4, 4, 1, 2, nullptr, 0, 4, 0, 0, -501, 0, 64,
       "rate: -501 is out of range (expected a whole number from -500 to 500)"},
      {4, 4, 1, 2, nullptr, 0, 2, 0, 2.5, 0, 0, 64, "rows: '2.5' is not a number (expected a whole number from 1 to 32)"},
      {4, 4, 3, 2, nullptr, 0, 0, 0, 0, 0, 0, 64, "part: 3 is out of range (expected a whole number from 0 to 2)"},
      {4, 4, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 64,
       "total: 0 is out of range (expected a whole number from 1 to 2147483647)"},
      {4, 4, 0, 1, nullptr, 0, 0, 0, 0, 0, 65536, 64,
       "flags: 65536 is out of range (expected a whole number from 0 to 65535)"},
      {0, 4, 0, 1, nullptr, 0, 0, 0, 0, 0, 0, 64,
       "width: 0 is out of range (expected a whole number from 1 to 1073741824)"},
      {9000, 4, 0, 1, nullptr, 0, 0, 0, 0, 0, 0, 64,
       "size 9000x4: 9000x4 is too large: 8192 pixels or more either way lies outside the range of the effect's "
       "geometry (at most 8191x8191)"},
      {4, 4, 0, 1, nullptr, 0, 0, 0, 0, 0, 0, 60, "a: 60 bytes, but a 4x4 picture takes 64 (width x height x 4)"},
      {4, 4, 0, 1, wrongBlock, 6, 0, 0, 0, 0, 0, 64,
       "settings: the block holds 99 columns, outside 1 to 32 (the settings dialog corrects it)"},
      {4, 4, 0, 1, wrongBlock, 5, 0, 0, 0, 0, 0, 64,
       "settings: not a settings block: it holds 5 bytes, a settings block holds exactly 6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarvo_render(px.data(), c.bytes, px.data(), px.size(), px.data(), px.size(), c.width, c.height, c.part,
                           c.total, c.block, c.blockSize, c.given, c.columns, c.rows, c.rate, 0, 0, c.flags),
              1)
        << c.message;
    EXPECT_EQ(Error(), c.message);
  }
  // A trace takes any 16-bit word, as a block written elsewhere may hold.
  EXPECT_EQ(tarvo_trace(64, 48, 1, 2, nullptr, 0, 1, 65535, 0, 0, 0), 0) << Error();
  // One more than 16 bits can hold, while 65535 just above is accepted as the word 0xFFFF.
  EXPECT_EQ(tarvo_trace(64, 48, 1, 2, nullptr, 0, 1, 65536, 0, 0, 0), 1);
  EXPECT_EQ(Error(), "columns: 65536 is out of range (expected a whole number from -32768 to 65535)");
  // The message has to name the file asked for, whatever else the loader says.
  EXPECT_NE(tarvo_open("no-such-module.qvx"), 0);
  EXPECT_NE(Error().find("no-such-module.qvx"), std::string::npos) << Error();
}

}  // namespace
