#pragma once

#include "common/Numeric.h"
#include "engine/measure/Ghost.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Helpers shared by the two source files of Ghost (stacks and artefacts; shape measures of the core).
namespace vantorel::detail {

// Distance of a stack entry from the centre, unrounded.
inline double Distance(std::int32_t dx, std::int32_t dy) {
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// Ring of a stack entry: its distance rounded half to even.
inline std::int32_t RingOf(std::int32_t dx, std::int32_t dy) {
    return static_cast<std::int32_t>(RoundToEven(Distance(dx, dy)));
}

// Throws IndexOutOfRangeException unless the stack is the 91 x 91 one.
void RequireMainStack(const PsfStack& stack);

// Rings 0 to maxRing of a stack: entry k is the upper median of the entries whose ring is k.
std::vector<float> RingProfile(const PsfStack& stack, std::int32_t maxRing);

} // namespace vantorel::detail
