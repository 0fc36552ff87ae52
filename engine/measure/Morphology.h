#pragma once

#include <cstdint>
#include <span>

namespace vantorel {

// Binary morphology on detection masks: one byte per pixel (0 clear, anything else set), row-major. A set pixel
// of the result may hold any non-zero byte.
class Morphology {
public:
    // A 2x2 opening: erosion then dilation with a 2x2 block. Keeps exactly the set pixels that belong to at
    // least one fully set 2x2 block, so single pixels and one-pixel-wide lines vanish. Parallel over rows.
    static void OpenInPlace(std::span<std::uint8_t> mask, int width, int height);
};

} // namespace vantorel
