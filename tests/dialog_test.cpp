// The settings dialog for real: setup requests through the loaded module's
// XEFFECT, its dialog built by the dialog manager from the module's own
// template, operated by a scripted user.
#include <gtest/gtest.h>

#include <optional>

#include "contract/entry_point.h"
#include "dialog/settings_dialog.h"
#include "host/dialog_runner.h"
#include "host/number_field.h"
#include "platform/dialog_manager.h"
#include "platform/module_format.h"
#include "platform/stack_segment.h"
#include "scripted_dialog.h"
#include "test_support.h"

namespace {

// A host that runs setup requests through a scripted user.
struct SetupHost {
  // Both members are already constructed when this body runs, so the session can be given the
  // scripted user here. Service logging has to be on before the first request, because Allocated()
  // searches that log.
  SetupHost() {
    RunDialogsThrough(host.session, user);
    host.session.logServices = true;
  }

  // Runs a setup request on a record whose settings block holds settings,
  // or that has none.
  int16_t Run(std::optional<EffectSettings> settings = std::nullopt) {
    // A request without settings keeps its default, which is how the record comes to have a null
    // settings handle. Steps queued on the user beforehand are played while CallEffect runs, and
    // their checks read the record through effect, so effect is assigned before the call.
    EffectRequest request;
    if (settings) request.settings = host.session.NewSettings(*settings);
    effect = host.session.BuildEffectRecord(request);
    return host.session.CallEffect(*host.module, SEL_SETUP, effect);
  }

  // The settings handle is the first field of the record, so it is read at the start of the
  // record's block.
  Handle SettingsHandle() const { return ReadFar<Handle>(HandleBlock(effect)); }
  // The size comes from the selector of the settings block, so it shows what was really allocated.
  // The settings handle must not be null.
  uint32_t SettingsBlockSize() const { return SelectorSize(SelectorOf(HandleBlock(SettingsHandle()))); }
  // Follows the record to its settings handle and that handle to its block, then copies the raw
  // bytes. Comparing bytes rather than fields also pins the field order and byte order. Call it
  // only when SettingsHandle() is not null.
  std::vector<uint8_t> SettingsBytes() const {
    std::vector<uint8_t> bytes(sizeof(EffectSettings));
    ReadFarBytes(HandleBlock(SettingsHandle()), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
  // Looks for log entries that begin with the service's name. A request that failed counts too, as
  // the test with failNewHandle relies on, while the block that Run() makes through NewSettings
  // does not.
  bool Allocated() const {
    for (const std::string& call : host.session.serviceLog) {
      if (call.rfind("HostNewHandle", 0) == 0) return true;
    }
    return false;
  }

  RecordingHost host;
  ScriptedDialog user;
  // Null until Run() or a test builds a record. Checks that run inside the dialog reach the
  // settings through it.
  Handle effect = kNullFar;
};

std::string Text(HWND dialog, int16_t id) { return ScriptedDialog::Text(dialog, id); }

// The three fields' texts.
std::vector<std::string> Fields(HWND dialog) {
  // The order matches the consecutive control ids, so an id minus IDC_HORIZONTAL is the index of
  // its text here.
  return {Text(dialog, IDC_HORIZONTAL), Text(dialog, IDC_VERTICAL), Text(dialog, IDC_RATE)};
}

// EM_GETSEL packs the start of the selection in the low word and its end, exclusive, in the high
// word. A fully selected "100" gives {0, 3}, and a bare caret gives two equal numbers.
std::pair<uint16_t, uint16_t> Selection(HWND dialog, int16_t id) {
  const auto sel = static_cast<uint32_t>(SendDlgItemMessage(dialog, id, EM_GETSEL, 0, 0));
  return {LowWord(sel), HighWord(sel)};
}

// Builds the expected bytes of a settings block in argument order, low byte first. Going through
// uint16_t keeps the two's complement bits of negatives: -500 is 0xFE0C and becomes 0C FE.
std::vector<uint8_t> Block(int16_t h, int16_t v, int16_t r) {
  std::vector<uint8_t> out;
  for (int16_t value : {h, v, r}) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  }
  return out;
}

// Moves the focus from the first field to the field with this id, which
// selects its whole text, so typing replaces it.
int TabsTo(int16_t id) { return id - IDC_HORIZONTAL; }

TEST(SettingsTemplate, IsTheModulesDialog1000AsCompiledFromTheScript) {
  const auto module = LoadTarvo();
  const auto resource = module->FindResource(module_format::kTypeDialog, IDD_SETTINGS);
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->flags, 0x1030);  // movable, pure, discardable
  const DialogTemplate t = ParseDialogTemplate(module->LoadResource(*resource));
  EXPECT_EQ(t.style, 0x80C800C0u);
  EXPECT_EQ(std::vector<int>({t.x, t.y, t.width, t.height}), std::vector<int>({66, 50, 115, 80}));
  EXPECT_EQ(t.menu, "");
  EXPECT_EQ(t.className, "");
  EXPECT_EQ(t.caption, "Tarvos");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.faceName, "Helv");
  // The order of the items matters as well as their contents, because the Tab key follows it:
  // Cancel stands before OK, and the tab order test expects the same.
  const DialogItemTemplate expected[] = {
      {60, 8, 30, 12, 10, 0x50810000, "doraz", "", {}},
      {60, 23, 30, 12, 11, 0x50810000, "doraz", "", {}},
      {60, 37, 30, 12, 12, 0x50810000, "doraz", "", {}},
      {5, 10, 50, 8, 0xFFFF, 0x50020002, "STATIC", "Horizontal:", {}},
      {5, 25, 50, 8, 0xFFFF, 0x50020002, "STATIC", "Vertical:", {}},
      {5, 40, 50, 8, 0xFFFF, 0x50020002, "STATIC", "Rate(%):", {}},
      {65, 62, 35, 14, 2, 0x50010000, "BUTTON", "Cancel", {}},
      {15, 62, 35, 14, 1, 0x50010000, "BUTTON", "OK", {}},
  };
  // This has to stop the test on a mismatch, since the loop below indexes expected by the
  // template's own item count.
  ASSERT_EQ(t.items.size(), std::size(expected));
  for (size_t i = 0; i < t.items.size(); ++i) {
    const DialogItemTemplate& got = t.items[i];
    const DialogItemTemplate& want = expected[i];
    EXPECT_EQ(std::vector<int>({got.x, got.y, got.width, got.height}),
              std::vector<int>({want.x, want.y, want.width, want.height}))
        << i;
    EXPECT_EQ(got.id, want.id) << i;
    EXPECT_EQ(got.style, want.style) << i;
    EXPECT_EQ(got.className, want.className) << i;
    EXPECT_EQ(got.text, want.text) << i;
    EXPECT_TRUE(got.creationData.empty()) << i;
  }
}

TEST(SettingsTemplate, EveryTruncationIsAFaultNeverACrash) {
  const auto module = LoadTarvo();
  // The loaded resource can be longer than the template itself. Trailing zeros are stripped to
  // find the real end, which also removes the two zero bytes that belong to the last item, so they
  // are put back afterwards.
  std::vector<uint8_t> bytes = module->LoadResource(*module->FindResource(module_format::kTypeDialog, IDD_SETTINGS));
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();  // the padding
  bytes.insert(bytes.end(), {0, 0});  // the last item's text's NUL and creation-data count
  // The rebuilt bytes must parse as a whole, otherwise the throws below would prove nothing about
  // truncation.
  EXPECT_NO_THROW(ParseDialogTemplate(bytes));
  // Tries each proper prefix, from empty to one byte short. A single leftover padding byte would
  // make the longest prefix a complete template and fail the test. Each prefix gets a vector of
  // its own, so the parser sees only the shortened length.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_THROW(ParseDialogTemplate(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n))),
                 Fault)
        << n;
  }
}

TEST(SettingsDialog, ShowsTheDefaultsAndOkCreatesTheBlock) {
  SetupHost s;
  // Check only queues the callback. It runs in its turn while s.Run() has the dialog open, so what
  // it captures must live until then.
  s.user.Check([&](HWND dialog) {
    EXPECT_EQ(Fields(dialog), (std::vector<std::string>{"4", "3", "100"}));
    EXPECT_EQ(ScriptedDialog::FocusId(dialog), IDC_HORIZONTAL);
    // Each field's whole text is selected.
    EXPECT_EQ(Selection(dialog, IDC_HORIZONTAL), (std::pair<uint16_t, uint16_t>{0, 1}));
    EXPECT_EQ(Selection(dialog, IDC_RATE), (std::pair<uint16_t, uint16_t>{0, 3}));
    EXPECT_EQ(WindowText(dialog), "Tarvos");
    // The dialog sits on top: it is the host's active popup.
    EXPECT_EQ(GetLastActivePopup(s.host.session.mainWindow()), dialog);
  });
  s.user.Press(IDOK);
  EXPECT_EQ(s.Run(), 0);
  // Stops here when no block was made, because the size and the bytes below are read through this
  // handle.
  ASSERT_NE(s.SettingsHandle(), kNullFar);
  EXPECT_EQ(s.SettingsBlockSize(), 6u);
  // The defaults 4, 3 and 100 as 16-bit values, low byte first; 100 is 0x64.
  EXPECT_EQ(s.SettingsBytes(), (std::vector<uint8_t>{0x04, 0x00, 0x03, 0x00, 0x64, 0x00}));
  EXPECT_EQ(s.user.beeps, 0);
  EXPECT_EQ(s.user.endCode, 0);
  // The dialog and its controls are gone.
  EXPECT_FALSE(IsWindowOf(s.user.dialog));
  // A window without an open popup is reported as its own last active popup, so this shows that
  // the main window has none left.
  EXPECT_EQ(GetLastActivePopup(s.host.session.mainWindow()), s.host.session.mainWindow());
}

TEST(SettingsDialog, CancelLeavesANullRecordNull) {
  SetupHost s;
  // The 7 is a valid value, so it is the Cancel alone that keeps it from being stored.
  s.user.Type("7").Press(IDCANCEL);
  EXPECT_EQ(s.Run(), 1);
  EXPECT_EQ(s.SettingsHandle(), kNullFar);
  EXPECT_FALSE(s.Allocated());
}

TEST(SettingsDialog, ValuesOutOfRangeAreCorrectedInPlaceAndNothingIsStored) {
  struct Case {
    int16_t field;
    const char* typed;  // replaces the field's text; "" empties it
    const char* shown;  // after OK
  };
  // The first two fields accept 1 to 32 and the rate -500 to 500. Text that is no number reads as
  // 0, which lies below 1, so "", "-" and "ab" all end up as 1 in the first two fields. The rate
  // has no such rows because 0 is in its range.
  const Case cases[] = {
      {IDC_HORIZONTAL, "0", "1"},   {IDC_HORIZONTAL, "33", "32"}, {IDC_HORIZONTAL, "99", "32"},
      {IDC_HORIZONTAL, "", "1"},    {IDC_HORIZONTAL, "-", "1"},   {IDC_HORIZONTAL, "-5", "1"},
      {IDC_HORIZONTAL, "ab", "1"},  {IDC_VERTICAL, "0", "1"},     {IDC_VERTICAL, "40", "32"},
      {IDC_VERTICAL, "x", "1"},     {IDC_RATE, "-501", "-500"},   {IDC_RATE, "999", "500"},
      {IDC_RATE, "9999", "500"},    {IDC_RATE, "-999", "-500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " typed '" + c.typed + "'");
    SetupHost s;
    std::vector<std::string> expected = {"4", "3", "100"};
    // Only the field that was typed into may change; the other two must keep their defaults.
    expected[static_cast<size_t>(c.field - IDC_HORIZONTAL)] = c.shown;
    s.user.Tab(TabsTo(c.field));
    // Typing an empty string sends no keys and would leave the default in place. Delete removes
    // the text that is selected when the field gets the focus.
    if (*c.typed == '\0') s.user.Key(VK_DELETE);
    // A rejected OK leaves the dialog open, so this check still finds its window and sees the
    // corrected text, the focus moved to the field and one beep.
    s.user.Type(c.typed).Press(IDOK).Check([&](HWND dialog) {
      EXPECT_EQ(s.user.beeps, 1);
      EXPECT_EQ(ScriptedDialog::FocusId(dialog), c.field);
      EXPECT_EQ(Fields(dialog), expected);
      EXPECT_EQ(s.SettingsHandle(), kNullFar);  // the dialog is open and stored nothing
    });
    // The dialog is still waiting after the correction and needs a step that ends it. Cancelling
    // also shows that the corrected value was not stored on the way.
    s.user.Press(IDCANCEL);
    EXPECT_EQ(s.Run(), 1);
    EXPECT_EQ(s.SettingsHandle(), kNullFar);
    EXPECT_FALSE(s.Allocated());
  }
}

TEST(SettingsDialog, ValuesInRangeAreStoredAsRead) {
  struct Case {
    int16_t field;
    const char* typed;
    std::vector<uint8_t> stored;
  };
  // Both ends of the ranges are accepted. The stored value is the number read, not the text: " 07"
  // is stored as 7 and "01" as 1.
  const Case cases[] = {
      {IDC_RATE, "-500", Block(4, 3, -500)}, {IDC_RATE, "500", Block(4, 3, 500)},
      {IDC_RATE, "", Block(4, 3, 0)},        {IDC_RATE, "abcd", Block(4, 3, 0)},  // no number reads as 0
      {IDC_RATE, "-", Block(4, 3, 0)},       {IDC_RATE, "-0", Block(4, 3, 0)},
      {IDC_RATE, " 07", Block(4, 3, 7)},     {IDC_HORIZONTAL, "32", Block(32, 3, 100)},
      {IDC_HORIZONTAL, "1", Block(1, 3, 100)}, {IDC_VERTICAL, "01", Block(4, 1, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " typed '" + c.typed + "'");
    SetupHost s;
    s.user.Tab(TabsTo(c.field));
    if (*c.typed == '\0') s.user.Key(VK_DELETE);
    s.user.Type(c.typed).Press(IDOK);
    EXPECT_EQ(s.Run(), 0);
    ASSERT_NE(s.SettingsHandle(), kNullFar);
    EXPECT_EQ(s.SettingsBytes(), c.stored);
    EXPECT_EQ(s.user.beeps, 0);
  }
}

TEST(SettingsDialog, OnlyTheFirstFailingFieldIsCorrectedEachTime) {
  SetupHost s;
  // Both fields are out of range, 40 above 32 and 0 below 1. The first OK corrects only the
  // horizontal field, so the 0 must still be there.
  s.user.Type("40").Tab().Type("0").Press(IDOK).Check([&](HWND dialog) {
    EXPECT_EQ(Fields(dialog), (std::vector<std::string>{"32", "0", "100"}));
    EXPECT_EQ(ScriptedDialog::FocusId(dialog), IDC_HORIZONTAL);
    EXPECT_EQ(s.user.beeps, 1);
  });
  // The horizontal field now passes with 32, so the second OK gets as far as the vertical field,
  // corrects it to 1 and beeps again. It takes a third OK to store the values.
  s.user.Press(IDOK).Check([&](HWND dialog) {
    EXPECT_EQ(Fields(dialog), (std::vector<std::string>{"32", "1", "100"}));
    EXPECT_EQ(ScriptedDialog::FocusId(dialog), IDC_VERTICAL);
    EXPECT_EQ(s.user.beeps, 2);
  });
  s.user.Press(IDOK);
  EXPECT_EQ(s.Run(), 0);
  EXPECT_EQ(s.SettingsBytes(), Block(32, 1, 100));
}

TEST(SettingsDialog, ExistingBlockIsShownAndUpdatedInPlace) {
  SetupHost s;
  s.user.Check([](HWND dialog) { EXPECT_EQ(Fields(dialog), (std::vector<std::string>{"8", "6", "-100"})); });
  // Two Tabs reach the rate and select "-100", so the typed 250 replaces it. The other two fields
  // go back as they were shown.
  s.user.Tab(2).Type("250").Press(IDOK);
  EXPECT_EQ(s.Run(EffectSettings{8, 6, -100}), 0);
  EXPECT_FALSE(s.Allocated());  // the record's own block
  EXPECT_EQ(s.SettingsBytes(), Block(8, 6, 250));
}

TEST(SettingsDialog, AStoredMinusOneShowsUnsignedAndIsCorrectedOnOk) {
  SetupHost s;
  // The bits of -1 read as unsigned are 65535. Those five digits are more than a user could type
  // into this field, so the typing limit does not cut text set by the dialog.
  s.user.Check([](HWND dialog) { EXPECT_EQ(Text(dialog, IDC_HORIZONTAL), "65535"); });
  s.user.Press(IDOK).Check([&](HWND dialog) {
    // The correction goes to the lower bound, although the text shown is far above 32.
    EXPECT_EQ(Text(dialog, IDC_HORIZONTAL), "1");
    EXPECT_EQ(s.user.beeps, 1);
    EXPECT_EQ(s.SettingsBytes(), Block(-1, 3, 100));  // untouched so far
  });
  s.user.Press(IDOK);
  EXPECT_EQ(s.Run(EffectSettings{-1, 3, 100}), 0);
  EXPECT_EQ(s.SettingsBytes(), Block(1, 3, 100));
}

TEST(SettingsDialog, AnyForeignBlockOpensWithoutFault) {
  // The horizontal value of each block lies outside 1 to 32, so OK is rejected at the first field
  // whatever the other two hold.
  const EffectSettings blocks[] = {{-32768, -32768, -32768}, {32767, 32767, 32767}, {0, 0, 0}, {-1, -1, -1},
                                   {33, 0, 501}};
  for (const EffectSettings& b : blocks) {
    SCOPED_TRACE(std::to_string(b.horizontal) + " " + std::to_string(b.vertical) + " " + std::to_string(b.rate));
    SetupHost s;
    s.user.Check([&](HWND dialog) {
      // The first two fields are shown unsigned and the rate signed: -32768 appears as 32768 in
      // the former and as -32768 in the latter.
      EXPECT_EQ(Fields(dialog), (std::vector<std::string>{std::to_string(static_cast<uint16_t>(b.horizontal)),
                                                          std::to_string(static_cast<uint16_t>(b.vertical)),
                                                          std::to_string(b.rate)}));
    });
    // OK corrects the first field but leaves the dialog open, so Close is needed to end it. That
    // gives 0, and the block must still hold its original bytes.
    s.user.Press(IDOK).Close();
    EXPECT_EQ(s.Run(b), 0);
    EXPECT_EQ(s.SettingsBytes(), Block(b.horizontal, b.vertical, b.rate));  // the Close stored nothing
  }
}

TEST(SettingsDialog, WhenTheBlockCannotBeCreatedItBeepsAndEndsAsCancelled) {
  SetupHost s;
  // The defaults are all in range, so OK gets past the checks and fails only when it asks for the
  // new block.
  s.host.session.failNewHandle = true;
  s.user.Press(IDOK);
  EXPECT_EQ(s.Run(), 1);
  EXPECT_EQ(s.user.beeps, 1);
  EXPECT_EQ(s.SettingsHandle(), kNullFar);
  EXPECT_TRUE(s.Allocated());  // it was asked for
}

TEST(SettingsDialog, TheSystemMenusCloseEndsWithZeroAndStoresNothing) {
  {
    SetupHost s;
    // 99 and 999 are both out of range, yet no beep is expected: closing skips the range checks.
    // The result is 0, the same as after a successful OK, so only the settings handle shows that
    // nothing was stored.
    s.user.Type("99").Tab(2).Type("999").Close();
    EXPECT_EQ(s.Run(), 0);
    EXPECT_EQ(s.SettingsHandle(), kNullFar);
    EXPECT_EQ(s.user.beeps, 0);
    EXPECT_FALSE(s.Allocated());
  }
  {
    SetupHost s;
    s.user.Type("9").Close();
    // The same with a block already present, which must keep its old values rather than take the
    // typed 9.
    EXPECT_EQ(s.Run(EffectSettings{2, 2, 2}), 0);
    EXPECT_EQ(s.SettingsBytes(), Block(2, 2, 2));
  }
}

TEST(SettingsDialog, TouchesNoRecordFieldButTheSettings) {
  // XEFFECT reads the settings and services fields; the dialog reads and
  // writes the settings field alone.
  SetupHost s;
  // The record is built here instead of in Run(), because the watch has to be on its selector
  // before the request is made.
  s.effect = s.host.session.BuildEffectRecord({});
  std::vector<uint16_t> written, readElsewhere;
  // Each access is split into single byte offsets, so its width does not matter. Reads are allowed
  // at offsets 0 to 3, the settings handle, and at 42 to 45; any other offset read is collected.
  WatchSelector(SelectorOf(HandleBlock(s.effect)), [&](uint16_t offset, uint32_t n, FarAccessKind kind) {
    for (uint32_t i = offset; i < offset + n; ++i) {
      if (kind == FarAccessKind::Write) written.push_back(static_cast<uint16_t>(i));
      if (kind == FarAccessKind::Read && i >= 4 && !(i >= 42 && i < 46)) readElsewhere.push_back(static_cast<uint16_t>(i));
    }
  });
  s.user.Type("5").Press(IDOK);
  EXPECT_EQ(s.host.session.CallEffect(*s.host.module, SEL_SETUP, s.effect), 0);
  // An empty callback takes the watch off. The one above refers to local vectors and must not stay
  // behind after the test.
  WatchSelector(SelectorOf(HandleBlock(s.effect)), {});
  // Exactly four entries in rising order: the handle is written once, and a second write would
  // repeat the offsets.
  EXPECT_EQ(written, (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(readElsewhere, std::vector<uint16_t>{});
  EXPECT_EQ(s.SettingsBytes(), Block(5, 3, 100));
}

TEST(DialogManager, TabAndShiftTabFollowTheTemplatesTabStops) {
  SetupHost s;
  std::vector<int16_t> forward, backward;
  // Returns a check that appends the focused control's id to the given vector. It captures the
  // vector itself by reference, so it stays valid after note returns and is filled while the
  // dialog runs.
  auto note = [&](std::vector<int16_t>& into) {
    return [&into](HWND dialog) { into.push_back(ScriptedDialog::FocusId(dialog)); };
  };
  for (int i = 0; i < 5; ++i) s.user.Tab().Check(note(forward));
  for (int i = 0; i < 5; ++i) s.user.BackTab().Check(note(backward));
  // Five steps each way go once round the five tab stops, so the focus is back on the first field
  // and this Tab lands on the vertical one.
  s.user.Tab().Check([](HWND dialog) {
    // A Tab into a field selects its whole text.
    EXPECT_EQ(Selection(dialog, IDC_VERTICAL), (std::pair<uint16_t, uint16_t>{0, 1}));
  });
  s.user.Press(IDCANCEL);
  EXPECT_EQ(s.Run(), 1);
  // The labels are skipped, and Cancel comes before OK as in the template. The fifth step wraps
  // round to the start.
  EXPECT_EQ(forward, (std::vector<int16_t>{IDC_VERTICAL, IDC_RATE, IDCANCEL, IDOK, IDC_HORIZONTAL}));
  EXPECT_EQ(backward, (std::vector<int16_t>{IDOK, IDCANCEL, IDC_RATE, IDC_VERTICAL, IDC_HORIZONTAL}));
}

TEST(DialogManager, EnterAndSpacePressButtonsAndEnterInAFieldMeansOk) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDialog&)> keys;
    int16_t result;
  };
  // From the first field, three Tabs reach Cancel and four reach OK, while two back Tabs pass OK
  // and stop at Cancel. The 5 typed first tells a stored block from the defaults.
  const Case cases[] = {
      {"Enter in a field", [](ScriptedDialog& u) { u.Type("5").Key(VK_RETURN); }, 0},
      {"Enter on OK", [](ScriptedDialog& u) { u.Type("5").Tab(4).Key(VK_RETURN); }, 0},
      {"Enter on Cancel", [](ScriptedDialog& u) { u.Type("5").Tab(3).Key(VK_RETURN); }, 1},
      {"Space on OK", [](ScriptedDialog& u) { u.Type("5").Tab(4).Type(" "); }, 0},
      {"Space on Cancel", [](ScriptedDialog& u) { u.Type("5").BackTab().BackTab().Type(" "); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupHost s;
    c.keys(s.user);
    EXPECT_EQ(s.Run(), c.result);
    // No case uses Close, so here a result of 0 goes together with a stored block.
    EXPECT_EQ(s.SettingsHandle() != kNullFar, c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(s.SettingsBytes(), Block(5, 3, 100));
    }
  }
}

TEST(DialogManager, TheTextLimitHoldsWhileTheUserTypesAndEditing) {
  SetupHost s;
  // The horizontal field takes two characters and the rate four; further keys are dropped and the
  // text already there stays.
  s.user.Type("123").Check([](HWND dialog) { EXPECT_EQ(Text(dialog, IDC_HORIZONTAL), "12"); });
  s.user.Tab(2).Type("-12345").Check([](HWND dialog) { EXPECT_EQ(Text(dialog, IDC_RATE), "-123"); });
  // Editing: Home, Delete, Right, Backspace, End; then type into the room made.
  s.user.Key(VK_HOME).Key(VK_DELETE).Key(VK_RIGHT).Key(VK_BACK).Key(VK_END).Type("45");
  // From "-123", Home and Delete leave "123", Right moves past the 1 and Backspace removes it,
  // giving "23". End and the typed 45 then fill the field to its four characters.
  s.user.Check([](HWND dialog) { EXPECT_EQ(Text(dialog, IDC_RATE), "2345"); });
  // Two steps left from the end of "2345" put the caret after the 3. Backspace removes that digit
  // and leaves the caret at 1 with nothing selected.
  s.user.Key(VK_LEFT).Key(VK_LEFT).Key(VK_BACK).Check([](HWND dialog) {
    EXPECT_EQ(Text(dialog, IDC_RATE), "245");
    EXPECT_EQ(Selection(dialog, IDC_RATE), (std::pair<uint16_t, uint16_t>{1, 1}));
  });
  s.user.Press(IDOK);
  EXPECT_EQ(s.Run(), 0);
  EXPECT_EQ(s.SettingsBytes(), Block(12, 3, 245));
  EXPECT_EQ(s.user.beeps, 0);  // reaching the limit does not beep
}

TEST(DialogManager, GetDlgItemIntReportsWhetherTheTextConverted) {
  SetupHost s;
  // The flag starts at 7, which is neither of the expected results, so a call that never wrote it
  // would be noticed.
  auto read = [](HWND dialog, BOOL isSigned) {
    FarLocal<BOOL> flag;
    *flag = 7;
    const UINT value = GetDlgItemInt(dialog, IDC_HORIZONTAL, flag.far(), isSigned);
    return std::pair<UINT, BOOL>{value, *flag};
  };
  s.user.Type("ab").Check([&](HWND dialog) {
    EXPECT_EQ(read(dialog, 0), (std::pair<UINT, BOOL>{0, 0}));
    EXPECT_EQ(GetDlgItemInt(dialog, IDC_HORIZONTAL, kNullFar, 0), 0);  // no flag asked for
  });
  // Two Backspaces empty the field of "ab" first, since its limit of two characters leaves no room
  // for "-7".
  s.user.Key(VK_BACK).Key(VK_BACK).Type("-7").Check([&](HWND dialog) {
    // The same text fails as unsigned, because a minus sign is not accepted there, and converts as
    // signed. The result is a 16-bit UINT, so -7 comes back as 65536 - 7 = 0xFFF9.
    EXPECT_EQ(read(dialog, 0), (std::pair<UINT, BOOL>{0, 0}));
    EXPECT_EQ(read(dialog, 1), (std::pair<UINT, BOOL>{0xFFF9, 1}));
  });
  s.user.Press(IDCANCEL);
  EXPECT_EQ(s.Run(), 1);
}

TEST(DialogManager, IntegerConversionRules) {
  struct Case {
    const char* text;
    bool isSigned;
    std::optional<uint16_t> value;
  };
  // Blanks may stand before and after the digits but not between them or after the sign, and a
  // plus is never accepted. Overflow is judged by the value, not the length: twenty zeros before a
  // 1 still give 1, while 65536 fails. Signed values run from -32768 to 32767.
  const Case cases[] = {
      {"", false, std::nullopt},        {"   ", true, std::nullopt},    {"12", false, 12},
      {"  12", false, 12},              {"\t7", true, 7},               {"12  ", false, 12},
      {"1 2", false, std::nullopt},     {"12a", false, std::nullopt},   {"a12", false, std::nullopt},
      {"-", true, std::nullopt},        {"-", false, std::nullopt},     {"-5", false, std::nullopt},
      {"-5", true, 0xFFFB},             {"- 5", true, std::nullopt},    {"+5", true, std::nullopt},
      {"0", false, 0},                  {"-0", true, 0},                {"007", false, 7},
      {"65535", false, 65535},          {"65536", false, std::nullopt}, {"32767", true, 32767},
      {"32768", true, std::nullopt},    {"-32768", true, 0x8000},       {"-32769", true, std::nullopt},
      {"000000000000000000001", false, 1}, {"99999999999999999999", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertDialogInt(c.text, c.isSigned), c.value) << "'" << c.text << "' signed " << c.isSigned;
  }
  // The same 16 bits give different text depending on the signed flag.
  EXPECT_EQ(FormatDialogInt(65535, true), "-1");
  EXPECT_EQ(FormatDialogInt(65535, false), "65535");
  EXPECT_EQ(FormatDialogInt(static_cast<UINT>(-500), true), "-500");
}

TEST(DialogManager, TheDialogOpensCentredWithFrameAndCaptionInItsRectangle) {
  // 115 x 80 dialog units in 8-point Helv (6 x 13 base units) is a client
  // area of 173 x 130 pixels; the dialog frame adds 4 on every side and the
  // caption 20.
  struct Case {
    int16_t screenWidth, screenHeight;
    RECT expected;
  };
  // The window is 173 + 8 = 181 wide and 130 + 8 + 20 = 158 high. On 640 x 480 the left edge is
  // (640 - 181) / 2 = 229, truncated. The top is two fifths of the spare height, 322 * 2 / 5 =
  // 128, so the dialog sits above the middle.
  const Case cases[] = {{640, 480, {229, 128, 229 + 181, 128 + 158}}, {1024, 768, {421, 244, 421 + 181, 244 + 158}}};
  for (const Case& c : cases) {
    // The size has to be set before the request, because the dialog is placed when it opens.
    SetScreenSize(c.screenWidth, c.screenHeight);
    SetupHost s;
    s.user.Check([&](HWND dialog) {
      EXPECT_EQ(ScreenRect(dialog), c.expected);
      const RECT client = ClientScreenRect(dialog);
      EXPECT_EQ(client, (RECT{static_cast<int16_t>(c.expected.left + 4), static_cast<int16_t>(c.expected.top + 24),
                              static_cast<int16_t>(c.expected.right - 4), static_cast<int16_t>(c.expected.bottom - 4)}));
      // The first field, at (60, 8) 30 x 12 units, inside its client area.
      EXPECT_EQ(ScreenRect(GetDlgItem(dialog, IDC_HORIZONTAL)),
                (RECT{static_cast<int16_t>(client.left + 90), static_cast<int16_t>(client.top + 13),
                      static_cast<int16_t>(client.left + 135), static_cast<int16_t>(client.top + 33)}));
    });
    s.user.Press(IDCANCEL);
    s.Run();
    EXPECT_EQ(s.user.openedAt, c.expected);  // placed before it was shown
  }
  // Puts back the size that the next test's expected positions are worked out for.
  SetScreenSize(640, 480);
}

TEST(DialogManager, CenterDialogPlacesWindowsAsSpecifiedWithTruncation) {
  // CreateWindowOf below needs the class to be registered.
  RegisterNumberFieldClass();
  struct Case {
    int16_t width, height;
    int16_t x, y;
  };
  // Positions for a 640 x 480 screen. A window of 647 x 487 leaves -7 both ways: half of that is
  // -3.5 and two fifths is -2.8, which truncate towards zero to -3 and -2. The 1 x 1 window gives
  // 639 / 2 = 319 and 479 * 2 / 5 = 191.
  const Case cases[] = {{200, 150, 220, 132}, {647, 487, -3, -2}, {640, 480, 0, 0}, {1, 1, 319, 191}};
  for (const Case& c : cases) {
    // The starting position differs from each expected one, so a window that was not moved would
    // fail.
    const HWND window = CreateWindowOf(kNumberFieldClass, "", WS_POPUP, RECT{50, 60, static_cast<int16_t>(50 + c.width),
                                                                           static_cast<int16_t>(60 + c.height)},
                                       RECT{0, 0, 0, 0}, 0, 0, 0, 0);
    ASSERT_NE(window, 0);
    CenterDialog(window);
    EXPECT_EQ(ScreenRect(window), (RECT{c.x, c.y, static_cast<int16_t>(c.x + c.width),
                                        static_cast<int16_t>(c.y + c.height)}))
        << c.width << " x " << c.height;
    // No dialog owns this window, so the test has to destroy it itself.
    DestroyWindow(window);
  }
}

TEST(DialogManager, AUserWhoGoesAwayEndsTheDialogWithMinusOneAndNothingStored) {
  SetupHost s;
  s.user.Type("9").Abandon();
  // -1 differs from both the 0 of OK or Close and the 1 of Cancel.
  EXPECT_EQ(s.Run(), -1);
  EXPECT_EQ(s.SettingsHandle(), kNullFar);
  EXPECT_FALSE(IsWindowOf(s.user.dialog));
}

TEST(DialogManager, AFaultInsideTheDialogLeavesNoWindowBehind) {
  SetupHost s;
  s.user.Type("9");  // and then the script ends with the dialog open
  // Running out of steps with the dialog still open raises the Fault, which passes through the
  // module's call. The windows must be destroyed and the focus released on that way out too.
  EXPECT_THROW(s.Run(), Fault);
  EXPECT_FALSE(IsWindowOf(s.user.dialog));
  EXPECT_EQ(GetFocus(), 0);
  // The next dialog runs as usual.
  s.user.Press(IDOK);
  // The same host and user are used again, with a new record built by Run(). The defaults are in
  // range, so OK gives 0.
  EXPECT_EQ(s.Run(), 0);
}

TEST(DialogManager, ATemplateThatIsMissingOrNamesAnUnknownClassGivesMinusOne) {
  SetupHost s;
  // This user has no steps, so a dialog that did open could not be operated. Its opened count
  // shows at the end that none of the three calls got that far.
  ScriptedDialog user;
  EXPECT_EQ(DialogBoxParam(s.host.module->instance(), 999, 0, MakeProcValue(SettingsDlgProc), 0, user), -1);
  EXPECT_EQ(DialogBoxParam(0x7FFE, IDD_SETTINGS, 0, MakeProcValue(SettingsDlgProc), 0, user), -1);
  // The unknown class is tried with a template built in memory, with one otherwise ordinary
  // visible child.
  DialogTemplate t{};
  t.style = WS_POPUP;
  t.items.push_back({0, 0, 10, 10, 5, WS_CHILD | WS_VISIBLE, "NOSUCHCLASS", "", {}});
  EXPECT_EQ(DialogBoxIndirectParam(t, 0, MakeProcValue(SettingsDlgProc), 0, user), -1);
  EXPECT_EQ(user.opened, 0);
}

}  // namespace
