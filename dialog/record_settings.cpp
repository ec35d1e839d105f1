/*
 * Reads an effect record's tile counts and spin rate from far memory, keeping the defaults when
 * its settings Handle is null.
 */
#include "dialog/record_settings.h"

#include "contract/setting_ranges.h"

EffectSettings RecordSettings(FarPtr record) {
  const Handle settings = ReadFar<Handle>(FarAdd(record, offsetof(EffectRecord, settings)));
  EffectSettings values = kDefaultSettings;
  if (settings != kNullFar) {
    // A Handle leads to a master pointer, so this extra read finds the block.
    const FarPtr block = ReadFar<FarPtr>(settings);
    values.horizontal = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, horizontal)));
    values.vertical = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, vertical)));
    values.rate = ReadFar<int16_t>(FarAdd(block, offsetof(EffectSettings, rate)));
  }
  return values;
}
