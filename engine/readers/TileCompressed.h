#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FloatArray.h"
#include "engine/readers/CompressedTable.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vantorel {

class ByteStream;

// Images stored as a binary table of Rice-compressed tiles (the FITS tiled image convention). Only integer images
// compressed with RICE_1 are read; other codecs, quantised floating-point images and uncompressed tiles are
// refused with a message that says so.
class TileCompressed {
public:
    // Reads the table geometry from a header whose ZIMAGE is T and rewrites BITPIX, NAXIS and NAXISn to the
    // image's own values (ZBITPIX, ZNAXIS, ZNAXISn); every other card stays. Refuses negative image axes.
    static CompressedTable DescribeImageFromZKeys(HeaderDictionary& header);

    // Bytes one binary-table field takes in a row, from its TFORMn value ("1PB(2880)", "8X", "2J" ...).
    static std::int64_t FieldWidth(std::string_view tform);

    // Decodes the tiles into the whole image, first axis fastest, each value stored * scale + zero. The stream
    // stands at the first byte of the table's data unit; the header is the rewritten one; axes are the image's
    // axis lengths (NAXIS1, NAXIS2, ...). `pooled` takes the image's array from FrameBuffers.
    static FloatArray ReadTileCompressed(ByteStream& stream, const HeaderDictionary& header,
                                         const CompressedTable& table, std::span<const std::int32_t> axes, double zero,
                                         double scale, bool pooled = false);

    // Decodes `count` values of one RICE_1 tile into output[0, count). Pixel widths of 1, 2 and 4 bytes.
    static void RiceDecode(std::span<const std::uint8_t> input, std::span<std::int32_t> output, std::int64_t count,
                           std::int32_t blockSize, std::int32_t bytesPerPixel);

    // Keeps a decoder value within the pixel width: 1 byte gives the low 8 bits unsigned (0..255), 2 bytes the low
    // 16 bits signed (-32768..32767), 4 bytes the value as a signed 32-bit number.
    static std::int32_t Wrap(std::uint32_t value, std::int32_t bytesPerPixel) noexcept;
    // The value that is stored; the same function as Wrap.
    static std::int32_t Narrow(std::uint32_t value, std::int32_t bytesPerPixel) noexcept {
        return Wrap(value, bytesPerPixel);
    }
};

} // namespace vantorel
