#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FitsImage.h"
#include "engine/FloatArray.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantorel {

// The header rules every reader shares, and the 2x2 binning that makes the analysis plane of a Bayer mosaic.
// Below every reader: FITS, tile-compressed FITS, XISF and RAW all come here, none calls another reader for it.
// All members are static and keep no state.
class FrameLayout {
public:
    // The analysis plane of a 2x2 binning.
    struct Binned {
        FloatArray Plane;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
    };

    // The key's value as a 32-bit integer (invariant, white space and a leading sign allowed). KeyNotFoundException
    // when the key is missing, FormatException when its value is no integer or beyond the 32-bit range.
    static std::int32_t IntKey(const HeaderDictionary& header, std::string_view key);
    // The header marks a colour-filter mosaic (BAYERPAT or COLORTYP present, whatever the value).
    static bool IsBayer(const HeaderDictionary& header);
    // A frame is analysed as the 2x2 mean of its mosaic when it has one plane (NAXIS 2, or NAXIS 3 with NAXIS3 1)
    // and the header marks a Bayer mosaic. A line (NAXIS 1) is never binned. `axisKey` is "NAXIS", or "ZNAXIS" for
    // the image keys of a tile-compressed header that has not been rewritten. Never fails: unreadable keys mean no.
    static bool BinsMosaic(const HeaderDictionary& header, std::string_view axisKey = "NAXIS");
    // 2 when the frame is analysed as the 2x2 mean of its Bayer mosaic, else 1.
    static std::int32_t AnalysisBin(const FitsImage& image);
    // Each output pixel is ((top-left + top-right) + bottom-left) + bottom-right in single precision, times 0.25;
    // an odd last column or row is dropped.
    static Binned Bin2x2(std::span<const float> plane, std::int32_t width, std::int32_t height);
    // One output row of Bin2x2 from the two mosaic rows above it (`outWidth` pixels, the same sum in the same order).
    static void BinRowPair(const float* top, const float* bottom, float* out, std::size_t outWidth) noexcept {
        for (std::size_t x = 0; x < outWidth; ++x) {
            const float sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
            out[x] = sum * 0.25f;
        }
    }
    // A new plane of `count` floats, left uninitialised. Large planes ask for transparent huge pages before their
    // first touch: a 24-MP plane then costs about 50 page faults instead of about 25,000, which matters when every
    // frame of a night gets fresh memory.
    static FloatArray NewPlane(std::size_t count);
    // Asks for transparent huge pages for the whole 2 MiB pages inside [data, data + bytes), before their first
    // touch (what NewPlane does for its plane), for other large buffers that are filled right after allocation.
    static void PreferHugePages(void* data, std::size_t bytes) noexcept;
    // Touches every page of [data, data + bytes) from the parallel workers, so that the kernel clears the fresh
    // pages on many cores before a single-threaded decoder writes them (it would otherwise clear every page inside
    // the decoding, one after the other). The bytes written are zeros; callers overwrite them.
    static void FaultInPages(void* data, std::size_t bytes);
};

} // namespace vantorel
