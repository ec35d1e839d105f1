// The platform's own control classes: STATIC (a label) and BUTTON (a push
// button that Space presses).
#pragma once

// Registers STATIC and BUTTON; safe to call again.
void RegisterStandardControls();
