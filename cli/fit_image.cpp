#include "cli/fit_image.h"

#include "cli/media_error.h"

std::optional<FitMode> ParseFitMode(const std::string& text) {
  if (text == "cover") return FitMode::kCover;
  if (text == "contain") return FitMode::kContain;
  if (text == "stretch") return FitMode::kStretch;
  return std::nullopt;
}
raster::Image FitImage(const raster::ImageView&, int32_t, int32_t, FitMode) { throw MediaError("fitting is not built yet"); }
