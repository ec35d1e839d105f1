// The three values a record carries: its settings block, or the defaults
// when it has none. The dialog shows them and XEFFECT renders with them, so
// they are read here, below both.
#pragma once

#include "contract/records.h"

EffectSettings RecordSettings(FarPtr record);
