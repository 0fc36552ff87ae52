#pragma once

#include "engine/FitsImage.h"

#include <cstdint>
#include <string>

namespace vantorel::detail {

// What the description and the worker plan need from the frame readers, in one place.

// 2 when the analysis plane is the 2x2 mean of a Bayer mosaic, else 1.
int AnalysisBinOf(const FitsImage& image);
// Pixels of the file's analysis plane from its header, or 0 when that cannot be told.
std::int64_t PeekPixelCountOf(const std::string& path);
// AnalysisBinOf the file's header-only image; fails like reading that header.
int HeaderAnalysisBinOf(const std::string& path);

} // namespace vantorel::detail
