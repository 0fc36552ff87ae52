#include "engine/measure/Morphology.h"

#include "engine/FloatArray.h"
#include "engine/measure/detail/ScratchBuffer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel {

namespace {

constexpr int kRowsPerBlock = 16; // rows per parallel task

// Columns 1 to w - 1 of an eroded row from the mask's row and the one above it (none of them overlap): byte
// compares that the compiler turns into vector code, sixteen pixels at a time.
void ErodeRow(const std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::uint8_t* __restrict out,
              std::size_t w) {
    for (std::size_t x = 1; x < w; ++x)
        out[x] = static_cast<std::uint8_t>((row[x] != 0) & (row[x - 1] != 0) & (up[x] != 0) & (up[x - 1] != 0));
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
            ErodeRow(row, up, out, w);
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
