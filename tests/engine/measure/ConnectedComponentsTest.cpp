/*
 * Checks the search that splits a byte mask into regions of pixels joined along their sides. Small
 * masks drawn as text fix the rules: the order of the regions, boxes whose upper bounds are
 * exclusive, and a pixel list that is dropped above a size limit. A large random mask is then
 * compared with a simple flood fill written out in the test. The search clears the mask it is
 * given, so a mask serves for one call only and the reference has to work on a copy.
 */
#include "engine/measure/ConnectedComponents.h"

#include "MaskText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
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
    // The squares meet only at the corner between (1,1) and (2,2), which does not join them.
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
    // One past the last column: the region fills column 4 in rows 0 to 2, hence 5 here and 3 for
    // MaxY.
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
    // The order within a pixel list is not part of the contract, so it is sorted first. Entries
    // are y * width + x; the pixel in column 1 of row 2 is 2 * 5 + 1 = 11.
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
    // Ten pixels against a limit of 9 lose the list, while the box and area stay complete. The
    // second half of the test shows that a region exactly at the limit keeps it.
    const auto over = ConnectedComponents::Regions(mask.Bits, mask.Width, mask.Height, 9);
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].Area, 10);
    EXPECT_FALSE(over[0].Pixels);
    EXPECT_EQ(over[0].MaxX, 5);
    EXPECT_EQ(over[0].MaxY, 2);

    // A fresh mask is needed, because the first call has set the other one to 0.
    MaskText again = ParseMask({"#####", "#####"});
    const auto at = ConnectedComponents::Regions(again.Bits, again.Width, again.Height, 10);
    ASSERT_TRUE(at[0].Pixels);
    EXPECT_EQ(at[0].Pixels->size(), 10u);
}

TEST(ConnectedComponents, EmptyMaskGivesNoRegions) {
    std::vector<std::uint8_t> mask(12, 0);
    EXPECT_TRUE(ConnectedComponents::Regions(mask, 4, 3, 100).empty());
}

// A large sparse mask (regions scattered over many 64-byte stretches, crossing their edges, a width that is no
// multiple of 64) against a plain labelling: same regions, order, boxes, areas and pixels.
TEST(ConnectedComponents, LargeSparseMaskMatchesAPlainLabelling) {
    const int width = 1001;
    const int height = 777;
    const auto total = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> mask(total, 0);
    // The standard fixes the output of mt19937 for a given seed, so the same numbers are drawn on
    // every platform.
    std::mt19937 random(7);
    for (int blob = 0; blob < 3000; ++blob) {
        const int x0 = static_cast<int>(random() % width);
        const int y0 = static_cast<int>(random() % height);
        const int size = 1 + static_cast<int>(random() % 5);
        for (int y = y0; y < std::min(height, y0 + size); ++y) {
            // The right edge is drawn again at each test of the loop, so the rows of a blob end
            // raggedly, between size and size + 2 columns wide unless the image edge cuts them.
            // Moving the draw out of the condition would change the whole mask.
            for (int x = x0; x < std::min(width, x0 + size + static_cast<int>(random() % 3)); ++x)
                mask[static_cast<std::size_t>(y) * width + x] = 1;
        }
    }
    // 1001 * 777 is 777777 bytes, or 12152 stretches of 64 and a rest of 49, which holds this
    // pixel.
    mask[total - 1] = 1; // the very last pixel, in a partial stretch

    // Plain labelling: scan every pixel, flood each new one.
    std::vector<std::uint8_t> plain = mask;
    std::vector<Region> expected;
    for (std::size_t start = 0; start < total; ++start) {
        if (!plain[start])
            continue;
        Region region;
        region.MinX = region.MaxX = static_cast<int>(start % width);
        region.MinY = region.MaxY = static_cast<int>(start / width);
        std::vector<std::int32_t> pixels;
        std::vector<std::size_t> todo{start};
        // A pixel is cleared when it is put on the list, not when it is taken off. Otherwise
        // several neighbours could add it again and the area would come out too large.
        plain[start] = 0;
        while (!todo.empty()) {
            const std::size_t p = todo.back();
            todo.pop_back();
            pixels.push_back(static_cast<std::int32_t>(p));
            const int x = static_cast<int>(p % width);
            const int y = static_cast<int>(p / width);
            region.MinX = std::min(region.MinX, x);
            region.MaxX = std::max(region.MaxX, x);
            region.MinY = std::min(region.MinY, y);
            region.MaxY = std::max(region.MaxY, y);
            const auto visit = [&](std::size_t q) {
                if (plain[q]) {
                    plain[q] = 0;
                    todo.push_back(q);
                }
            };
            // Without the column checks a step sideways would run into the adjoining row: index
            // 1001 starts row 1, and 1000 is the last pixel of row 0.
            if (x > 0)
                visit(p - 1);
            if (x + 1 < width)
                visit(p + 1);
            if (y > 0)
                visit(p - width);
            if (y + 1 < height)
                visit(p + width);
        }
        // Up to here the upper bounds are the last column and row found; adding 1 makes them
        // exclusive like those of the search.
        ++region.MaxX;
        ++region.MaxY;
        region.Area = static_cast<std::int32_t>(pixels.size());
        std::sort(pixels.begin(), pixels.end());
        region.Pixels = pixels;
        expected.push_back(region);
    }

    // The limit has to exceed the largest region in this mask, as the loop below requires a pixel
    // list for each one.
    const auto regions = ConnectedComponents::Regions(mask, width, height, 1000);
    ASSERT_EQ(regions.size(), expected.size());
    // Guards the test itself: if the blobs merged into a few regions, the comparison would prove
    // little.
    ASSERT_GT(regions.size(), 1000u);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].MinX, expected[i].MinX) << i;
        EXPECT_EQ(regions[i].MaxX, expected[i].MaxX) << i;
        EXPECT_EQ(regions[i].MinY, expected[i].MinY) << i;
        EXPECT_EQ(regions[i].MaxY, expected[i].MaxY) << i;
        EXPECT_EQ(regions[i].Area, expected[i].Area) << i;
        ASSERT_TRUE(regions[i].Pixels.has_value()) << i;
        std::vector<std::int32_t> pixels = *regions[i].Pixels;
        std::sort(pixels.begin(), pixels.end());
        EXPECT_EQ(pixels, *expected[i].Pixels) << i;
    }
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b == 0; }));
}

} // namespace
