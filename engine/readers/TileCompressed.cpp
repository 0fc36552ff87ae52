#include "engine/readers/TileCompressed.h"
#include "engine/readers/ReaderLimits.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FrameBuffers.h"
#include "engine/readers/FrameLayout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vantorel {
namespace {

constexpr std::int32_t kTilesPerTask = 16; // tiles decoded by one parallel task (one image row each, usually)

const std::string& RequiredValue(const HeaderDictionary& header, std::string_view key) {
    const std::string* value = header.Find(key);
    if (value == nullptr)
        throw KeyNotFoundException("The header has no " + std::string(key) + " key");
    return *value;
}

std::int64_t Int64Key(const HeaderDictionary& header, std::string_view key) {
    const std::string& text = RequiredValue(header, key);
    if (auto value = ParseInt64(text))
        return *value;
    throw FormatException("The header value of " + std::string(key) + " is not a 64-bit integer: '" + text + "'");
}

std::string Numbered(std::string_view stem, std::int64_t n) {
    return std::string(stem) + std::to_string(n);
}

std::int64_t BigEndianSigned(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    if (bytes == 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

// Bits of the block code that opens every RICE_1 block, by pixel width; 0 for a width the decoder refuses.
int CodeBits(std::int32_t bytesPerPixel) {
    return bytesPerPixel == 1 ? 3 : bytesPerPixel == 2 ? 4 : bytesPerPixel == 4 ? 5 : 0;
}

// Where one tile's compressed bytes lie, from its row of the table.
struct TileBytes {
    std::int64_t Start = 0;
    std::int64_t Count = 0;
};

} // namespace

namespace {

// The Rice decoder's bit reader. The window holds the next bits of the tile at its top, most significant first;
// the top `avail` of them are counted as read from the tile, and any below them are the tile's following bits or
// zeros. A refill tops the window up to at least 57 counted bits at once (one unaligned load while 8 bytes remain),
// so a pixel costs a few shifts instead of a loop over bytes. Taking more bits than the tile holds throws, as the
// data end before the tile is complete.
class RiceBits {
public:
    RiceBits(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    [[noreturn]] static void Ended() {
        throw IndexOutOfRangeException("RICE_1 tile data end before the tile is complete");
    }

    // One whole byte, before any bits are taken.
    std::uint32_t Byte() {
        if (m_pos >= m_size)
            Ended();
        return m_data[m_pos++];
    }

    // Ensures at least `count` (at most 32) counted bits, or throws.
    void Need(int count) {
        if (m_avail >= count)
            return;
        Refill();
        if (m_avail < count)
            Ended();
    }

    // The next `count` bits (0 to 32; Need(count) first).
    std::uint32_t Take(int count) noexcept {
        // Two shifts, so that a count of 0 never shifts by 64.
        const auto value = static_cast<std::uint32_t>((m_window >> 1) >> (63 - count));
        m_window <<= count;
        m_avail -= count;
        return value;
    }

    // One Rice-coded value: a run of zero bits ended by a one bit gives the high part, `fs` further bits the low
    // part (fs below 32).
    std::uint32_t Mapped(int fs) {
        Refill();
        std::uint32_t mapped;
        return TryMapped(fs, mapped) ? mapped : SlowMapped(fs);
    }

    // Mapped without a refill, when the whole code is among the counted bits (the usual case after a refill);
    // false, with nothing taken, otherwise.
    bool TryMapped(int fs, std::uint32_t& mapped) noexcept {
        if (m_window == 0)
            return false;
        const int leading = std::countl_zero(m_window);
        if (leading + 1 + fs > m_avail)
            return false;
        const std::uint64_t rest = m_window << leading << 1;
        const auto low = static_cast<std::uint32_t>((rest >> 1) >> (63 - fs));
        m_window = rest << fs;
        m_avail -= leading + 1 + fs;
        mapped = static_cast<std::uint32_t>(static_cast<std::uint64_t>(leading) << fs) | low;
        return true;
    }

    // Mapped for any code, however long its run of zero bits.
    std::uint32_t SlowMapped(int fs) {
        const std::uint64_t zeros = ZeroRun();
        Need(fs);
        return static_cast<std::uint32_t>((zeros << fs) | Take(fs));
    }

    // Tops the counted bits up to at least 57, or to every bit left in the tile.
    void Refill() noexcept {
        if (m_size - m_pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_data + m_pos, sizeof word);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            // The loaded bits are the tile's own, so where they overlap bits already in the window they agree.
            m_window |= word >> m_avail;
            m_pos += static_cast<std::size_t>((63 - m_avail) >> 3);
            m_avail |= 56;
            return;
        }
        // Near the end of the tile, byte by byte, with nothing beyond the counted bits.
        m_window &= m_avail == 0 ? 0 : ~std::uint64_t{0} << (64 - m_avail);
        while (m_avail <= 56 && m_pos < m_size) {
            m_window |= std::uint64_t{m_data[m_pos++]} << (56 - m_avail);
            m_avail += 8;
        }
    }

private:
    // Skips a run of zero bits and the one bit that ends it, however long; gives the run's length.
    std::uint64_t ZeroRun() {
        std::uint64_t zeros = 0;
        for (;;) {
            const std::uint64_t counted = m_avail == 0 ? 0 : m_window & (~std::uint64_t{0} << (64 - m_avail));
            if (counted != 0) {
                const int leading = std::countl_zero(counted);
                m_window = m_window << leading << 1;
                m_avail -= leading + 1;
                return zeros + static_cast<std::uint64_t>(leading);
            }
            zeros += static_cast<std::uint64_t>(m_avail);
            m_window = 0;
            m_avail = 0;
            Refill();
            if (m_avail == 0)
                Ended();
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::uint64_t m_window = 0;
    int m_avail = 0;
};

// The value stored for a decoder value: the low byte unsigned, the low 16 bits signed, or all 32 bits signed.
template <int BytesPerPixel>
std::int32_t NarrowTo(std::uint32_t value) noexcept {
    if constexpr (BytesPerPixel == 1)
        return static_cast<std::int32_t>(value & 0xFFu);
    else if constexpr (BytesPerPixel == 2)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
    else
        return static_cast<std::int32_t>(value);
}

template <int BytesPerPixel>
void RiceDecodeWidth(const std::uint8_t* input, std::size_t inputSize, std::int32_t* out, std::int64_t count,
                     std::int64_t blockSize) {
    // Code bits per block, the code that marks raw (high-entropy) blocks and the bits of one raw difference.
    constexpr int fsBits = BytesPerPixel == 1 ? 3 : BytesPerPixel == 2 ? 4 : 5;
    constexpr int fsMax = BytesPerPixel == 1 ? 6 : BytesPerPixel == 2 ? 14 : 25;
    constexpr int rawBits = 8 * BytesPerPixel;

    RiceBits bits(input, inputSize);
    // The running value wraps modulo 2^32; only its low bytes are stored, so wrapping at every step or only at
    // the store gives the same pixels.
    std::uint32_t last = 0;
    for (int i = 0; i < BytesPerPixel; ++i)
        last = (last << 8) | bits.Byte();
    // The first code byte must be there even for an empty tile.
    if (inputSize <= static_cast<std::size_t>(BytesPerPixel))
        RiceBits::Ended();
    if (count < 1)
        return;

    std::int64_t i = 0;
    while (i < count) {
        bits.Need(fsBits);
        const int fs = static_cast<int>(bits.Take(fsBits)) - 1;
        const std::int64_t end = std::min(count, i + blockSize);
        if (fs < 0) {
            // Low entropy: every difference of the block is zero.
            std::fill(out + i, out + end, NarrowTo<BytesPerPixel>(last));
            i = end;
            continue;
        }
        if (fs == fsMax) {
            for (; i < end; ++i) {
                bits.Need(rawBits);
                const std::uint32_t mapped = bits.Take(rawBits);
                last += (mapped & 1u) == 0 ? mapped >> 1 : ~(mapped >> 1);
                out[i] = NarrowTo<BytesPerPixel>(last);
            }
            continue;
        }
        // Two pixels per refill: the 57 bits after a refill usually hold both codes.
        for (; i + 1 < end; i += 2) {
            bits.Refill();
            std::uint32_t first;
            if (!bits.TryMapped(fs, first))
                first = bits.SlowMapped(fs);
            last += (first & 1u) == 0 ? first >> 1 : ~(first >> 1);
            out[i] = NarrowTo<BytesPerPixel>(last);
            std::uint32_t second;
            if (!bits.TryMapped(fs, second))
                second = bits.Mapped(fs);
            last += (second & 1u) == 0 ? second >> 1 : ~(second >> 1);
            out[i + 1] = NarrowTo<BytesPerPixel>(last);
        }
        if (i < end) {
            const std::uint32_t mapped = bits.Mapped(fs);
            last += (mapped & 1u) == 0 ? mapped >> 1 : ~(mapped >> 1);
            out[i] = NarrowTo<BytesPerPixel>(last);
            ++i;
        }
    }
}

} // namespace

std::int32_t TileCompressed::Wrap(std::uint32_t value, std::int32_t bytesPerPixel) noexcept {
    if (bytesPerPixel == 1)
        return static_cast<std::int32_t>(value & 0xFFu);
    if (bytesPerPixel == 2)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
    return static_cast<std::int32_t>(value);
}

CompressedTable TileCompressed::DescribeImageFromZKeys(HeaderDictionary& header) {
    CompressedTable table;
    table.RowBytes = FrameLayout::IntKey(header, "NAXIS1");
    table.Rows = FrameLayout::IntKey(header, "NAXIS2");
    table.HeapSize = header.Contains("PCOUNT") ? Int64Key(header, "PCOUNT") : 0;
    const std::int32_t axes = FrameLayout::IntKey(header, "ZNAXIS");
    if (axes < 0)
        throw InvalidDataException("compressed FITS with a negative number of image axes");

    header.Set("BITPIX", RequiredValue(header, "ZBITPIX"));
    header.Set("NAXIS", RequiredValue(header, "ZNAXIS"));
    for (std::int32_t i = 1; i <= axes; ++i) {
        const std::string value = RequiredValue(header, Numbered("ZNAXIS", i));
        // A negative axis would turn into a negative pixel count further on.
        if (auto length = ParseInt32(value); length && *length < 0)
            throw InvalidDataException("compressed FITS with a negative image axis");
        header.Set(Numbered("NAXIS", i), value);
    }
    return table;
}

std::int64_t TileCompressed::FieldWidth(std::string_view tform) {
    std::size_t digits = 0;
    while (digits < tform.size() && tform[digits] >= '0' && tform[digits] <= '9')
        ++digits;
    if (digits == tform.size())
        throw IndexOutOfRangeException("FITS table field format without a type code: '" + std::string(tform) + "'");
    std::int64_t repeat = 1;
    if (digits > 0) {
        auto parsed = ParseInt32(tform.substr(0, digits));
        if (!parsed)
            throw FormatException("FITS table field repeat count out of range: '" + std::string(tform) + "'");
        repeat = *parsed;
    }
    switch (tform[digits]) {
    case 'L':
    case 'A':
    case 'B':
        return repeat;
    case 'X':
        return (repeat + 7) / 8;
    case 'I':
        return repeat * 2;
    case 'J':
    case 'E':
        return repeat * 4;
    case 'K':
    case 'D':
    case 'C':
    case 'P':
        return repeat * 8;
    case 'M':
    case 'Q':
        return repeat * 16;
    default:
        throw NotSupportedException("FITS table field format " + std::string(tform));
    }
}

void TileCompressed::RiceDecode(std::span<const std::uint8_t> input, std::span<std::int32_t> output, std::int64_t count,
                                std::int32_t blockSize, std::int32_t bytesPerPixel) {
    if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4)
        throw NotSupportedException("RICE_1 with " + std::to_string(bytesPerPixel) + "-byte pixels");
    // A block of no pixels would never advance.
    if (blockSize < 1)
        throw InvalidDataException("RICE_1 with a block size of " + std::to_string(blockSize));
    if (count > static_cast<std::int64_t>(output.size()))
        throw IndexOutOfRangeException("RICE_1 tile larger than its decode buffer");
    switch (bytesPerPixel) {
    case 1:
        return RiceDecodeWidth<1>(input.data(), input.size(), output.data(), count, blockSize);
    case 2:
        return RiceDecodeWidth<2>(input.data(), input.size(), output.data(), count, blockSize);
    default:
        return RiceDecodeWidth<4>(input.data(), input.size(), output.data(), count, blockSize);
    }
}

FloatArray TileCompressed::ReadTileCompressed(ByteStream& stream, const HeaderDictionary& header,
                                              const CompressedTable& table, std::span<const std::int32_t> axes,
                                              double zero, double scale, bool pooled) {
    // Codec and pixel type.
    const std::string* codec = header.Find("ZCMPTYPE");
    const std::string codecText = codec != nullptr ? *codec : std::string();
    if (codecText != "RICE_1")
        throw NotSupportedException("compressed FITS (" + codecText +
                                    ") - only RICE_1 is supported; decompress it first");
    const std::int32_t zbitpix = FrameLayout::IntKey(header, "ZBITPIX");
    if (zbitpix < 0)
        throw NotSupportedException(
            "compressed floating-point FITS - a processed file (e.g. Siril's pp_/r_ or a stack), not a camera frame");

    // Where the tile descriptors sit in a row.
    const std::int32_t fields = FrameLayout::IntKey(header, "TFIELDS");
    std::int64_t offset = 0;
    std::int64_t dataColumn = -1;
    bool wideDescriptors = false;
    for (std::int32_t k = 1; k <= fields; ++k) {
        const std::string& tform = RequiredValue(header, Numbered("TFORM", k));
        const std::string* ttype = header.Find(Numbered("TTYPE", k));
        if (ttype != nullptr && *ttype == "COMPRESSED_DATA") {
            dataColumn = offset;
            const std::size_t code = tform.find_first_not_of("0123456789");
            wideDescriptors = code != std::string::npos && tform[code] == 'Q';
        }
        offset += FieldWidth(tform);
        if (offset > MaxReadBytes)
            throw InvalidDataException("compressed FITS table row wider than the file allows");
    }
    if (dataColumn < 0)
        throw InvalidDataException("compressed FITS without a COMPRESSED_DATA column");

    // Rice parameters.
    std::int32_t blockSize = 32;
    std::int32_t bytesPerPixel = zbitpix / 8;
    for (std::int32_t i = 1;; ++i) {
        const std::string* name = header.Find(Numbered("ZNAME", i));
        if (name == nullptr)
            break;
        if (*name == "BLOCKSIZE")
            blockSize = FrameLayout::IntKey(header, Numbered("ZVAL", i));
        else if (*name == "BYTEPIX")
            bytesPerPixel = FrameLayout::IntKey(header, Numbered("ZVAL", i));
    }

    // Geometry checks before anything is sized from the header.
    if (table.RowBytes < 0 || table.Rows < 0 || table.HeapSize < 0)
        throw InvalidDataException("compressed FITS table with a negative size");
    for (std::int32_t axis : axes)
        if (axis < 0)
            throw InvalidDataException("compressed FITS with a negative image axis");

    // The main table and the heap, read with one exact read. The data unit holds exactly the main table
    // and PCOUNT bytes (gap and heap); THEAP only says where the heap starts inside it.
    const std::int64_t tableBytes = static_cast<std::int64_t>(table.RowBytes) * table.Rows;
    std::int64_t heapStart = tableBytes;
    if (header.Contains("THEAP")) {
        heapStart = Int64Key(header, "THEAP");
        if (heapStart < 0)
            throw InvalidDataException("compressed FITS with a negative heap offset");
    }
    if (tableBytes > MaxReadBytes || table.HeapSize > MaxReadBytes || tableBytes + table.HeapSize > MaxReadBytes)
        throw NotSupportedException("Frame too large");
    const std::int64_t dataBytes = tableBytes + table.HeapSize;
    if (dataBytes > stream.Remaining())
        throw InvalidDataException("Truncated FITS data");
    // Left uninitialised: the read fills every byte.
    std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> data(static_cast<std::size_t>(dataBytes));
    FrameLayout::PreferHugePages(data.data(), data.size());
    if (!stream.ReadExactlyInParallel(std::as_writable_bytes(std::span(data))))
        throw InvalidDataException("Truncated FITS data");

    // Tiles per axis; one image row per tile unless ZTILEn says otherwise.
    const std::size_t dims = axes.size();
    std::vector<std::int64_t> tileLength(dims);
    std::vector<std::int64_t> tilesAlong(dims);
    std::int64_t tileCount = 1;
    bool emptyImage = false;
    for (std::size_t j = 0; j < dims; ++j) {
        const std::string key = Numbered("ZTILE", static_cast<std::int64_t>(j + 1));
        std::int64_t length = header.Contains(key) ? FrameLayout::IntKey(header, key) : (j == 0 ? axes[0] : 1);
        if (header.Contains(key) && length < 1)
            throw InvalidDataException("compressed FITS with " + key + " = " + std::to_string(length));
        length = std::max<std::int64_t>(length, 1); // a default from an empty first axis
        tileLength[j] = length;
        tilesAlong[j] = (axes[j] + length - 1) / length;
        if (axes[j] == 0)
            emptyImage = true;
    }
    if (emptyImage) {
        tileCount = 0;
    } else {
        // Each axis has at least one tile and at most as many tiles as pixels, so the product stays below the
        // image size as long as that stays below the limit checked here.
        std::int64_t pixels = 1;
        for (std::size_t j = 0; j < dims; ++j) {
            pixels *= axes[j];
            if (pixels > MaxReadBytes)
                throw NotSupportedException("Frame too large");
            tileCount *= tilesAlong[j];
        }
    }
    if (tileCount != table.Rows)
        throw InvalidDataException("compressed FITS: tile count does not match the table");
    // An empty axis empties the image; the other axes' product may not even fit in 64 bits.
    if (emptyImage)
        return FloatArray();

    const int descriptorBytes = wideDescriptors ? 8 : 4;
    auto tileBytes = [&](std::int32_t row) {
        const std::int64_t at = static_cast<std::int64_t>(row) * table.RowBytes + dataColumn;
        if (at + 2 * descriptorBytes > dataBytes)
            throw IndexOutOfRangeException("compressed FITS tile descriptor outside the table");
        const std::int64_t byteCount = BigEndianSigned(&data[static_cast<std::size_t>(at)], descriptorBytes);
        const std::int64_t heapOffset =
            BigEndianSigned(&data[static_cast<std::size_t>(at + descriptorBytes)], descriptorBytes);
        if (byteCount == 0)
            throw NotSupportedException("compressed FITS with uncompressed tiles");
        if (byteCount < 0 || heapOffset < 0 || heapStart > dataBytes || heapOffset > dataBytes - heapStart ||
            byteCount > dataBytes - heapStart - heapOffset)
            throw IndexOutOfRangeException("compressed FITS tile data outside the heap");
        return TileBytes{heapStart + heapOffset, byteCount};
    };
    auto tileExtent = [&](const std::vector<std::int64_t>& index, std::vector<std::int64_t>& extent) {
        std::int64_t pixels = 1;
        for (std::size_t j = 0; j < dims; ++j) {
            extent[j] = std::min(axes[j] - index[j] * tileLength[j], tileLength[j]);
            pixels *= extent[j];
        }
        return pixels;
    };
    auto advance = [&](std::vector<std::int64_t>& index) {
        for (std::size_t j = 0; j < dims; ++j) {
            if (++index[j] < tilesAlong[j])
                break;
            index[j] = 0;
        }
    };
    std::vector<std::int64_t> tileIndex(dims, 0);
    std::vector<std::int64_t> extent(dims);

    // A block code takes at least CodeBits bits, so a tile of n pixels needs ceil(n / block size) codes after its
    // starting value. Checking every tile's bytes before the output is allocated keeps a small damaged file from
    // asking for a frame-sized array; the failures are those the decoding would meet.
    const int codeBits = CodeBits(bytesPerPixel);
    if (codeBits > 0 && blockSize > 0) {
        for (std::int32_t row = 0; row < table.Rows; ++row) {
            const TileBytes bytes = tileBytes(row);
            const std::int64_t pixels = tileExtent(tileIndex, extent);
            const std::int64_t codes = bytes.Count > bytesPerPixel ? (bytes.Count - bytesPerPixel) * 8 / codeBits : 0;
            if (bytes.Count <= bytesPerPixel || (pixels + blockSize - 1) / blockSize > codes)
                throw IndexOutOfRangeException("RICE_1 tile data end before the tile is complete");
            advance(tileIndex);
        }
    }

    // Output, strides and one decode buffer of a full tile clipped to the image.
    std::vector<std::int64_t> stride(dims);
    std::int64_t total = 1;
    std::int64_t tileCapacity = 1;
    for (std::size_t j = 0; j < dims; ++j) {
        stride[j] = total;
        total *= axes[j];
        tileCapacity *= std::min<std::int64_t>(tileLength[j], axes[j]);
    }
    FloatArray output = pooled ? FrameBuffers::Rent(total) : FloatArray(static_cast<std::size_t>(total));

    // Decode every tile and scale it straight into its place. Tiles are independent and each writes only its own
    // pixels, so blocks of them run in parallel, each block with its own decode buffer.
    tbb::parallel_for(tbb::blocked_range<std::int32_t>(0, table.Rows, kTilesPerTask), [&](const auto& rows) {
        std::vector<std::int32_t> tile(static_cast<std::size_t>(tileCapacity));
        std::vector<std::int64_t> index(dims);
        std::vector<std::int64_t> size(dims);
        std::vector<std::int64_t> position(dims);
        // The tile of a table row: the row counts tiles along the first axis fastest.
        std::int64_t rest = rows.begin();
        for (std::size_t j = 0; j < dims; ++j) {
            index[j] = rest % tilesAlong[j];
            rest /= tilesAlong[j];
        }
        for (std::int32_t row = rows.begin(); row < rows.end(); ++row) {
            const TileBytes bytes = tileBytes(row);
            const std::int64_t pixels = tileExtent(index, size);
            RiceDecode(std::span<const std::uint8_t>(&data[static_cast<std::size_t>(bytes.Start)],
                                                     static_cast<std::size_t>(bytes.Count)),
                       tile, pixels, blockSize, bytesPerPixel);

            // Copy the tile line by line along the first axis; the other axes advance like an odometer.
            std::fill(position.begin(), position.end(), 0);
            const std::int64_t line = dims > 0 ? size[0] : 1;
            std::int64_t k = 0;
            while (k < pixels) {
                std::int64_t at = 0;
                for (std::size_t j = 0; j < dims; ++j)
                    at += (index[j] * tileLength[j] + position[j]) * stride[j];
                float* target = output.data() + at;
                const std::int32_t* source = tile.data() + k;
                for (std::int64_t x = 0; x < line; ++x)
                    target[x] = static_cast<float>(static_cast<double>(source[x]) * scale + zero);
                k += line;
                for (std::size_t j = 1; j < dims; ++j) {
                    if (++position[j] < size[j])
                        break;
                    position[j] = 0;
                }
            }
            advance(index);
        }
    });
    return output;
}

} // namespace vantorel
