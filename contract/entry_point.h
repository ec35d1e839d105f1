// The module's one entry point as its hosts call it: XEFFECT, exported by
// name, takes a request code and the Handle of an EffectRecord.
#pragma once

#include <cstdint>

#include "contract/records.h"

// Request codes of XEFFECT. Any other code does nothing and answers 0.
constexpr int16_t SEL_RENDER = 0;  // draws one frame; answers 0
constexpr int16_t SEL_SETUP = 1;   // runs the settings dialog; answers its end code

using XEffectProc = int16_t(int16_t selector, Handle effect);
