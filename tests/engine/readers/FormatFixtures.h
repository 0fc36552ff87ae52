#pragma once

// Test support for the tile-compressed FITS and XISF reader tests: byte helpers, a plain FITS image as bytes (cards
// from the one FITS writer), a small FITS header scanner and a reference RICE_1 encoder.

#include "common/HeaderDictionary.h"
#include "common/Numeric.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vantorel::testing {

using Bytes = std::vector<std::uint8_t>;

inline void WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Append(Bytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

inline void PutBigEndian(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void PutLittleEndian(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Header cards, then END, padded with blanks to whole 2880-byte blocks.
inline void AppendHeader(Bytes& bytes, const std::vector<std::string>& cards) {
    Append(bytes, Header(cards));
}

inline void PadData(Bytes& bytes) {
    while (bytes.size() % 2880 != 0)
        bytes.push_back(0);
}

// A one-HDU integer FITS image of stored values (first axis fastest).
inline Bytes PlainFits(int bitpix, const std::vector<std::int64_t>& axes, const std::vector<std::int64_t>& values,
                       std::vector<std::string> extraCards = {}) {
    std::vector<std::string> cards{Card("SIMPLE", "T"), Card("BITPIX", std::to_string(bitpix)),
                                   Card("NAXIS", std::to_string(axes.size()))};
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back(Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i])));
    cards.insert(cards.end(), extraCards.begin(), extraCards.end());
    Bytes bytes;
    AppendHeader(bytes, cards);
    const int width = std::abs(bitpix) / 8;
    for (std::int64_t v : values) {
        if (bitpix == -32) {
            const float f = static_cast<float>(v) / 7.0f;
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            PutBigEndian(bytes, u, 4);
        } else {
            PutBigEndian(bytes, static_cast<std::uint64_t>(v), width);
        }
    }
    PadData(bytes);
    return bytes;
}

// Reads the header cards of the HDU starting at `offset` the simple way: key in bytes 1-8, value after "= ",
// quoted text or text before a slash.
struct ScannedHeader {
    HeaderDictionary Header;
    std::size_t DataStart = 0;
};

inline ScannedHeader ScanHeader(const Bytes& bytes, std::size_t offset) {
    ScannedHeader result;
    for (std::size_t at = offset; at + 80 <= bytes.size(); at += 80) {
        const std::string card(reinterpret_cast<const char*>(&bytes[at]), 80);
        const std::string key(TrimAscii(card.substr(0, 8)));
        if (key == "END") {
            result.DataStart = (at / 2880 + 1) * 2880;
            return result;
        }
        if (key.empty() || card[8] != '=')
            continue;
        std::string_view value = TrimAscii(std::string_view(card).substr(10));
        std::string text;
        if (!value.empty() && value[0] == '\'') {
            const std::size_t close = value.find('\'', 1);
            text = std::string(TrimAscii(value.substr(1, close == std::string_view::npos ? value.npos : close - 1)));
        } else {
            text = std::string(TrimAscii(value.substr(0, value.find('/'))));
        }
        result.Header.Set(key, text);
    }
    throw std::runtime_error("no END card");
}

// The primary header merged with the first extension's, as the FITS reader sees a compressed file.
inline ScannedHeader ScanImageHeader(const Bytes& bytes) {
    ScannedHeader primary = ScanHeader(bytes, 0);
    const std::string* naxis = primary.Header.Find("NAXIS");
    if (naxis == nullptr || *naxis != "0")
        return primary;
    ScannedHeader extension = ScanHeader(bytes, primary.DataStart);
    for (const auto& [key, value] : extension.Header)
        primary.Header.Set(key, value);
    primary.DataStart = extension.DataStart;
    return primary;
}

// MSB-first bit writer for hand-made RICE_1 streams.
class BitWriter {
public:
    void Put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            m_current = static_cast<std::uint8_t>((m_current << 1) | ((value >> i) & 1u));
            if (++m_filled == 8) {
                m_bytes.push_back(m_current);
                m_current = 0;
                m_filled = 0;
            }
        }
    }
    void Zeros(std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i)
            Put(0, 1);
    }
    Bytes Finish() {
        Bytes bytes = m_bytes;
        if (m_filled > 0)
            bytes.push_back(static_cast<std::uint8_t>(m_current << (8 - m_filled)));
        return bytes;
    }

private:
    Bytes m_bytes;
    std::uint8_t m_current = 0;
    int m_filled = 0;
};

// Reference RICE_1 encoder (the block coding of the FITS tiled image convention): differences taken modulo the
// pixel width, mapped to unsigned, and each block written with the split that suits it best; a block of zero
// differences is a low-entropy block, one too noisy for Rice codes a raw block.
inline Bytes RiceEncode(const std::vector<std::int64_t>& values, int blockSize, int bytesPerPixel) {
    const int fsBits = bytesPerPixel == 1 ? 3 : bytesPerPixel == 2 ? 4 : 5;
    const int fsMax = bytesPerPixel == 1 ? 6 : bytesPerPixel == 2 ? 14 : 25;
    const int bits = 8 * bytesPerPixel;
    const std::uint64_t mask = bits == 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1);
    BitWriter writer;
    std::uint64_t last = static_cast<std::uint64_t>(values.empty() ? 0 : values[0]) & mask;
    writer.Put(last, bits);
    for (std::size_t start = 0; start < values.size(); start += static_cast<std::size_t>(blockSize)) {
        const std::size_t end = std::min(values.size(), start + static_cast<std::size_t>(blockSize));
        std::vector<std::uint64_t> mapped;
        std::uint64_t sum = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint64_t next = static_cast<std::uint64_t>(values[i]) & mask;
            std::int64_t d = static_cast<std::int64_t>((next - last) & mask);
            if (d >= static_cast<std::int64_t>(1ull << (bits - 1)))
                d -= static_cast<std::int64_t>(1ull << bits);
            const std::uint64_t m =
                (d < 0 ? ~(static_cast<std::uint64_t>(d) << 1) : static_cast<std::uint64_t>(d) << 1) & mask;
            mapped.push_back(m);
            sum += m;
            last = next;
        }
        if (sum == 0) {
            writer.Put(0, fsBits);
            continue;
        }
        // The split that gives the fewest bits.
        int bestFs = 0;
        std::uint64_t bestBits = ~0ull;
        for (int fs = 0; fs < fsMax; ++fs) {
            std::uint64_t total = 0;
            for (std::uint64_t m : mapped)
                total += (m >> fs) + 1 + static_cast<std::uint64_t>(fs);
            if (total < bestBits)
                bestBits = total, bestFs = fs;
        }
        if (bestBits >= mapped.size() * static_cast<std::uint64_t>(bits)) {
            writer.Put(static_cast<std::uint64_t>(fsMax + 1), fsBits);
            for (std::uint64_t m : mapped)
                writer.Put(m, bits);
            continue;
        }
        writer.Put(static_cast<std::uint64_t>(bestFs + 1), fsBits);
        for (std::uint64_t m : mapped) {
            writer.Zeros(m >> bestFs);
            writer.Put(1, 1);
            writer.Put(m & ((1ull << bestFs) - 1), bestFs);
        }
    }
    return writer.Finish();
}

// Pixel values with smooth ramps (ordinary Rice blocks), flat patches (low-entropy blocks) and noise (raw
// blocks), within [low, high].
inline std::vector<std::int64_t> MixedValues(std::size_t count, std::int64_t low, std::int64_t high,
                                             std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::int64_t> values(count);
    std::uniform_int_distribution<std::int64_t> any(low, high);
    std::uniform_int_distribution<int> small(-3, 3);
    const std::int64_t middle = low + (high - low) / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t region = (i / 97) % 3;
        if (region == 0)
            values[i] = middle;
        else if (region == 1)
            values[i] =
                std::clamp<std::int64_t>(middle + static_cast<std::int64_t>(i % 50) * 3 + small(random), low, high);
        else
            values[i] = any(random);
    }
    if (count > 0)
        values[0] = low, values[count - 1] = high;
    return values;
}

} // namespace vantorel::testing
