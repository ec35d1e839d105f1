// The module's entry points and its state in the shared data segment.
#pragma once

#include <cstdint>

#include "plugin/records.h"

// Request codes of XEFFECT.
constexpr int16_t SEL_RENDER = 0;
constexpr int16_t SEL_SETUP = 1;

extern "C" {
int16_t InitModule(HINSTANCE instance, Selector dataSegment, uint16_t heapSize, FarPtr commandLine);
int16_t WEP(int16_t exitType);
int16_t XEFFECT(int16_t selector, Handle effect);
}

// Set once at initialisation; the host loads the dialog template from it.
extern HINSTANCE g_hInstance;
// The effect record Handle of the open settings dialog.
extern FarPtr g_dialogParam;

// The record's settings block, or the defaults when it has none.
EffectSettings RecordSettings(FarPtr record);

void RenderFrame(Handle effect, FarPtr services, int32_t horizontal, int32_t vertical, int32_t rate);
int16_t RunSetup(Handle effect);
