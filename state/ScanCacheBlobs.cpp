/*
 * Turns star lists and background grids into compact byte strings and back. Encoding and decoding
 * meet in two helpers that move one 32-bit value at a time and fix its byte order, so a blob
 * written on one kind of machine reads the same on another. The format has no version mark or
 * field tags, which means the encoder and decoder of a pair must list the same fields in the same
 * order. Both decoders check the stated size against the blob before they allocate or read any
 * values, and accept extra bytes at the end.
 */
#include "state/ScanCacheBlobs.h"

#include "common/Errors.h"
#include "common/Numeric.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace vantorel::ScanCacheBlobs {

namespace {

// The helpers below either keep the bytes or reverse all four, which would be wrong for a mixed
// byte order, so such a platform stops the build here.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Copies the bits through memcpy, which avoids aliasing and alignment trouble. The int 1000 is
// 0x000003E8 and is stored as E8 03 00 00.
template <typename T>
void Append(std::string& out, T value) {
    static_assert(sizeof(T) == 4);
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = ((bits & 0xFF) << 24) | ((bits & 0xFF00) << 8) | ((bits >> 8) & 0xFF00) | (bits >> 24);
    char bytes[4];
    std::memcpy(bytes, &bits, 4);
    out.append(bytes, 4);
}

template <typename T>
T Load(const unsigned char* p) {
    static_assert(sizeof(T) == 4);
    std::uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = ((bits & 0xFF) << 24) | ((bits & 0xFF00) << 8) | ((bits >> 8) & 0xFF00) | (bits >> 24);
    T value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void AppendStar(std::string& out, const Star& s) {
    for (const double v : {s.X, s.Y, s.Flux, s.SemiMajor, s.SemiMinor, s.Elongation, s.Diameter, s.Background,
                           s.WeightedEllip, s.WeightedAngle, s.PsfFwhm, s.ApertureFlux})
        Append(out, static_cast<float>(v));
    out += static_cast<char>(s.Saturated ? 1 : 0);
}

} // namespace

std::string EncodeStars(std::span<const Star> stars) {
    std::string out;
    const std::size_t count = std::min(stars.size(), MaxStars);
    out.reserve(4 + StarBytes * count);
    Append(out, static_cast<std::int32_t>(count));
    if (stars.size() <= MaxStars) {
        for (const Star& s : stars)
            AppendStar(out, s);
        return out;
    }
    // The brightest first; a stable order keeps equal fluxes in list order, and NaN fluxes count as the faintest.
    std::vector<std::size_t> order(stars.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The arguments are swapped to turn an ascending order into a descending one, which moves NaN
    // from the front to the back.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return NanFirstLess()(stars[b].Flux, stars[a].Flux); });
    for (std::size_t i = 0; i < count; ++i)
        AppendStar(out, stars[order[i]]);
    return out;
}

std::vector<Star> DecodeStars(std::span<const unsigned char> blob) {
    if (blob.size() < 4)
        throw InvalidDataException("Star blob is too short");
    const auto count = Load<std::int32_t>(blob.data());
    // The size is computed in 64 bits so that a huge count cannot wrap. Two stars need 4 + 49 * 2
    // = 102 bytes.
    if (count < 0 || 4 + StarBytes * static_cast<std::uint64_t>(count) > blob.size())
        throw InvalidDataException("Star blob is shorter than its star count");
    std::vector<Star> stars(static_cast<std::size_t>(count));
    const unsigned char* p = blob.data() + 4;
    for (Star& s : stars) {
        // This order must match the list in AppendStar.
        double* fields[] = {&s.X,          &s.Y,           &s.Flux,       &s.SemiMajor,     &s.SemiMinor,
                            &s.Elongation, &s.Diameter,    &s.Background, &s.WeightedEllip, &s.WeightedAngle,
                            &s.PsfFwhm,    &s.ApertureFlux};
        for (double* field : fields) {
            *field = Load<float>(p);
            p += 4;
        }
        s.Saturated = *p++ != 0;
    }
    return stars;
}

std::string EncodeGrid(const Grid& grid) {
    std::string out;
    out.reserve(8 + 4 * grid.Values.size());
    Append(out, grid.Rows);
    Append(out, grid.Cols);
    for (const float v : grid.Values)
        Append(out, v);
    return out;
}

Grid DecodeGrid(std::span<const unsigned char> blob) {
    if (blob.size() < 8)
        throw InvalidDataException("Background-map blob is too short");
    const auto rows = Load<std::int32_t>(blob.data());
    const auto cols = Load<std::int32_t>(blob.data() + 4);
    if (rows < 0 || cols < 0)
        throw InvalidDataException("Background-map blob has a negative size");
    const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    // Even with both sizes at 2^31 - 1, 8 + 4 * count stays just below 2^64, so the sum cannot
    // wrap and slip past this check.
    if (8 + 4 * count > blob.size())
        throw InvalidDataException("Background-map blob is shorter than its size");
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = Load<float>(blob.data() + 8 + 4 * i);
    return Grid::FromArray(std::move(values), rows, cols);
}

} // namespace vantorel::ScanCacheBlobs
