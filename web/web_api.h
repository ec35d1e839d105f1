// The browser host's entry points: plain C functions over the host's own
// services, exported from the WebAssembly build and called by tarvo.mjs.
//
// Plain functions rather than generated bindings: the same functions build
// natively and are tested there, the JavaScript around them needs no
// binding runtime, and every C++ exception is caught here and its message
// kept for tarvo_error(), so nothing but numbers and byte offsets crosses
// the boundary.
//
// Each function answers 0 on success and 1 on an error, whose message
// (what tarvo's command line would say, with the option named as the
// JavaScript property) tarvo_error() then gives. Functions with a text
// result (JSON) leave it for tarvo_result(), valid until the next call.
//
// Numbers come as doubles, JavaScript's own numbers, so a value that is not
// a whole number or lies outside its range is refused with its text rather
// than wrapped on the way in.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Loads the module (a file, or in the WebAssembly build the module linked
// into it, by its file name). Again with the same name: nothing to do.
int tarvo_open(const char* module);
const char* tarvo_error();
const char* tarvo_result();

// The module's information block and resources, as tarvo info shows them,
// in JSON.
int tarvo_info();

// One frame of the transition from a to b into out (each width x height x
// 4 bytes, RGBA), through the frame host tarvo still uses. block: a
// settings block of blockSize bytes (6), or null; given: which of columns
// (1), rows (2) and rate (4) replace the block's values (or the defaults);
// with neither the record carries no settings. quality: 0 smooth, 1
// nearest. alpha: 0 copy (B's tiles replace A's pixels, alpha included),
// 1 over (composited over A). The pictures and the frame are in straight
// alpha, as PNG and canvases hold them.
int tarvo_render(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, uint8_t* out, size_t outSize,
                 double width, double height, double part, double total, const uint8_t* block, size_t blockSize,
                 int given, double columns, double rows, double rate, int quality, int alpha, double flags);

// The copy and draw calls of one render request, as tarvo trace makes and
// prints them: the result is its lines.
int tarvo_trace(double width, double height, double part, double total, const uint8_t* block, size_t blockSize,
                int given, double columns, double rows, double rate, double flags);

// A built-in picture of the demo (0: A, 1: B) at width x height into out.
int tarvo_demo_picture(int which, double width, double height, uint8_t* out, size_t outSize);

// source (sourceWidth x sourceHeight RGBA) fitted into out (width x height)
// as tarvo still fits its inputs: mode 0 cover, 1 contain, 2 stretch; pad
// is contain's colour as 0xRRGGBBAA.
int tarvo_fit(const uint8_t* source, size_t sourceSize, double sourceWidth, double sourceHeight, uint8_t* out,
              size_t outSize, double width, double height, int mode, uint32_t pad);

// The settings dialog: opened on a record with the block (blockSize 6) or
// none, then one input at a time (kind as DialogStep::Kind: 0 character,
// 1 key, 2 press, 3 close, 4 focus, 5 select). Each leaves the dialog's
// state for tarvo_result() (see web/dialog_session.h).
int tarvo_dialog_open(const uint8_t* block, size_t blockSize);
int tarvo_dialog_send(int kind, int code, int shift, int start, int end);
int tarvo_dialog_state();

}  // extern "C"
