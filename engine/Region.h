#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel {

// A 4-connected component of the detection mask. Pixels holds flat indices (y * width + x) and is absent when
// the component has more pixels than the area limit of the search. The box is MinX/MinY inclusive,
// MaxX/MaxY exclusive.
struct Region {
    std::optional<std::vector<std::int32_t>> Pixels;
    std::int32_t MinX = 0;
    std::int32_t MinY = 0;
    std::int32_t MaxX = 0;
    std::int32_t MaxY = 0;
    std::int32_t Area = 0;
};

} // namespace vantorel
