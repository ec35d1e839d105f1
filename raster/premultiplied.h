// Straight and premultiplied colour: the conversions at the engine's edges,
// and the one compositing operator front ends put layers together with.
//
// Files and hosts speak straight alpha: a pixel's colour is its own,
// whatever its alpha. The engine mixes pixels (the footprint filter, the
// box-reduced levels, the edge coverage), and a mix is right only for
// premultiplied colour, each colour channel already weighed by alpha:
// mixing straight colour lets a transparent texel's colour (black, most
// often) darken its opaque neighbours into a dark fringe. So pictures are
// premultiplied on their way in and unpremultiplied on their way out, in
// that order around the engine; a front end that decodes a transfer curve
// decodes straight colour first and encodes after unpremultiplying.
//
// The convention, for 8 bits (max 255) and 16 bits (max 65535) alike,
// RGBA with alpha the last channel, in integers:
// - premultiply: p = round(c * a / max) = (c * a + max / 2) / max (never a
//   tie: max is odd);
// - unpremultiply: c = round(p * max / a) = (p * max + a / 2) / a (ties
//   up), at most max (a colour above its alpha, which no premultiplied
//   picture holds, gives max); alpha 0 gives colour 0;
// - alpha passes unchanged; at alpha max both are the identity, so an
//   opaque picture keeps every byte, and one whose alpha is max everywhere
//   (IsOpaque) need not be converted at all;
// - premultiply(unpremultiply(p)) is p for every p <= a; the other way
//   round c comes back exactly at alpha max (and 0 and max at any alpha),
//   else within max / (2a) + 1/2: premultiplied colour at alpha a holds
//   a + 1 levels, so the colour of a nearly transparent pixel is coarse, as
//   it is in every premultiplied format.
// - over (CompositeOver): out = layer + round(under * (max - layer alpha) /
//   max) per channel, alpha included: a transparent layer gives under's
//   bytes, an opaque one its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "raster/image.h"

namespace raster {

// T is the channel: uint8_t or uint16_t.
template <typename T>
constexpr uint32_t kChannelMax = std::numeric_limits<T>::max();

template <typename T>
constexpr T PremultiplyChannel(T c, T a) {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>, "8- or 16-bit channels");
  return static_cast<T>((uint32_t{c} * a + kChannelMax<T> / 2) / kChannelMax<T>);
}

template <typename T>
constexpr T UnpremultiplyChannel(T p, T a) {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>, "8- or 16-bit channels");
  if (a == 0) return 0;
  const uint32_t c = (uint32_t{p} * kChannelMax<T> + a / 2u) / a;
  return static_cast<T>(c < kChannelMax<T> ? c : kChannelMax<T>);
}

// Rows of n RGBA pixels, by the channel functions above (the 8-bit ones
// faster, to the same bytes); out may be in (or either input of
// CompositeOverRow).
void PremultiplyRow(const uint8_t* in, uint8_t* out, size_t n);
void PremultiplyRow(const uint16_t* in, uint16_t* out, size_t n);
void UnpremultiplyRow(const uint8_t* in, uint8_t* out, size_t n);
void UnpremultiplyRow(const uint16_t* in, uint16_t* out, size_t n);
// Whether every pixel's alpha is max.
bool IsOpaqueRow(const uint8_t* row, size_t n);
bool IsOpaqueRow(const uint16_t* row, size_t n);
// Premultiplied layer over premultiplied under, into out.
void CompositeOverRow(const uint8_t* layer, const uint8_t* under, uint8_t* out, size_t n);
void CompositeOverRow(const uint16_t* layer, const uint16_t* under, uint16_t* out, size_t n);

// The same over whole 8-bit images of one size (out may be the input, or
// either input of CompositeOver).
bool IsOpaque(const ConstImageView& image);
void Premultiply(const ConstImageView& straight, const ImageView& out);
void Unpremultiply(const ConstImageView& premultiplied, const ImageView& out);
void CompositeOver(const ConstImageView& layer, const ConstImageView& under, const ImageView& out);

}  // namespace raster
