#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FitsImage.h"
#include "engine/FloatArray.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/CompressedTable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Reads FITS frames: plain images, one, two or three planes, a Bayer mosaic binned 2x2, and images stored as
// tile-compressed tables (decoded by TileCompressed). Other kinds of frame file are FrameFile's to hand out. Three
// levels: the analysis pixel count only, the header and analysis size without pixels, and the full frame with its
// analysis plane. All members are static, keep no state between calls and may run on several workers at once (they
// share only the FrameBuffers pool).
//
// Failures: InvalidDataException "Truncated FITS header" / "Truncated FITS data" / a negative axis length;
// NotSupportedException "Frame too large" / "BITPIX <n>"; KeyNotFoundException for a missing BITPIX, NAXIS or
// NAXISn; FormatException for such a key that is no 32-bit integer; IndexOutOfRangeException for an image without
// axes; IOException when the file cannot be opened or read.
class FitsReader {
public:
    // A header and the offset at which its data begin (the block after the one holding END).
    struct HeaderRead {
        HeaderDictionary Header;
        std::int64_t DataStart = 0;
    };

    // A file whose image header has been read, kept open for its pixels: the header (a tile-compressed image's
    // BITPIX, NAXIS and NAXISn already rewritten to the image's values), where its data begin and the tile table.
    struct OpenedFile {
        std::unique_ptr<FileStream> Stream;
        std::shared_ptr<HeaderDictionary> Header;
        std::int64_t DataStart = 0;
        std::optional<CompressedTable> Table;
    };

    // Opens the file and reads its image header, nothing more.
    static OpenedFile Open(const std::string& path);
    // What ReadHeaderOnly gives, from an opened file.
    static FitsImage HeaderOnly(const OpenedFile& file);
    // What Read gives, from an opened file: its pixels, sharing the header read by Open.
    static FitsImage ReadFrame(OpenedFile& file, bool pooled = false);

    // The full frame. `pooled` takes the pixel memory of a one-plane frame from FrameBuffers and sets
    // FitsImage::Release to give it back.
    static FitsImage Read(const std::string& path, bool pooled = false);
    // Header, analysis width and height; no pixels, no mosaic, no colour planes, MosaicWidth 0.
    static FitsImage ReadHeaderOnly(const std::string& path);
    // Pixel count of the analysis plane, or 0 when it cannot tell (never fails for a FITS file).
    static std::int64_t PeekPixelCount(const std::string& path);

    // Reads one header from the stream's position.
    static HeaderRead ReadHeader(ByteStream& stream);
    // The primary header; when it has NAXIS "0" and EXTEND "T", the first extension's header merged over it (the
    // extension's values win, the primary's other keys stay) and the extension's data start.
    static HeaderRead ReadImageHeader(ByteStream& stream);
    // A card's value text without quotes, comment and surrounding white space.
    static std::string CleanValue(std::string_view text);
    // `count` big-endian samples of the given BITPIX from the stream's position, as raw x scale + zero (computed in
    // double, stored as float). Checks that the data are in the stream before allocating.
    static FloatArray ReadPixels(ByteStream& stream, std::int32_t bitpix, std::int64_t count, double zero, double scale,
                                 bool pooled);
};

} // namespace vantorel
