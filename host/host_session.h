// The host: its images, handles and records in far memory, the services
// the module imports, and the effect runner that builds an EffectRecord and
// calls XEFFECT.
//
// Every record the host builds has the host's own bytes filled with a guard
// pattern (GuardByte), so tests can prove the module neither writes nor, with
// a selector watch, reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/entry_point.h"
#include "contract/records.h"
#include "host/draw_target.h"
#include "host/handles.h"
#include "host/host_image.h"
#include "platform/module_loader.h"

// Sizes of the records the host allocates; the module knows only the fields
// it uses.
constexpr uint32_t kEffectRecordSize = 128;
constexpr uint32_t kImageRecordSize = 32;
constexpr uint32_t kServiceRecordSize = 96;
constexpr uint32_t kAppGlobalsSize = 9472;

// One render or setup request, as the host describes it.
struct EffectRequest {
  uint16_t sourceA = 1;
  uint16_t sourceB = 2;
  uint16_t destination = 3;
  int32_t part = 0;
  int32_t total = 1;
  uint16_t flags = 0;
  Handle settings = kNullFar;  // a settings Handle of the session, or null
};

// What HostDialogBox was asked to do.
struct DialogRequest {
  uint16_t templateId;
  HWND owner;
  ProcValue dialogProc;
  FarPtr param;
  HINSTANCE instance;
};

class HostSession {
 public:
  explicit HostSession(DrawTarget& target);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Adds an image with the given bounds. With pixels, the session owns a
  // zeroed width x height RGBA buffer for it.
  HostImage& AddImage(uint16_t ref, const std::string& name, RECT bounds, bool withPixels);
  // Adds an image whose pixels live in memory the caller owns.
  HostImage& AddImageView(uint16_t ref, const std::string& name, RECT bounds, raster::ImageView pixels);
  HostImage* FindImage(uint16_t ref);
  // Gives an image new bounds and pixels (of either depth), reusing its
  // Handle and record.
  void LendPixels(uint16_t ref, RECT bounds, raster::ImageView pixels);
  void LendPixels(uint16_t ref, RECT bounds, raster::ImageView16 pixels);

  // A settings block holding the three values, owned by the session.
  Handle NewSettings(const EffectSettings& values);
  EffectSettings ReadSettings(Handle settings) const;

  // Builds an EffectRecord (guarded) for the request. The session frees it
  // when it ends, or earlier through FreeEffectRecord.
  Handle BuildEffectRecord(const EffectRequest& request);
  void FreeEffectRecord(Handle effect);
  // Calls the module's XEFFECT with the record, this session serving the
  // host services while it runs.
  int16_t CallEffect(const Module& module, int16_t selector, Handle effect);
  // Builds the record, calls XEFFECT with it and frees it.
  int16_t RunEffect(const Module& module, int16_t selector, const EffectRequest& request);

  FarPtr services() const { return services_; }
  FarPtr appGlobals() const { return globals_; }
  HWND mainWindow() const { return mainWindow_; }

  // Test hooks: make HostNewHandle fail; keep a log of the host service
  // calls (all but the draw callback).
  bool failNewHandle = false;
  bool logServices = false;
  std::vector<std::string> serviceLog;
  void Log(const std::string& call) {
    if (logServices) serviceLog.push_back(call);
  }
  // Runs HostDialogBox. RunDialogsThrough (host/dialog_runner.h) makes it
  // run the module's dialog through a front end; without one no dialog runs
  // and the host answers 1, the code of a cancelled dialog.
  std::function<int16_t(const DialogRequest&)> runDialog;

  // The session serving the calling thread, or a Fault when none is.
  static HostSession& Current();

  // The services, called through the module's imports.
  Handle GetImage(uint16_t ref);
  void CopyImage(FarPtr sourceRecord, FarPtr destRecord, FarPtr sourceRect, FarPtr destRect);
  Handle NewSettingsHandle(uint32_t size);
  int16_t DialogBox(const DialogRequest& request);
  void MapRectToQuad(Handle source, Handle dest, FarPtr rect, FarPtr quad);

 private:
  HostImage* ImageByRecord(FarPtr record);
  HostImage* ImageByHandle(Handle handle);

  DrawTarget& target_;
  std::map<uint16_t, std::unique_ptr<HostImage>> images_;
  std::vector<Handle> handles_;  // everything the session allocated
  FarPtr services_ = kNullFar;
  FarPtr globals_ = kNullFar;
  Handle servicesHandle_ = kNullFar;
  Handle globalsHandle_ = kNullFar;
  HWND mainWindow_ = 0;
};
