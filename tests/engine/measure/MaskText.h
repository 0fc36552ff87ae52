/*
 * Turns rows of text into a row-major vector of 0 and 1 bytes and back, so tests can compare masks
 * as strings.
 */
#pragma once

// Masks written as rows of text for readable tests: '#' set, '.' clear.

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::testing {

struct MaskText {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Bits;
};

// Width comes from the first row alone, so all rows must have equal length for the row-major
// indexing to hold.
inline MaskText ParseMask(const std::vector<std::string>& rows) {
    MaskText mask;
    mask.Height = static_cast<int>(rows.size());
    mask.Width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    for (const std::string& row : rows) {
        for (char c : row)
            mask.Bits.push_back(c == '#' ? 1 : 0);
    }
    return mask;
}

// Any non-zero byte prints as '#'; bits needs at least width * height entries.
inline std::vector<std::string> FormatMask(const std::vector<std::uint8_t>& bits, int width, int height) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row.push_back(bits[static_cast<std::size_t>(y * width + x)] ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

} // namespace vantorel::testing
