#include "engine/measure/ConnectedComponents.h"

#include "MaskText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

TEST(ConnectedComponents, DiagonalNeighboursAreSeparateRegions) {
    MaskText mask = ParseMask({
        "##....",
        "##....",
        "..##..",
        "..##..",
    });
    const auto regions = ConnectedComponents::Regions(mask.Bits, mask.Width, mask.Height, 100);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].Area, 4);
    EXPECT_EQ(regions[1].Area, 4);
    EXPECT_EQ(regions[1].MinX, 2);
    EXPECT_EQ(regions[1].MinY, 2);
}

TEST(ConnectedComponents, RegionsComeInRasterOrderOfTheirFirstPixelWithExclusiveBoxes) {
    MaskText mask = ParseMask({
        "....#",
        "##..#",
        ".#..#",
        ".###.",
    });
    const auto regions = ConnectedComponents::Regions(mask.Bits, mask.Width, mask.Height, 100);
    ASSERT_EQ(regions.size(), 2u);
    // The column on the right starts first (row 0).
    EXPECT_EQ(regions[0].MinX, 4);
    EXPECT_EQ(regions[0].MaxX, 5);
    EXPECT_EQ(regions[0].MinY, 0);
    EXPECT_EQ(regions[0].MaxY, 3);
    EXPECT_EQ(regions[0].Area, 3);
    EXPECT_EQ(regions[1].MinX, 0);
    EXPECT_EQ(regions[1].MaxX, 4);
    EXPECT_EQ(regions[1].MinY, 1);
    EXPECT_EQ(regions[1].MaxY, 4);
    EXPECT_EQ(regions[1].Area, 6);
    ASSERT_TRUE(regions[1].Pixels);
    std::vector<std::int32_t> pixels = *regions[1].Pixels;
    std::sort(pixels.begin(), pixels.end());
    EXPECT_EQ(pixels, (std::vector<std::int32_t>{5, 6, 11, 16, 17, 18}));
    EXPECT_TRUE(std::all_of(mask.Bits.begin(), mask.Bits.end(), [](auto b) { return b == 0; }))
        << "the search clears the mask";
}

TEST(ConnectedComponents, RegionAboveTheLimitKeepsBoxAndAreaButNoPixelList) {
    MaskText mask = ParseMask({
        "#####",
        "#####",
    });
    const auto over = ConnectedComponents::Regions(mask.Bits, mask.Width, mask.Height, 9);
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].Area, 10);
    EXPECT_FALSE(over[0].Pixels);
    EXPECT_EQ(over[0].MaxX, 5);
    EXPECT_EQ(over[0].MaxY, 2);

    MaskText again = ParseMask({"#####", "#####"});
    const auto at = ConnectedComponents::Regions(again.Bits, again.Width, again.Height, 10);
    ASSERT_TRUE(at[0].Pixels);
    EXPECT_EQ(at[0].Pixels->size(), 10u);
}

TEST(ConnectedComponents, EmptyMaskGivesNoRegions) {
    std::vector<std::uint8_t> mask(12, 0);
    EXPECT_TRUE(ConnectedComponents::Regions(mask, 4, 3, 100).empty());
}

} // namespace
