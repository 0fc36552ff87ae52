/*
 * Checks a morphological opening with a 2x2 block, done in place on a byte mask. Small drawn masks
 * go through ParseMask, OpenInPlace and FormatMask and are compared as text. Random masks are
 * compared with a brute-force result computed pixel by pixel, at several thread counts. The last
 * test opens the same shape with ones and with mixed non-zero bytes and expects the same pixels to
 * stay set.
 */
#include "engine/measure/Morphology.h"

#include "MaskText.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

struct OpenCase {
    std::string name;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case name in place
    // of the raw contents.
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> input;
    std::vector<std::string> expected;
};

class MorphologyOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(MorphologyOpenTest, KeepsExactlyThePixelsOfFullySetBlocks) {
    const auto& c = GetParam();
    MaskText mask = ParseMask(c.input);
    Morphology::OpenInPlace(mask.Bits, mask.Width, mask.Height);
    EXPECT_EQ(FormatMask(mask.Bits, mask.Width, mask.Height), c.expected);
}

// In SpurIsCut the pixel at column 3, row 2 meets the block only diagonally: the 2x2 block joining
// them has two clear pixels, so the spur goes. A plane one pixel wide or high has no room for a
// 2x2 block, so nothing survives there.
INSTANTIATE_TEST_SUITE_P(
    Cases, MorphologyOpenTest,
    ::testing::Values(
        OpenCase{"SinglePixelVanishes", {"....", ".#..", "...."}, {"....", "....", "...."}},
        OpenCase{"HorizontalLineVanishes", {".....", "#####", "....."}, {".....", ".....", "....."}},
        OpenCase{"VerticalLineVanishes", {".#.", ".#.", ".#.", ".#."}, {"...", "...", "...", "..."}},
        OpenCase{"BlockSurvives", {"....", ".##.", ".##.", "...."}, {"....", ".##.", ".##.", "...."}},
        OpenCase{"BlockAtTheCorner", {"##..", "##..", "...."}, {"##..", "##..", "...."}},
        OpenCase{"SpurIsCut", {"###.", "###.", "...#"}, {"###.", "###.", "...."}},
        OpenCase{"DiagonalVanishes", {"#...", ".#..", "..#.", "...#"}, {"....", "....", "....", "...."}},
        OpenCase{"LShapeKeepsItsBlocks", {"##...", "####.", "####.", "##..."}, {"##...", "####.", "####.", "##..."}},
        OpenCase{"OneRowPlane", {"####"}, {"...."}}, OpenCase{"OneColumnPlane", {"#", "#", "#"}, {".", ".", "."}}),
    [](const auto& info) { return info.param.name; });

// Against the definition on random masks: a pixel survives when one of the four 2x2 blocks holding it is full.
// Widths around multiples of eight cover the word-wide and the pixel-wide parts of each row; set pixels hold
// random non-zero bytes.
class MorphologyRandomTest : public ::testing::TestWithParam<int> {};

TEST_P(MorphologyRandomTest, MatchesTheBlockDefinition) {
    const int width = GetParam();
    const unsigned seed = 7321 + static_cast<unsigned>(width);
    std::mt19937 rng(seed);
    const int height = 301; // several parallel row blocks
    std::vector<std::uint8_t> input(static_cast<std::size_t>(width * height));
    // At 55 % set, a given 2x2 block is full with a chance of 0.55^4, about 9 %, so the masks hold
    // both surviving and vanishing pixels.
    for (auto& b : input)
        b = (rng() % 100) < 55 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
    // Pixels outside the plane count as clear, so a block reaching over the border is never full.
    // The bounds are tested before the index is used.
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height && input[y * width + x]; };
    std::vector<std::uint8_t> expected(input.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool keep = false;
            // (ox, oy) is the block's top-left corner relative to the pixel: for pixel (3, 5), ox
            // = -1 and oy = 0 test columns 2 to 3 of rows 5 to 6.
            for (int oy = -1; oy <= 0; ++oy)
                for (int ox = -1; ox <= 0; ++ox)
                    keep = keep || (at(x + ox, y + oy) && at(x + ox + 1, y + oy) && at(x + ox, y + oy + 1) &&
                                    at(x + ox + 1, y + oy + 1));
            expected[y * width + x] = keep ? 1 : 0;
        }
    }
    vantorel::testing::ForEachThreadCount([&](int threads) {
        std::vector<std::uint8_t> mask = input;
        Morphology::OpenInPlace(mask, width, height);
        // Only set or clear is compared, so surviving bytes are reduced to 1 to match expected.
        for (auto& b : mask)
            b = b != 0 ? 1 : 0;
        EXPECT_EQ(mask, expected) << "seed " << seed << ", " << threads << " threads";
    });
}

INSTANTIATE_TEST_SUITE_P(Widths, MorphologyRandomTest, ::testing::Values(2, 8, 9, 10, 16, 17, 37, 97));

TEST(MorphologyOpen, AnyNonZeroByteCountsAsSet) {
    MaskText ones = ParseMask({"......", ".###..", ".####.", "..##..", "#....."});
    std::vector<std::uint8_t> bytes = ones.Bits;
    // The values run from 1 to 255 and never reach 0, so the shape is unchanged: index 7 gets 1 +
    // 259 % 255 = 5.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i])
            bytes[i] = static_cast<std::uint8_t>(1 + (i * 37) % 255);
    Morphology::OpenInPlace(ones.Bits, ones.Width, ones.Height);
    Morphology::OpenInPlace(bytes, ones.Width, ones.Height);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i] != 0, ones.Bits[i] != 0) << i;
    // The loop above would also pass if both masks were wrong in the same way; this pins the
    // actual shape. The pixel at column 4, row 2 goes because its neighbours above and below are
    // clear.
    EXPECT_EQ(FormatMask(ones.Bits, ones.Width, ones.Height),
              (std::vector<std::string>{"......", ".###..", ".###..", "..##..", "......"}));
}

} // namespace
