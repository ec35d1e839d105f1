// The pictures are functions of the position in the frame, in units of the
// frame's height, so they look the same at any size; edges are smoothed over
// about one pixel.
#include "cli/demo_images.h"

#include <algorithm>
#include <cmath>

namespace {

struct Colour {
  double r, g, b;
};

Colour Mix(Colour a, Colour b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double Smooth(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

// Fills the image with shade(u, v, pixel): u across and v down in units of
// the height (v in [0, 1]), pixel the size of one pixel in those units.
template <typename Shade>
raster::Image Paint(int32_t width, int32_t height, Shade shade) {
  raster::Image image(std::max(width, 1), std::max(height, 1));
  const raster::ImageView view = image.view();
  const double pixel = 1.0 / view.height;
  for (int32_t y = 0; y < view.height; ++y) {
    for (int32_t x = 0; x < view.width; ++x) {
      const Colour c = shade((x + 0.5) * pixel, (y + 0.5) * pixel, pixel);
      uint8_t* p = view.At(x, y);
      p[0] = Byte(c.r), p[1] = Byte(c.g), p[2] = Byte(c.b), p[3] = 255;
    }
  }
  return image;
}

}  // namespace

// A warm sunset: a violet-to-gold sky, a low sun with a glow, two ranges of
// hills and a lake catching the sun's reflection.
raster::Image DemoImageA(int32_t width, int32_t height) {
  const double aspect = static_cast<double>(std::max(width, 1)) / std::max(height, 1);
  const double sunX = 0.62 * aspect, sunY = 0.50, sunR = 0.09;
  return Paint(width, height, [=](double u, double v, double pixel) {
    const double horizon = 0.66;
    Colour c = v < 0.35 ? Mix({52, 28, 96}, {196, 72, 112}, v / 0.35)
                        : Mix({196, 72, 112}, {252, 176, 84}, (v - 0.35) / (horizon - 0.35));
    const double d = std::hypot(u - sunX, v - sunY);
    c = Mix(c, {255, 214, 140}, 0.55 * std::exp(-d * d / (2 * 0.05)));
    c = Mix(c, {255, 244, 206}, 1 - Smooth(sunR - pixel, sunR + pixel, d));
    const double far = 0.55 + 0.045 * std::sin(u * 7.1 + 1.3) + 0.025 * std::sin(u * 17.3 + 0.4);
    c = Mix(c, {132, 58, 98}, Smooth(far - pixel, far + pixel, v));
    const double near = 0.62 + 0.05 * std::sin(u * 4.3 + 2.1) + 0.02 * std::sin(u * 23.0);
    c = Mix(c, {66, 24, 58}, Smooth(near - pixel, near + pixel, v));
    if (v > horizon) {
      // The lake: the sky's colours darkened, with a rippling band of sunlight.
      Colour water = Mix({168, 70, 96}, {40, 20, 58}, (v - horizon) / (1 - horizon));
      const double ripple = 0.5 + 0.5 * std::sin(v * 260.0 + std::sin(u * 40.0));
      const double band = std::exp(-std::pow((u - sunX) / (0.05 + 0.3 * (v - horizon)), 2));
      water = Mix(water, {255, 208, 128}, band * ripple * 0.8);
      c = Mix(c, water, Smooth(horizon - pixel, horizon + pixel, v));
    }
    return c;
  });
}

// A cool geometric pattern: a checkerboard of teal and indigo squares on a
// navy-to-cyan diagonal, each holding a pale disc that grows from the middle
// of the frame outwards.
raster::Image DemoImageB(int32_t width, int32_t height) {
  const double aspect = static_cast<double>(std::max(width, 1)) / std::max(height, 1);
  const double cell = 1.0 / 6;
  return Paint(width, height, [=](double u, double v, double pixel) {
    const double cx = std::floor(u / cell), cy = std::floor(v / cell);
    const bool odd = static_cast<int64_t>(cx + cy) % 2 != 0;
    const double diagonal = (u / aspect + v) / 2;
    Colour c = Mix({14, 30, 82}, {18, 150, 168}, diagonal);
    if (odd) c = Mix(c, {70, 48, 150}, 0.55);
    const double du = u - (cx + 0.5) * cell, dv = v - (cy + 0.5) * cell;
    const double fromCentre = std::hypot((cx + 0.5) * cell - aspect / 2, (cy + 0.5) * cell - 0.5);
    const double radius = cell * (0.10 + 0.22 * std::min(1.0, fromCentre / 0.7));
    const double d = std::hypot(du, dv);
    c = Mix(c, odd ? Colour{186, 232, 240} : Colour{150, 210, 255}, 1 - Smooth(radius - pixel, radius + pixel, d));
    // A thin ring around each disc.
    const double ring = std::fabs(d - radius * 1.4);
    c = Mix(c, {200, 240, 250}, 0.5 * (1 - Smooth(0.4 * pixel, 1.6 * pixel, ring)));
    return c;
  });
}
