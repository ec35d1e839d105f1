#include "plugin/host_services.h"
#include "plugin/module.h"

EffectSettings RecordSettings(FarPtr record) {
  const Handle settings = ReadFar<Handle>(FarAdd(record, offsetof(EffectRecord, settings)));
  EffectSettings values{kDefaultHorizontal, kDefaultVertical, kDefaultRate};
  if (settings != kNullFar) {
    const FarPtr block = ReadFar<FarPtr>(settings);
    values.horizontal = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, horizontal)));
    values.vertical = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, vertical)));
    values.rate = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, rate)));
  }
  return values;
}

extern "C" int16_t XEFFECT(int16_t selector, Handle effect) {
  const FarPtr record = ReadFar<FarPtr>(effect);
  const FarPtr services = ReadFar<FarPtr>(FarAdd(record, offsetof(EffectRecord, services)));
  const EffectSettings settings = RecordSettings(record);

  switch (selector) {
    case SEL_RENDER:
      RenderFrame(effect, services, settings.horizontal, settings.vertical, settings.rate);
      return 0;
    case SEL_SETUP:
      return RunSetup(effect);
    default:
      return 0;
  }
}
