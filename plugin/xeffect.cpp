#include "plugin/host_services.h"
#include "plugin/module.h"

extern "C" int16_t XEFFECT(int16_t selector, Handle effect) {
  const FarPtr record = ReadFar<FarPtr>(effect);
  const FarPtr services = ReadFar<FarPtr>(FarAdd(record, offsetof(EffectRecord, services)));
  const Handle settings = ReadFar<Handle>(FarAdd(record, offsetof(EffectRecord, settings)));

  int32_t horizontal = kDefaultHorizontal;
  int32_t vertical = kDefaultVertical;
  int32_t rate = kDefaultRate;
  if (settings != kNullFar) {
    const FarPtr block = ReadFar<FarPtr>(settings);
    horizontal = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, horizontal)));
    vertical = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, vertical)));
    rate = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, rate)));
  }

  switch (selector) {
    case SEL_RENDER:
      RenderFrame(effect, services, horizontal, vertical, rate);
      return 0;
    case SEL_SETUP:
      return RunSetup(effect);
    default:
      return 0;
  }
}
