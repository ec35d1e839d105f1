#include "web/dialog_session.h"

#include <stdexcept>

#include "contract/entry_point.h"
#include "host/dialog_runner.h"
#include "host/host_session.h"
#include "host/recording_target.h"
#include "platform/module_format.h"
#include "platform/module_loader.h"
#include "web/json_text.h"

namespace {

std::string Rect(int x, int y, int width, int height) {
  return "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
         std::to_string(height) + "]";
}

// What a control is to the dialog manager, from its dialog code.
const char* ControlKind(LRESULT code) {
  if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) return "button";
  if (code & DLGC_HASSETSEL) return "field";
  return "label";
}

// The dialog as it stands: the template gives each control's class, id and
// rectangle in dialog units (the controls were made from its items, in
// order); the windows give what the dialog procedure and the user have
// done to them.
std::string Picture(HWND dialog, const DialogTemplate& t) {
  std::string json = "{\"caption\":" + JsonQuoted(WindowText(dialog)) +
                     ",\"rect\":" + Rect(t.x, t.y, t.width, t.height) +
                     ",\"style\":" + std::to_string(t.style) + ",\"pointSize\":" + std::to_string(t.pointSize) +
                     ",\"faceName\":" + JsonQuoted(t.faceName);
  const RECT window = ScreenRect(dialog);
  const BaseUnits base = RunningDialogBaseUnits(dialog);
  json += ",\"screen\":[" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "," +
          std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "],\"window\":" +
          Rect(window.left, window.top, window.right - window.left, window.bottom - window.top) +
          ",\"baseUnits\":[" + std::to_string(base.x) + "," + std::to_string(base.y) + "],\"controls\":[";
  const std::vector<HWND> children = ChildWindows(dialog);
  const HWND focus = GetFocus();
  for (size_t i = 0; i < children.size(); ++i) {
    const HWND control = children[i];
    const LRESULT code = SendMessage(control, WM_GETDLGCODE, 0, 0);
    const DialogItemTemplate* item = i < t.items.size() ? &t.items[i] : nullptr;
    json += i ? ",{" : "{";
    json += "\"className\":" + JsonQuoted(WindowClassName(control)) +
            ",\"id\":" + std::to_string(static_cast<int16_t>(GetDlgCtrlID(control)));
    if (item != nullptr) json += ",\"rect\":" + Rect(item->x, item->y, item->width, item->height);
    json += ",\"text\":" + JsonQuoted(WindowText(control)) + ",\"style\":" + std::to_string(WindowStyle(control)) +
            ",\"kind\":\"" + ControlKind(code) + "\",\"focused\":" + (control == focus ? "true" : "false");
    if (code & DLGC_HASSETSEL) {
      const auto selection = static_cast<uint32_t>(SendMessage(control, EM_GETSEL, 0, 0));
      json += ",\"selection\":[" + std::to_string(LowWord(selection)) + "," + std::to_string(HighWord(selection)) + "]";
      // What GetDlgItemInt would read, both ways (null: not a number).
      const std::string text = WindowText(control);
      const std::optional<uint16_t> asUnsigned = ConvertDialogInt(text, false);
      const std::optional<uint16_t> asSigned = ConvertDialogInt(text, true);
      json += ",\"unsigned\":" + (asUnsigned ? std::to_string(*asUnsigned) : std::string("null")) +
              ",\"signed\":" + (asSigned ? std::to_string(static_cast<int16_t>(*asSigned)) : std::string("null"));
    }
    json += "}";
  }
  return json + "]";
}

// Hands the dialog the recorded inputs, then pictures it and leaves.
class ReplayFrontEnd : public DialogFrontEnd {
 public:
  explicit ReplayFrontEnd(const std::vector<DialogStep>& steps) : steps_(steps) {}

  DialogInput NextInput(HWND dialog) override {
    while (next_ < steps_.size()) {
      const DialogStep& step = steps_[next_++];
      switch (step.kind) {
        case DialogStep::Kind::Character:
          return {DialogInput::Kind::Character, step.code};
        case DialogStep::Kind::Key:
          return {DialogInput::Kind::Key, step.code, step.shift};
        case DialogStep::Kind::Press:
          return {DialogInput::Kind::Press, step.code};
        case DialogStep::Kind::Close:
          return {DialogInput::Kind::Close};
        case DialogStep::Kind::Focus: {
          // A click into a control: the focus goes there, as the platform
          // gives it to a control the mouse presses, if it could take it.
          const HWND control = GetDlgItem(dialog, static_cast<int16_t>(step.code));
          const uint32_t style = WindowStyle(control);
          if (control != 0 && (style & WS_VISIBLE) && !(style & WS_DISABLED)) SetFocus(control);
          continue;
        }
        case DialogStep::Kind::Select: {
          const HWND focus = GetFocus();
          if (GetParent(focus) == dialog && (SendMessage(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)) {
            SendMessage(focus, EM_SETSEL, 0, MakeLong(step.start, step.end));
          }
          continue;
        }
      }
    }
    Take(dialog);
    return {DialogInput::Kind::Abandon};
  }
  void Beep(UINT) override { ++beeps; }
  void Closed(HWND dialog, int16_t) override { Take(dialog); }

  DialogTemplate dialogTemplate;
  std::string picture;
  int beeps = 0;

 private:
  void Take(HWND dialog) {
    if (picture.empty()) picture = Picture(dialog, dialogTemplate);
  }
  const std::vector<DialogStep>& steps_;
  size_t next_ = 0;
};

}  // namespace

DialogSession::DialogSession(std::shared_ptr<Module> module, std::optional<EffectSettings> settings)
    : module_(std::move(module)), initial_(settings) {
  Run();
}

void DialogSession::Send(const DialogStep& step) {
  if (ended_) throw std::logic_error("the settings dialog has ended (code " + std::to_string(result_) + "); open it again");
  steps_.push_back(step);
  Run();
}

void DialogSession::Run() {
  ReplayFrontEnd frontEnd(steps_);
  RecordingTarget target;
  HostSession session(target);
  RunDialogsThrough(session, frontEnd);
  // The picture names each control's place in dialog units: read them from
  // the template the module asked for.
  const auto run = session.runDialog;
  session.runDialog = [&frontEnd, run](const DialogRequest& r) {
    const std::shared_ptr<Module> owner = Module::FromInstance(r.instance);
    const std::optional<ModuleResource> resource =
        owner ? owner->FindResource(module_format::kTypeDialog, r.templateId) : std::nullopt;
    if (resource) frontEnd.dialogTemplate = ParseDialogTemplate(owner->LoadResource(*resource));
    return run(r);
  };

  EffectRequest request;
  if (initial_) request.settings = session.NewSettings(*initial_);
  const Handle effect = session.BuildEffectRecord(request);
  const int16_t result = session.CallEffect(*module_, SEL_SETUP, effect);
  if (frontEnd.picture.empty()) {
    throw std::runtime_error("the module's settings dialog could not be created");
  }
  beeps_ = frontEnd.beeps - beepsSoFar_;
  beepsSoFar_ = frontEnd.beeps;
  // A run that used every input ends by abandoning the dialog (-1); one that
  // ended before its inputs ran out ended for real.
  ended_ = result != -1;
  result_ = result;
  if (ended_) {
    const Handle block = ReadFar<Handle>(HandleBlock(effect));
    if (block != kNullFar) settings_ = session.ReadSettings(block);
  }
  state_ = frontEnd.picture + ",\"beeps\":" + std::to_string(beeps_) + ",\"ended\":" + (ended_ ? "true" : "false");
  if (ended_) {
    state_ += ",\"result\":" + std::to_string(result_) + ",\"settings\":";
    state_ += settings_ ? "[" + std::to_string(settings_->horizontal) + "," + std::to_string(settings_->vertical) +
                              "," + std::to_string(settings_->rate) + "]"
                        : "null";
  }
  state_ += "}";
}
