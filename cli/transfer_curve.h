// Transfer curves by the names FFmpeg gives them; the curves themselves
// and the conversions to and from linear light are the engine's
// (raster/transfer_curve.h).
#pragma once

#include <optional>
#include <string>

#include "raster/transfer_curve.h"

using raster::DecodeCurve;
using raster::DecodeToLinear;
using raster::EncodeCurve;
using raster::EncodeFromLinear;
using raster::TransferCurve;
using raster::TransferCurveName;
using raster::TransferTables;

// The curve ffprobe's color_transfer names ("bt709", "iec61966-2-1",
// "smpte170m", "bt2020-10", "gamma22", "linear", ...); std::nullopt for an
// empty name. Throws MediaError naming `what` for a curve not decoded here
// (HDR's smpte2084 and arib-std-b67, log curves).
std::optional<TransferCurve> TransferCurveFromName(const std::string& name, const std::string& what);
