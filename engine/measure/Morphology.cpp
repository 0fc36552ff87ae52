#include "engine/measure/Morphology.h"

#include "engine/FloatArray.h"
#include "engine/measure/detail/ScratchBuffer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vantorel {

namespace {

constexpr int kRowsPerBlock = 16; // rows per parallel task

std::uint64_t Load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// 0x80 in every byte of v that is not zero, 0 in the others (no carry crosses a byte: 0x7F + 0x7F < 0x100).
std::uint64_t NonZeroBytes(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    return (v | ((v & kLow7) + kLow7)) & kHigh;
}

} // namespace

void Morphology::OpenInPlace(std::span<std::uint8_t> mask, int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    const auto w = static_cast<std::size_t>(width);
    // Every byte of the eroded mask is written below, so it needs no clearing first; the buffer is reused from
    // frame to frame.
    struct ErodedTag;
    detail::ScratchBuffer<ErodedTag> erodedBuffer(w * static_cast<std::size_t>(height));
    auto& eroded = erodedBuffer.Get();

    // Erosion: (x, y) stays set when the 2x2 block ending at it is fully set; row 0 and column 0 clear.
    tbb::parallel_for(tbb::blocked_range<int>(0, height, kRowsPerBlock), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y < rows.end(); ++y) {
            std::uint8_t* out = eroded.data() + y * w;
            if (y == 0) {
                std::fill(out, out + w, std::uint8_t{0});
                continue;
            }
            const std::uint8_t* up = mask.data() + (y - 1) * w;
            const std::uint8_t* row = mask.data() + y * w;
            out[0] = 0;
            // Eight pixels at a time in a 64-bit word, then the rest one by one.
            std::size_t x = 1;
            for (; x + 8 <= w; x += 8) {
                const std::uint64_t kept = NonZeroBytes(Load8(row + x)) & NonZeroBytes(Load8(row + x - 1)) &
                                           NonZeroBytes(Load8(up + x)) & NonZeroBytes(Load8(up + x - 1));
                const std::uint64_t bytes = kept >> 7; // 1 in each kept byte
                std::memcpy(out + x, &bytes, sizeof bytes);
            }
            for (; x < w; ++x)
                out[x] = static_cast<std::uint8_t>((row[x] != 0) & (row[x - 1] != 0) & (up[x] != 0) & (up[x - 1] != 0));
        }
    });

    // Dilation: (x, y) is set when any 2x2 block starting at it was kept by the erosion.
    tbb::parallel_for(tbb::blocked_range<int>(0, height, kRowsPerBlock), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y < rows.end(); ++y) {
            const std::uint8_t* row = eroded.data() + y * w;
            const std::uint8_t* down = y + 1 < height ? eroded.data() + (y + 1) * w : nullptr;
            std::uint8_t* out = mask.data() + y * w;
            // Any set byte of the 2x2 block starting here sets the pixel; the last column has no right neighbour,
            // the last row no lower one.
            const std::size_t inner = w - 1;
            if (down) {
                for (std::size_t x = 0; x < inner; ++x)
                    out[x] = static_cast<std::uint8_t>(row[x] | row[x + 1] | down[x] | down[x + 1]);
                out[inner] = static_cast<std::uint8_t>(row[inner] | down[inner]);
            } else {
                for (std::size_t x = 0; x < inner; ++x)
                    out[x] = static_cast<std::uint8_t>(row[x] | row[x + 1]);
                out[inner] = row[inner];
            }
        }
    });
}

} // namespace vantorel
