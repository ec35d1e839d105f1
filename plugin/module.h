// The module's entry points and its state in the shared data segment.
#pragma once

#include <cstdint>

#include "contract/entry_point.h"
#include "contract/records.h"

extern "C" {
int16_t InitModule(HINSTANCE instance, Selector dataSegment, uint16_t heapSize, FarPtr commandLine);
int16_t WEP(int16_t exitType);
int16_t XEFFECT(int16_t selector, Handle effect);
}

// Set once at initialisation; the host loads the dialog template from it.
extern HINSTANCE g_hInstance;

void RenderFrame(Handle effect, FarPtr services, int32_t horizontal, int32_t vertical, int32_t rate);
int16_t RunSetup(Handle effect);
