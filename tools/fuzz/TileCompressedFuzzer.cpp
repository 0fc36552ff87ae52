// Tile-compressed FITS. An input that starts like a FITS file goes through the FITS reader as a whole file. Any
// other input describes an image in its first bytes (sizes, tiles, pixel width, block size, descriptor form) and
// gives the table and heap in the rest, so the tile walk and the RICE_1 decoder meet hostile descriptors and streams
// behind a valid header.

#include "FuzzInput.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FitsReader.h"
#include "engine/readers/TileCompressed.h"

#include <cstring>
#include <span>
#include <vector>

using namespace vantorel;

namespace {

// Writes the input to a path chosen on the first call and kept by the static, then sends the same
// bytes through three entry points. PeekPixelCount runs outside fuzz::Expecting, so an exception
// it let out would leave this function.
void FromFile(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::InputPath(".fits.fz");
    fuzz::WriteInput(path, data, size);
    (void)FitsReader::PeekPixelCount(path);
    fuzz::Expecting([&] { (void)FitsReader::ReadHeaderOnly(path); });
    fuzz::Expecting([&] { (void)FitsReader::Read(path); });
}

void FromTable(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t ParameterBytes = 9;
    if (size < ParameterBytes)
        return;
    // The modulo makes any byte usable: sides run from 1 to 64 and tiles from 1 to 70, so a tile
    // can be larger than the image.
    const std::int32_t width = 1 + data[0] % 64;
    const std::int32_t height = 1 + data[1] % 64;
    const std::int32_t tileWidth = 1 + data[2] % 70;
    const std::int32_t tileHeight = 1 + data[3] % 70;
    static constexpr int bitpixes[] = {8, 16, 32, 16};
    const int bitpix = bitpixes[data[4] % 4];
    static constexpr int blocks[] = {32, 16, 1, 7, 1000};
    const int blockSize = blocks[data[5] % 5];
    const bool wide = (data[6] & 1) != 0;
    const bool threeAxes = (data[6] & 2) != 0;
    const std::int32_t gap = data[7] % 32;
    const std::int32_t planes = threeAxes ? 1 + data[8] % 3 : 1;

    // Rounds up so that a partial tile at the edge counts: width 64 with tiles of 30 gives (64 +
    // 29) / 30 = 3. Planes multiply the rows because ZTILE3 is 1, which gives each plane its own
    // tiles.
    const std::int32_t tilesAcross = (width + tileWidth - 1) / tileWidth;
    const std::int32_t tilesDown = (height + tileHeight - 1) / tileHeight;
    const std::int32_t rows = tilesAcross * tilesDown * planes;
    const std::int32_t rowBytes = wide ? 16 : 8;
    const std::int64_t tableBytes = static_cast<std::int64_t>(rows) * rowBytes;
    const std::int64_t rest = static_cast<std::int64_t>(size - ParameterBytes);
    // An input shorter than the table gives an empty heap, while NAXIS2 still states the full row
    // count.
    const std::int64_t heapSize = rest > tableBytes ? rest - tableBytes : 0;

    HeaderDictionary header;
    header.Set("NAXIS1", std::to_string(rowBytes));
    header.Set("NAXIS2", std::to_string(rows));
    header.Set("PCOUNT", std::to_string(heapSize));
    header.Set("TFIELDS", "1");
    header.Set("TTYPE1", "COMPRESSED_DATA");
    header.Set("TFORM1", wide ? "1QB(999)" : "1PB(999)");
    header.Set("ZIMAGE", "T");
    header.Set("ZCMPTYPE", "RICE_1");
    header.Set("ZBITPIX", std::to_string(bitpix));
    header.Set("ZNAXIS", threeAxes ? "3" : "2");
    header.Set("ZNAXIS1", std::to_string(width));
    header.Set("ZNAXIS2", std::to_string(height));
    header.Set("ZTILE1", std::to_string(tileWidth));
    header.Set("ZTILE2", std::to_string(tileHeight));
    if (threeAxes) {
        header.Set("ZNAXIS3", std::to_string(planes));
        header.Set("ZTILE3", "1");
    }
    header.Set("ZNAME1", "BLOCKSIZE");
    header.Set("ZVAL1", std::to_string(blockSize));
    // THEAP is the heap's offset from the start of the table: 80 table bytes and a gap of 10 give
    // 90. PCOUNT includes the gap.
    if (gap > 0 && heapSize > gap)
        header.Set("THEAP", std::to_string(tableBytes + gap));

    fuzz::Expecting([&] {
        const CompressedTable table = TileCompressed::DescribeImageFromZKeys(header);
        std::vector<std::int32_t> axes{width, height};
        if (threeAxes)
            axes.push_back(planes);
        MemoryStream stream(std::span<const std::uint8_t>(data + ParameterBytes, size - ParameterBytes));
        const FloatArray image = TileCompressed::ReadTileCompressed(stream, header, table, axes, 32768.0, 1.0);
        // The cast comes first, so the product is computed in std::size_t. A wrong size aborts
        // instead of throwing, so no exception handler can absorb it.
        if (image.size() != static_cast<std::size_t>(width) * height * planes)
            std::abort();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The length test keeps memcmp from reading past a short input.
    if (size >= 6 && std::memcmp(data, "SIMPLE", 6) == 0)
        FromFile(data, size);
    else
        FromTable(data, size);
    return 0;
}
