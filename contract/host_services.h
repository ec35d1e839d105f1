// The host services the module imports. The first five come from the host's
// service library, module TESSARIX, imported by ordinal; the draw callback
// is a proc value in the HostServiceRecord. The host library implements
// them; the module only calls them.
#pragma once

#include <cstdint>

#include "contract/records.h"

// Ordinals in the host library TESSARIX.
enum HostOrdinal : uint16_t {
  ORD_HOST_COPY_IMAGE = 1,
  ORD_HOST_GET_APP_GLOBALS = 31,
  ORD_HOST_DIALOG_BOX = 64,
  ORD_HOST_NEW_HANDLE = 156,
  ORD_HOST_GET_IMAGE = 187,
};

// TESSARIX.1: copies the source rectangle of one image into the destination
// rectangle of another. The images are ImageRecord addresses (image Handles
// dereferenced once); the rectangles are far RECTs. zero is always 0.
int16_t HostCopyImage(FarPtr sourceImage, FarPtr destinationImage, FarPtr sourceRect, FarPtr destinationRect,
                      uint32_t zero);

// TESSARIX.31: the host's HostAppGlobals.
FarPtr HostGetAppGlobals();

// TESSARIX.64: runs a dialog modally from the template with the given id in
// the module of instance, and returns the code passed to EndDialog.
int16_t HostDialogBox(uint16_t templateId, HWND owner, ProcValue dialogProc, FarPtr param, HINSTANCE instance);

// TESSARIX.156: a Handle to a new block of at least size bytes, or null.
Handle HostNewHandle(uint32_t size);

// TESSARIX.187: the Handle of the image with this reference number.
Handle HostGetImage(uint16_t imageRef);

// The draw callback, byte 58 of the HostServiceRecord: draws the source
// rectangle of image source onto the quad in image destination, the
// rectangle's top-left, top-right, bottom-right and bottom-left corners
// going to the quad's points 0 to 3. The images are Handles, not
// dereferenced; the result is ignored.
using MapRectToQuadProc = int16_t(Handle source, Handle destination, FarPtr sourceRect, FarPtr quad);
