#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FitsImage.h"
#include "engine/FloatArray.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class ByteStream;

// The single entry for loading a frame file. Reads plain FITS itself and hands XISF, camera RAW and
// tile-compressed FITS to their readers. Three levels: the analysis pixel count only, the header and analysis size
// without pixels, and the full frame with its analysis plane. All members are static, keep no state between calls
// and may run on several workers at once (they share only the FrameBuffers pool).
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
