/*
 * Sets up far-memory blocks for a module, calls its effect entry point and answers the services it
 * calls back. RunEffect builds a record, CallEffect makes the session current for the thread, and
 * the free Host functions at the end find it again through Current, so they work only during such
 * a call. Images are looked up by reference number, Handle or record address, and copies and draws
 * go on to the draw target, whose Finish closes each call. Handles of settings and effect records
 * gather in handles_ until they are freed singly or by the destructor.
 */
#include "host/host_session.h"

#include <algorithm>
#include <cstdio>

#include "contract/host_services.h"

namespace {

// One pointer for each thread, so sessions on different threads can serve modules at the same
// time.
thread_local HostSession* t_current = nullptr;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The draw callback the service record carries.
int16_t HostMapRectToQuad(Handle source, Handle dest, FarPtr rect, FarPtr quad) {
  // The callback has no session argument, so the one current on this thread is looked up.
  HostSession::Current().MapRectToQuad(source, dest, rect, quad);
  return 0;
}

}  // namespace

// Each block is filled with the guard before its field is written; in the other order the fill
// would wipe the field. The target is kept by reference and must outlive the session.
HostSession::HostSession(DrawTarget& target) : target_(target) {
  servicesHandle_ = NewHandle(kServiceRecordSize);
  services_ = HandleBlock(servicesHandle_);
  FillGuard(services_, 0, kServiceRecordSize);
  WriteFar<ProcValue>(FarAdd(services_, offsetof(HostServiceRecord, mapRectToQuad)), MakeProcValue(HostMapRectToQuad));

  globalsHandle_ = NewHandle(kAppGlobalsSize);
  globals_ = HandleBlock(globalsHandle_);
  FillGuard(globals_, 0, kAppGlobalsSize);
  mainWindow_ = CreateWindowRecord(0);
  WriteFar<HWND>(FarAdd(globals_, offsetof(HostAppGlobals, mainWindow)), mainWindow_);
}

HostSession::~HostSession() {
  // Image Handles are held in images_ alone and not in handles_, so the two loops do not free the
  // same Handle twice.
  for (auto& [ref, image] : images_) FreeHandle(image->handle);
  for (Handle h : handles_) FreeHandle(h);
  FreeHandle(servicesHandle_);
  FreeHandle(globalsHandle_);
  DestroyWindowRecord(mainWindow_);
}

// Only the bounds are written to the record; its other bytes keep the guard. Adding a ref again
// frees the old Handle and destroys the old HostImage, so earlier pointers and references to it
// end there.
HostImage& HostSession::AddImageView(uint16_t ref, const std::string& name, RECT bounds, raster::ImageView pixels) {
  auto image = std::make_unique<HostImage>();
  image->ref = ref;
  image->name = name;
  image->bounds = bounds;
  image->handle = NewHandle(kImageRecordSize);
  image->record = HandleBlock(image->handle);
  FillGuard(image->record, 0, kImageRecordSize);
  WriteFar<RECT>(FarAdd(image->record, offsetof(ImageRecord, bounds)), bounds);
  image->pixels = pixels;
  auto& slot = images_[ref];
  // A new ref gets an empty slot from operator[], so a filled one is being replaced. Its Handle
  // must be freed before the move below destroys the HostImage that holds it.
  if (slot) FreeHandle(slot->handle);
  slot = std::move(image);
  return *slot;
}

HostImage& HostSession::AddImage(uint16_t ref, const std::string& name, RECT bounds, bool withPixels) {
  HostImage& image = AddImageView(ref, name, bounds, {});
  if (withPixels) {
    // A reversed rectangle counts as empty: left 10 and right 4 give width 0, not -6.
    const int32_t width = std::max(0, int32_t{bounds.right} - bounds.left);
    const int32_t height = std::max(0, int32_t{bounds.bottom} - bounds.top);
    image.owned = raster::Image(width, height);
    // The view points into owned, so it is taken after the buffer has been assigned.
    image.pixels = image.owned.view();
  }
  return image;
}

void HostSession::LendPixels(uint16_t ref, RECT bounds, raster::ImageView pixels) {
  // The 16-bit overload does the shared work with an empty view: it checks the ref, sets the
  // bounds, clears both views and drops the owned buffer. The 8-bit view is set afterwards, or it
  // would be cleared again. FindImage needs no null check below, as an unknown ref has already
  // raised a fault.
  LendPixels(ref, bounds, raster::ImageView16{});
  FindImage(ref)->pixels = pixels;
}

void HostSession::LendPixels(uint16_t ref, RECT bounds, raster::ImageView16 pixels) {
  HostImage* image = FindImage(ref);
  if (image == nullptr) RaiseFault("LendPixels to an image the session does not have");
  // The far record is rewritten only when an edge differs, so lending a new frame of the same
  // bounds leaves it untouched.
  if (image->bounds.left != bounds.left || image->bounds.top != bounds.top || image->bounds.right != bounds.right ||
      image->bounds.bottom != bounds.bottom) {
    image->bounds = bounds;
    WriteFar<RECT>(FarAdd(image->record, offsetof(ImageRecord, bounds)), bounds);
  }
  // This view may point into owned, so it is emptied before that buffer is released below.
  image->pixels = {};
  image->pixels16 = pixels;
  image->owned = {};
}

HostImage* HostSession::FindImage(uint16_t ref) {
  auto it = images_.find(ref);
  return it == images_.end() ? nullptr : it->second.get();
}

Handle HostSession::NewSettings(const EffectSettings& values) {
  const Handle h = NewHandle(sizeof(EffectSettings));
  // Listed before the write, so the destructor frees the block even if the write faults.
  handles_.push_back(h);
  WriteFar(HandleBlock(h), values);
  return h;
}

EffectSettings HostSession::ReadSettings(Handle settings) const { return ReadFar<EffectSettings>(HandleBlock(settings)); }

Handle HostSession::BuildEffectRecord(const EffectRequest& request) {
  const Handle h = NewHandle(kEffectRecordSize);
  handles_.push_back(h);
  const FarPtr record = HandleBlock(h);
  FillGuard(record, 0, kEffectRecordSize);
  EffectRecord fields;
  ReadFarBytes(record, &fields, sizeof fields);  // keeps the guard in the host's bytes
  // Images go in as reference numbers, not Handles; HostGetImage turns such a number into a
  // Handle.
  fields.settings = request.settings;
  fields.sourceA = request.sourceA;
  fields.sourceB = request.sourceB;
  fields.destination = request.destination;
  fields.part = request.part;
  fields.total = request.total;
  fields.services = services_;
  fields.flags = request.flags;
  WriteFarBytes(record, &fields, sizeof fields);
  return h;
}

int16_t HostSession::CallEffect(const Module& module, int16_t selector, Handle effect) {
  auto* xeffect = module.Export<XEffectProc>("XEFFECT");
  // The previous session is put back on both ways out, so requests can nest: if session A's dialog
  // hook runs a request on session B, A is current again once B is done.
  HostSession* previous = t_current;
  t_current = this;
  int16_t result;
  try {
    result = xeffect(selector, effect);
  } catch (...) {
    t_current = previous;
    // Draw what was recorded before the fault while the images are still
    // lent, so nothing deferred outlives the request.
    target_.Finish();
    throw;
  }
  t_current = previous;
  // RasterTarget may only have recorded the calls so far, so the pixels are complete after this
  // line, not when xeffect returns.
  target_.Finish();
  return result;
}

int16_t HostSession::RunEffect(const Module& module, int16_t selector, const EffectRequest& request) {
  const Handle effect = BuildEffectRecord(request);
  // One record per request: free it at once, so a long render does not run
  // out of selectors.
  struct Release {
    HostSession& session;
    Handle effect;
    ~Release() { session.FreeEffectRecord(effect); }
  } release{*this, effect};
  // The guard object above is destroyed after this call has returned or thrown, so the record
  // lasts as long as the module needs it and is freed either way.
  return CallEffect(module, selector, effect);
}

// A Handle that is not listed in handles_ is ignored. The entry goes together with the block, or
// the destructor would free it a second time.
void HostSession::FreeEffectRecord(Handle effect) {
  for (auto it = handles_.begin(); it != handles_.end(); ++it) {
    if (*it == effect) {
      handles_.erase(it);
      FreeHandle(effect);
      return;
    }
  }
}

HostSession& HostSession::Current() {
  if (t_current == nullptr) RaiseFault("a host service was called outside a host request");
  return *t_current;
}

HostImage* HostSession::ImageByRecord(FarPtr record) {
  for (auto& [ref, image] : images_) {
    // Only the exact start address of a record matches; an address inside one does not.
    if (image->record == record) return image.get();
  }
  return nullptr;
}

HostImage* HostSession::ImageByHandle(Handle handle) {
  for (auto& [ref, image] : images_) {
    if (image->handle == handle) return image.get();
  }
  return nullptr;
}

Handle HostSession::GetImage(uint16_t ref) {
  Log("HostGetImage(" + std::to_string(ref) + ")");
  HostImage* image = FindImage(ref);
  // An unknown ref gives the module a null Handle, not a fault as an unknown record does in
  // CopyImage.
  return image == nullptr ? kNullFar : image->handle;
}

void HostSession::CopyImage(FarPtr sourceRecord, FarPtr destRecord, FarPtr sourceRect, FarPtr destRect) {
  HostImage* source = ImageByRecord(sourceRecord);
  HostImage* dest = ImageByRecord(destRecord);
  // Logged before the null check, so a call that faults is still in the log, with an unknown
  // record shown by its address.
  if (logServices) {
    Log("HostCopyImage(" + (source ? source->name : Hex(sourceRecord)) + ", " + (dest ? dest->name : Hex(destRecord)) +
        ")");
  }
  if (source == nullptr || dest == nullptr) RaiseFault("HostCopyImage of something that is not an image record");
  // The rectangles are read out of far memory here, so the target can keep their values and draw
  // later.
  target_.Copy(*source, *dest, ReadFar<RECT>(sourceRect), ReadFar<RECT>(destRect));
}

Handle HostSession::NewSettingsHandle(uint32_t size) {
  Log("HostNewHandle(" + std::to_string(size) + ")");
  // Refusal is a null Handle: for size 0, for a size above kMaxBlockSize, or when the test hook
  // asks for it.
  if (failNewHandle || size == 0 || size > kMaxBlockSize) return kNullFar;
  const Handle h = NewHandle(size);
  handles_.push_back(h);
  return h;
}

int16_t HostSession::DialogBox(const DialogRequest& request) {
  Log("HostDialogBox(" + std::to_string(request.templateId) + ")");
  return runDialog ? runDialog(request) : 1;
}

void HostSession::MapRectToQuad(Handle source, Handle dest, FarPtr rect, FarPtr quad) {
  // Images arrive here as Handles, while CopyImage gets record addresses, hence the two searches.
  HostImage* s = ImageByHandle(source);
  HostImage* d = ImageByHandle(dest);
  if (s == nullptr || d == nullptr) RaiseFault("MapRectToQuad with something that is not an image Handle");
  target_.Draw(*s, *d, ReadFar<RECT>(rect), ReadFar<Quad>(quad));
}

// The host library's exports, as the module imports them.

int16_t HostCopyImage(FarPtr sourceImage, FarPtr destinationImage, FarPtr sourceRect, FarPtr destinationRect,
                      uint32_t /*zero*/) {
  HostSession::Current().CopyImage(sourceImage, destinationImage, sourceRect, destinationRect);
  return 0;
}

FarPtr HostGetAppGlobals() {
  HostSession& session = HostSession::Current();
  session.Log("HostGetAppGlobals()");
  return session.appGlobals();
}

int16_t HostDialogBox(uint16_t templateId, HWND owner, ProcValue dialogProc, FarPtr param, HINSTANCE instance) {
  return HostSession::Current().DialogBox({templateId, owner, dialogProc, param, instance});
}

Handle HostNewHandle(uint32_t size) { return HostSession::Current().NewSettingsHandle(size); }

Handle HostGetImage(uint16_t imageRef) { return HostSession::Current().GetImage(imageRef); }
