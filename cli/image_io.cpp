#include "cli/image_io.h"

bool IsStillImageFile(const std::string&) { return false; }
raster::Image ReadImageFile(const std::string& path) { throw MediaError("'" + path + "': still images are not built yet"); }
void WritePngFile(const std::string& path, const raster::ImageView&) { throw MediaError("'" + path + "': PNG writing is not built yet"); }
