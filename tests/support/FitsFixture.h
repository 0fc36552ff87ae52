#pragma once

// The tests' one FITS writer: header cards, big-endian samples, 2880-byte padding, whole files.

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantorel::testing {

// One 80-byte value card: the key in columns 1-8, "= " in 9-10, the value text from column 11.
inline std::string Card(std::string_view key, std::string_view value) {
    std::string card(key);
    card.resize(8, ' ');
    card += "= ";
    card += value;
    card.resize(80, ' ');
    return card;
}

// A card given as its full text (COMMENT cards, odd layouts), padded or cut to 80 bytes.
inline std::string RawCard(std::string_view text) {
    std::string card(text);
    card.resize(80, ' ');
    return card;
}

inline std::string Quoted(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

// The cards, an END card (unless `withEnd` is false) and blank padding to whole 2880-byte blocks.
inline std::string Header(const std::vector<std::string>& cards, bool withEnd = true) {
    std::string text;
    for (const auto& card : cards)
        text += card;
    if (withEnd)
        text += RawCard("END");
    text.resize((text.size() + 2879) / 2880 * 2880, ' ');
    return text;
}

// The usual cards of a simple image: SIMPLE, BITPIX, NAXIS and the axis lengths.
inline std::vector<std::string> ImageCards(int bitpix, const std::vector<long long>& axes) {
    std::vector<std::string> cards{Card("SIMPLE", "T"), Card("BITPIX", std::to_string(bitpix)),
                                   Card("NAXIS", std::to_string(axes.size()))};
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back(Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i])));
    return cards;
}

// Samples as big-endian bytes, padded with zeros to whole 2880-byte blocks unless `pad` is false.
template <typename T>
std::string BigEndian(const std::vector<T>& samples, bool pad = true) {
    static_assert(std::is_arithmetic_v<T>);
    std::string bytes(samples.size() * sizeof(T), '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &samples[i], sizeof(T));
        for (std::size_t b = 0; b < sizeof(T); ++b)
            bytes[i * sizeof(T) + b] = static_cast<char>(raw[sizeof(T) - 1 - b]);
    }
    if (pad)
        bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    return bytes;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Writes a one-HDU FITS image: header from `cards` and the samples as data.
template <typename T>
void WriteImage(const std::string& path, const std::vector<std::string>& cards, const std::vector<T>& samples) {
    WriteFile(path, Header(cards) + BigEndian(samples));
}

} // namespace vantorel::testing
