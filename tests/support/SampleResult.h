#pragma once

// The tests' one sample result of a measured light frame.

#include "engine/FrameResult.h"

#include <string>

namespace vantorel::testing {

// A light frame of `target` through the L filter, 300 s, taken 2024-10-05 22:00, measured with 40 stars.
inline FrameResult SampleLight(const std::string& path, const std::string& target = "M31") {
    FrameResult result;
    result.Path = path;
    result.ImageType = "LIGHT";
    result.Object = target;
    result.Filter = "L";
    result.ExpTime = "300";
    result.DateObs = "2024-10-05T22:00:00";
    result.Measured = true;
    result.NStars = 40;
    return result;
}

} // namespace vantorel::testing
