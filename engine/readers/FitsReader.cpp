#include "engine/readers/FitsReader.h"
#include "engine/readers/ReaderLimits.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FrameBuffers.h"
#include "engine/readers/FrameLayout.h"
#include "engine/readers/TileCompressed.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace vantorel {

namespace {

constexpr std::size_t BlockBytes = 2880;     // FITS logical record
constexpr std::size_t CardBytes = 80;        // one header card
constexpr std::size_t ChunkBytes = 1u << 20; // pixel data are read and converted 1 MiB at a time
constexpr std::size_t PlaneGrain = 1u << 15; // samples per parallel task of the plane loops

// Rec. 709 luma weights for the luminance of a three-plane frame.
constexpr double LumaRed = 0.2126;
constexpr double LumaGreen = 0.7152;
constexpr double LumaBlue = 0.0722;

// ---------------------------------------------------------------------------------------------------------------
// Tile-compressed images are recognised by their header and decoded by the tile reader.
// ---------------------------------------------------------------------------------------------------------------

// The image is stored as a binary table of compressed tiles.
bool IsTileCompressed(const HeaderDictionary& header) {
    const std::string* value = header.Find("ZIMAGE");
    return value && *value == "T";
}

// Reads the table geometry and rewrites BITPIX, NAXIS and the NAXISn keys to the image's values.
CompressedTable DescribeTileCompressed(HeaderDictionary& header) {
    return TileCompressed::DescribeImageFromZKeys(header);
}

// Decodes the tiles; the stream is at the table's data.
FloatArray ReadTileCompressedPixels(ByteStream& stream, const HeaderDictionary& header, const CompressedTable& table,
                                    const std::vector<std::int32_t>& axes, double zero, double scale, bool pooled) {
    return TileCompressed::ReadTileCompressed(stream, header, table, axes, zero, scale, pooled);
}

// ---------------------------------------------------------------------------------------------------------------
// Header rules of Read, ReadHeaderOnly and PeekPixelCount.
// ---------------------------------------------------------------------------------------------------------------

// An axis length, refused when negative: the data size computed from it would be meaningless.
std::int32_t AxisLength(const HeaderDictionary& header, const std::string& key) {
    const std::int32_t length = FrameLayout::IntKey(header, key);
    if (length < 0)
        throw InvalidDataException("Negative FITS axis length " + key + " = " + std::to_string(length));
    return length;
}

std::string NaxisKey(int axis) {
    return "NAXIS" + std::to_string(axis);
}

// ---------------------------------------------------------------------------------------------------------------
// Sample conversion: one loop per sample type, chosen once per read through a table keyed by BITPIX.
// ---------------------------------------------------------------------------------------------------------------

template <typename Raw>
Raw LoadBigEndian(const std::byte* source) noexcept {
    if constexpr (sizeof(Raw) == 1) {
        return static_cast<Raw>(*source);
    } else {
        using Bits = std::conditional_t<sizeof(Raw) == 2, std::uint16_t,
                                        std::conditional_t<sizeof(Raw) == 4, std::uint32_t, std::uint64_t>>;
        Bits bits;
        std::memcpy(&bits, source, sizeof bits);
        if constexpr (std::endian::native == std::endian::little) {
            if constexpr (sizeof(Raw) == 2)
                bits = __builtin_bswap16(bits);
            else if constexpr (sizeof(Raw) == 4)
                bits = __builtin_bswap32(bits);
            else
                bits = __builtin_bswap64(bits);
        }
        return std::bit_cast<Raw>(bits);
    }
}

template <typename Raw>
void ConvertSamples(const std::byte* source, float* target, std::size_t count, double zero, double scale) {
    if constexpr (std::is_integral_v<Raw> && sizeof(Raw) <= 2) {
        // Unit scale and a whole offset (the usual BZERO of unsigned 16-bit data): every value is a whole number
        // of magnitude below 2^24, exact in float as in double, so whole-number arithmetic gives the same floats
        // and vectorises.
        if (scale == 1.0 && std::abs(zero) <= 8388608.0 && zero == std::trunc(zero)) {
            const auto offset = static_cast<std::int32_t>(zero);
            for (std::size_t i = 0; i < count; ++i)
                target[i] = static_cast<float>(
                    static_cast<std::int32_t>(LoadBigEndian<Raw>(source + i * sizeof(Raw))) + offset);
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double raw = static_cast<double>(LoadBigEndian<Raw>(source + i * sizeof(Raw)));
        target[i] = static_cast<float>(raw * scale + zero);
    }
}

using Converter = void (*)(const std::byte*, float*, std::size_t, double, double);

struct SampleFormat {
    std::int32_t Bitpix;
    std::size_t Bytes;
    Converter Convert;
};

constexpr std::array<SampleFormat, 5> SampleFormats{{
    {8, 1, &ConvertSamples<std::uint8_t>},
    {16, 2, &ConvertSamples<std::int16_t>},
    {32, 4, &ConvertSamples<std::int32_t>},
    {-32, 4, &ConvertSamples<float>},
    {-64, 8, &ConvertSamples<double>},
}};

const SampleFormat* FindSampleFormat(std::int32_t bitpix) {
    for (const auto& format : SampleFormats)
        if (format.Bitpix == bitpix)
            return &format;
    return nullptr;
}

// Per pixel 0.2126 R + 0.7152 G + 0.0722 B in double precision, stored as float.
FloatArray Luminance(const FloatArray& samples, std::size_t planeSize) {
    FloatArray plane = FrameLayout::NewPlane(planeSize);
    const float* red = samples.data();
    const float* green = red + planeSize;
    const float* blue = green + planeSize;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, planeSize, PlaneGrain), [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                plane[i] = static_cast<float>(LumaRed * red[i] + LumaGreen * green[i] + LumaBlue * blue[i]);
        });
    return plane;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

std::string FitsReader::CleanValue(std::string_view text) {
    text = TrimAscii(text);
    if (!text.empty() && text.front() == '\'') {
        text.remove_prefix(1);
        // A doubled quote inside the value ends it at the first of the two quotes.
        text = text.substr(0, text.find('\''));
    } else {
        text = text.substr(0, text.find('/'));
    }
    return std::string(TrimAscii(text));
}

FitsReader::HeaderRead FitsReader::ReadHeader(ByteStream& stream) {
    HeaderRead result;
    std::array<std::byte, BlockBytes> block;
    std::string card(CardBytes, ' ');
    for (;;) {
        if (!stream.ReadExactly(block))
            throw InvalidDataException("Truncated FITS header");
        for (std::size_t offset = 0; offset < BlockBytes; offset += CardBytes) {
            // Cards are ASCII; any byte above 127 reads as '?'.
            for (std::size_t i = 0; i < CardBytes; ++i) {
                const auto byte = static_cast<unsigned char>(block[offset + i]);
                card[i] = byte > 127 ? '?' : static_cast<char>(byte);
            }
            const std::string_view view(card);
            const std::string_view key = TrimAscii(view.substr(0, 8));
            if (key == "END") {
                result.DataStart = stream.Position();
                return result;
            }
            if (!key.empty() && view[8] == '=')
                result.Header.Set(std::string(key), CleanValue(view.substr(10)));
        }
    }
}

FitsReader::HeaderRead FitsReader::ReadImageHeader(ByteStream& stream) {
    HeaderRead primary = ReadHeader(stream);
    const std::string* naxis = primary.Header.Find("NAXIS");
    const std::string* extend = primary.Header.Find("EXTEND");
    if (!naxis || *naxis != "0" || !extend || *extend != "T")
        return primary;
    HeaderRead extension = ReadHeader(stream);
    for (const auto& [key, value] : extension.Header)
        primary.Header.Set(key, value);
    primary.DataStart = extension.DataStart;
    return primary;
}

FloatArray FitsReader::ReadPixels(ByteStream& stream, std::int32_t bitpix, std::int64_t count, double zero,
                                  double scale, bool pooled) {
    if (count > MaxFrameSamples)
        throw NotSupportedException("Frame too large");
    if (count < 0)
        throw InvalidDataException("Negative FITS sample count");
    const SampleFormat* format = FindSampleFormat(bitpix);
    if (!format)
        throw NotSupportedException("BITPIX " + std::to_string(bitpix));
    const std::int64_t totalBytes = count * static_cast<std::int64_t>(format->Bytes);
    // A header can announce any size; never allocate for data the file does not hold.
    if (totalBytes > stream.Remaining())
        throw InvalidDataException("Truncated FITS data");

    FloatArray samples = pooled ? FrameBuffers::Rent(count) : FrameLayout::NewPlane(static_cast<std::size_t>(count));

    // Chunks are read at their own offsets and converted in parallel: reading from the page cache, converting and
    // first-touching the output all scale with the cores, and no chunk depends on another.
    const std::int64_t start = stream.Position();
    const auto total = static_cast<std::size_t>(count);
    const std::size_t chunkSamples = ChunkBytes / format->Bytes;
    const std::size_t chunks = (total + chunkSamples - 1) / chunkSamples;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        // One 1 MiB buffer per thread, kept for the thread's life.
        thread_local std::vector<std::byte> buffer(ChunkBytes);
        for (std::size_t chunk = range.begin(); chunk != range.end(); ++chunk) {
            const std::size_t first = chunk * chunkSamples;
            const std::size_t samplesHere = std::min(chunkSamples, total - first);
            const std::span<std::byte> bytes(buffer.data(), samplesHere * format->Bytes);
            if (!stream.ReadAt(start + static_cast<std::int64_t>(first * format->Bytes), bytes))
                throw InvalidDataException("Truncated FITS data");
            format->Convert(bytes.data(), samples.data() + first, samplesHere, zero, scale);
        }
    });
    stream.Seek(start + totalBytes);
    return samples;
}

FitsReader::OpenedFile FitsReader::Open(const std::string& path) {
    OpenedFile file;
    file.Stream = std::make_unique<FileStream>(path);
    HeaderRead read = ReadImageHeader(*file.Stream);
    file.Header = std::make_shared<HeaderDictionary>(std::move(read.Header));
    file.DataStart = read.DataStart;
    if (IsTileCompressed(*file.Header))
        file.Table = DescribeTileCompressed(*file.Header);
    return file;
}

FitsImage FitsReader::Read(const std::string& path, bool pooled) {
    OpenedFile file = Open(path);
    return ReadFrame(file, pooled);
}

FitsImage FitsReader::ReadHeaderOnly(const std::string& path) {
    return HeaderOnly(Open(path));
}

FitsImage FitsReader::ReadFrame(OpenedFile& file, bool pooled) {
    FileStream& stream = *file.Stream;
    FitsImage image;
    image.Header = file.Header;
    const HeaderDictionary& header = *image.Header;
    const bool compressed = file.Table.has_value();

    const std::int32_t bitpix = FrameLayout::IntKey(header, "BITPIX");
    const std::int32_t naxis = FrameLayout::IntKey(header, "NAXIS");
    std::vector<std::int32_t> axes;
    for (std::int32_t axis = 1; axis <= naxis; ++axis)
        axes.push_back(AxisLength(header, NaxisKey(axis)));
    const double zero = image.GetDouble({"BZERO"}).value_or(0.0);
    const double scale = image.GetDouble({"BSCALE"}).value_or(1.0);

    if (axes.empty())
        throw IndexOutOfRangeException("FITS image without axes (NAXIS " + std::to_string(naxis) + ")");
    const std::int32_t width = axes[0];
    const std::int32_t height = axes.size() >= 2 ? axes[1] : 1;
    const std::int32_t planes = axes.size() >= 3 ? axes[2] : 1;
    const std::int64_t planeSize = static_cast<std::int64_t>(width) * height; // below 2^62
    if (planeSize > MaxFrameSamples)
        throw NotSupportedException("Frame too large");
    const std::int64_t count = planeSize * planes;
    if (planes == 0)
        throw InvalidDataException("FITS image without planes (NAXIS3 0)");

    stream.Seek(file.DataStart);
    const bool onePlane = planes == 1;
    FloatArray samples = compressed
                             ? ReadTileCompressedPixels(stream, header, *file.Table, axes, zero, scale, pooled && onePlane)
                             : ReadPixels(stream, bitpix, count, zero, scale, pooled && onePlane);
    if (std::ssize(samples) < count)
        throw InvalidDataException("Truncated FITS data");

    const auto plane = static_cast<std::size_t>(planeSize);
    if (onePlane && FrameLayout::BinsMosaic(header)) {
        FrameLayout::Binned binned = FrameLayout::Bin2x2(samples, width, height);
        image.Pixels = std::move(binned.Plane);
        image.Width = binned.Width;
        image.Height = binned.Height;
        image.Mosaic = std::move(samples);
        image.MosaicWidth = width;
    } else {
        image.Width = width;
        image.Height = height;
        if (onePlane) {
            samples.resize(plane);
            image.Pixels = std::move(samples);
        } else if (planes == 3) {
            image.Pixels = Luminance(samples, plane);
            std::array<FloatArray, 3> colours;
            for (std::size_t c = 0; c < 3; ++c)
                colours[c].assign(samples.begin() + c * plane, samples.begin() + (c + 1) * plane);
            image.ColourPlanes = std::move(colours);
        } else {
            image.Pixels.assign(samples.begin(), samples.begin() + plane);
        }
    }

    if (pooled && onePlane) {
        // Gives back the array the pixels were read into: the mosaic of a binned frame, else the plane itself.
        image.Release = [](FitsImage& owner) {
            FloatArray& filled = owner.Mosaic ? *owner.Mosaic : owner.Pixels;
            FrameBuffers::Return(std::move(filled));
            filled = FloatArray();
        };
    }
    return image;
}

FitsImage FitsReader::HeaderOnly(const OpenedFile& file) {
    FitsImage image;
    image.Header = file.Header;
    const HeaderDictionary& header = *image.Header;
    const std::int32_t naxis = header.Contains("NAXIS") ? FrameLayout::IntKey(header, "NAXIS") : 0;
    image.Width = naxis >= 1 ? AxisLength(header, NaxisKey(1)) : 0;
    image.Height = naxis >= 2 ? AxisLength(header, NaxisKey(2)) : 0;
    if (FrameLayout::BinsMosaic(header)) {
        image.Width /= 2;
        image.Height /= 2;
    }
    return image;
}

std::int64_t FitsReader::PeekPixelCount(const std::string& path) {
    try {
        FileStream stream(path);
        const HeaderDictionary header = ReadImageHeader(stream).Header;
        // A tile-compressed image keeps its own size in the Z keys; the table's NAXISn describe the table.
        const std::string axisKey = IsTileCompressed(header) ? "ZNAXIS" : "NAXIS";
        const std::int32_t naxis = FrameLayout::IntKey(header, axisKey);
        if (naxis < 2)
            return 0;
        const std::int64_t width = FrameLayout::IntKey(header, axisKey + "1");
        const std::int64_t height = FrameLayout::IntKey(header, axisKey + "2");
        if (width < 0 || height < 0)
            return 0;
        if (FrameLayout::BinsMosaic(header, axisKey))
            return (width / 2) * (height / 2);
        return width * height;
    } catch (...) {
        return 0;
    }
}

} // namespace vantorel
