#pragma once

#include <cstdint>
#include <limits>

namespace vantorel {

// Largest sample count of a frame in any format: the engine's pixel arrays are indexed with 32-bit counts.
inline constexpr std::int64_t MaxFrameSamples = std::numeric_limits<std::int32_t>::max();

// Largest table, heap, image or data block (in bytes or samples) a compressed-format reader accepts.
#ifdef VANTOREL_FUZZING
// The fuzz build runs the readers under a memory limit: a hostile header may ask for a frame up to this limit.
inline constexpr std::int64_t MaxReadBytes = std::int64_t{1} << 26;
#else
inline constexpr std::int64_t MaxReadBytes = MaxFrameSamples;
#endif

} // namespace vantorel
