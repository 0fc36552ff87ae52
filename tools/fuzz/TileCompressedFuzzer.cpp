// Tile-compressed FITS through the FITS reader, and the RICE_1 decoder on the raw input bytes.

#include "FuzzInput.h"
#include "engine/readers/FitsReader.h"
#include "engine/readers/TileCompressed.h"

#include <span>
#include <vector>

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::InputPath(".fits.fz");
    fuzz::WriteInput(path, data, size);
    (void)FitsReader::PeekPixelCount(path);
    fuzz::Expecting([&] { (void)FitsReader::ReadHeaderOnly(path); });
    fuzz::Expecting([&] { (void)FitsReader::Read(path); });

    // The decoder alone: pixel width and block size from the first byte, the rest is one tile's stream.
    if (size >= 1) {
        static constexpr std::int32_t widths[] = {1, 2, 4};
        static constexpr std::int32_t blocks[] = {16, 32, 1, 7};
        const std::int32_t bytesPerPixel = widths[data[0] % 3];
        const std::int32_t blockSize = blocks[(data[0] >> 2) % 4];
        const std::int64_t count = static_cast<std::int64_t>(size) * 4;
        std::vector<std::int32_t> output(static_cast<std::size_t>(count));
        fuzz::Expecting([&] {
            TileCompressed::RiceDecode(std::span<const std::uint8_t>(data + 1, size - 1), output, count, blockSize,
                                       bytesPerPixel);
        });
    }
    return 0;
}
