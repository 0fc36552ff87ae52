#include "engine/measure/Morphology.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantorel {

namespace {

constexpr int kRowsPerBlock = 16; // rows per parallel task

} // namespace

void Morphology::OpenInPlace(std::span<std::uint8_t> mask, int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> eroded(mask.size(), 0);

    // Erosion: (x, y) stays set when the 2x2 block ending at it is fully set; row 0 and column 0 clear.
    tbb::parallel_for(tbb::blocked_range<int>(1, height > 1 ? height : 1, kRowsPerBlock),
                      [&](const tbb::blocked_range<int>& rows) {
                          for (int y = rows.begin(); y < rows.end(); ++y) {
                              const std::uint8_t* up = mask.data() + (y - 1) * w;
                              const std::uint8_t* row = mask.data() + y * w;
                              std::uint8_t* out = eroded.data() + y * w;
                              // The smallest of the four bytes is set exactly when all four are; a minimum vectorises
                              // where a chain of tests does not.
                              for (std::size_t x = 1; x < w; ++x)
                                  out[x] = std::min(std::min(row[x], row[x - 1]), std::min(up[x], up[x - 1]));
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
