/*
 * Dispatches the host's calls by selector; the record's services pointer and settings are read
 * first, so effect must lead to a readable record even for selectors that do nothing.
 */
#include "contract/host_services.h"
#include "dialog/record_settings.h"
#include "plugin/module.h"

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
