/*
 * Decides from header keys whether a frame is binned, does the binning, and prepares the memory
 * for large planes. AnalysisBin rests on BinsMosaic, which rests on IsBayer, so the three agree on
 * what a mosaic is. Bin2x2 gets its output from NewPlane, which gives the huge-page advice before
 * any sample is written, and then fills it in parallel.
 */
#include "engine/readers/FrameLayout.h"

#include "common/Errors.h"
#include "common/Numeric.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/mman.h>

namespace vantorel {

std::int32_t FrameLayout::IntKey(const HeaderDictionary& header, std::string_view key) {
    const std::string* value = header.Find(key);
    if (!value)
        throw KeyNotFoundException("FITS header key " + std::string(key) + " is missing");
    if (auto parsed = ParseInt32(*value))
        return *parsed;
    // The value has already failed as a 32-bit integer; the wider parse only picks the message.
    // "3000000000" is reported as out of range, "abc" as no integer.
    if (ParseInt64(*value))
        throw FormatException("FITS header key " + std::string(key) + " is beyond the 32-bit range: '" + *value + "'");
    throw FormatException("FITS header key " + std::string(key) + " is not an integer: '" + *value + "'");
}

bool FrameLayout::IsBayer(const HeaderDictionary& header) {
    return header.Contains("BAYERPAT") || header.Contains("COLORTYP");
}

bool FrameLayout::BinsMosaic(const HeaderDictionary& header, std::string_view axisKey) {
    if (!IsBayer(header))
        return false;
    const std::string key(axisKey);
    const std::string* naxisText = header.Find(key);
    const auto naxis = naxisText ? ParseInt32(*naxisText) : std::nullopt;
    // An absent or unreadable axis count is an empty optional, which equals neither 2 nor 3, so it
    // ends in false without a test of its own.
    if (naxis == 2)
        return true;
    if (naxis != 3)
        return false;
    // The plane count's key is built from the axis key: "NAXIS" gives "NAXIS3" and "ZNAXIS" gives
    // "ZNAXIS3".
    const std::string* planesText = header.Find(key + "3");
    return planesText && ParseInt32(*planesText) == 1;
}

std::int32_t FrameLayout::AnalysisBin(const FitsImage& image) {
    return image.Header && BinsMosaic(*image.Header) ? 2 : 1;
}

FrameLayout::Binned FrameLayout::Bin2x2(std::span<const float> plane, std::int32_t width, std::int32_t height) {
    // Negative sizes are refused before the casts, which would turn them into huge unsigned
    // values. A plane longer than width x height is accepted and its tail ignored.
    if (width < 0 || height < 0 || plane.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw IndexOutOfRangeException("Plane smaller than its width and height");
    Binned binned;
    // A 5 x 3 plane holding 0 to 14 row by row becomes 2 x 1: (0 + 1 + 5 + 6) / 4 = 3 and (2 + 3 +
    // 7 + 8) / 4 = 5. Column 4 and row 2 are not used.
    binned.Width = width / 2;
    binned.Height = height / 2;
    const auto outWidth = static_cast<std::size_t>(binned.Width);
    const auto inWidth = static_cast<std::size_t>(width);
    binned.Plane = NewPlane(outWidth * static_cast<std::size_t>(binned.Height));
    float* out = binned.Plane.data();
    // Each output row is written by one worker from its own two input rows, so the workers need no
    // locking.
    tbb::parallel_for(tbb::blocked_range<std::int32_t>(0, binned.Height, 16),
                      [&](const tbb::blocked_range<std::int32_t>& rows) {
                          for (std::int32_t y = rows.begin(); y != rows.end(); ++y) {
                              const float* top = plane.data() + static_cast<std::size_t>(2 * y) * inWidth;
                              BinRowPair(top, top + inWidth, out + static_cast<std::size_t>(y) * outWidth, outWidth);
                          }
                      });
    return binned;
}

FloatArray FrameLayout::NewPlane(std::size_t count) {
    FloatArray plane;
    plane.resize(count);
    PreferHugePages(plane.data(), count * sizeof(float));
    return plane;
}

void FrameLayout::PreferHugePages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down to 2 MiB. For 6 MiB at address 3 MiB the range is 4
    // to 8 MiB, two whole huge pages; a buffer without a whole one gives end <= begin and no call.
    const std::uintptr_t begin = (address + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (address + bytes) & ~(HugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void FrameLayout::FaultInPages(void* data, std::size_t bytes) {
    constexpr std::size_t Page = 4096;
    constexpr std::size_t Chunk = std::size_t{2} << 20;
    // Nothing here reads the zeros back, so volatile keeps the compiler from dropping the writes.
    // They overwrite one byte in every 4096, so this must run before the buffer holds data.
    auto* bytesAt = static_cast<volatile std::uint8_t*>(data);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (bytes + Chunk - 1) / Chunk, 1),
                      [&](const tbb::blocked_range<std::size_t>& chunks) {
                          // The chunk count is rounded up, so the last chunk may be partial: 5 MiB
                          // makes three chunks, and the third stops at 5 MiB instead of 6.
                          const std::size_t end = std::min(bytes, chunks.end() * Chunk);
                          for (std::size_t at = chunks.begin() * Chunk; at < end; at += Page)
                              bytesAt[at] = 0;
                      });
}

} // namespace vantorel
