#include "cli/contact_sheet.h"

raster::Image BuildContactSheet(const std::vector<SheetFrame>&, int32_t, int32_t) { return raster::Image(); }
