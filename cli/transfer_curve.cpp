/*
 * Maps a transfer name onto one of the engine's curves by exact, case-sensitive match.
 */
#include "cli/transfer_curve.h"

#include "cli/media_error.h"
#include "cli/quoting.h"

std::optional<TransferCurve> TransferCurveFromName(const std::string& name, const std::string& what) {
  // An untagged source is no error: CodeCurve then picks a default by clip or still.
  if (name.empty()) return std::nullopt;
  if (name == "iec61966-2-1" || name == "srgb") return TransferCurve::kSrgb;
  // These standards share one curve; BT.2020's 12-bit form only carries its constants to more
  // digits.
  if (name == "bt709" || name == "smpte170m" || name == "bt2020-10" || name == "bt2020-12" || name == "bt601") {
    return TransferCurve::kBt709;
  }
  if (name == "gamma22" || name == "bt470m") return TransferCurve::kGamma22;
  if (name == "gamma28" || name == "bt470bg") return TransferCurve::kGamma28;
  if (name == "linear") return TransferCurve::kLinear;
  throw MediaError(what + " has the transfer curve '" + Printable(name) +
                   "', which --light linear does not decode (it decodes sRGB, BT.709, gamma 2.2 and 2.8, and linear); "
                   "use --light code");
}
