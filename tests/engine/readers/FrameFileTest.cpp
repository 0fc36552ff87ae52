/*
 * Checks how a frame file is opened and read in two steps, compared with reading it in one call.
 * The file name alone selects the kind of reader. Open reads the header and keeps the file, and
 * ReadFrame later adds the pixels, so the tests compare both halves with ReadHeaderOnly and Read.
 * Failures must also carry the same text on both paths.
 */
#include "engine/readers/FrameFile.h"

#include "tests/support/FailureText.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

TEST(FrameFile, KindComesFromTheName) {
    EXPECT_EQ(FrameFile::KindOf("a/b.xisf"), FrameFile::Kind::Xisf);
    EXPECT_EQ(FrameFile::KindOf("B.XISF"), FrameFile::Kind::Xisf);
    EXPECT_EQ(FrameFile::KindOf(".xisf"), FrameFile::Kind::Xisf);
    // Without a dot the name has no extension, so it falls back to FITS, whereas ".xisf" above
    // counts as one. Only the last extension decides, which is why "frame.xisf.fits" is FITS too.
    EXPECT_EQ(FrameFile::KindOf("xisf"), FrameFile::Kind::Fits);
    EXPECT_EQ(FrameFile::KindOf("night/IMG_0001.CR2"), FrameFile::Kind::Raw);
    EXPECT_EQ(FrameFile::KindOf("frame.dng"), FrameFile::Kind::Raw);
    EXPECT_EQ(FrameFile::KindOf("frame.fits"), FrameFile::Kind::Fits);
    EXPECT_EQ(FrameFile::KindOf("frame.fits.fz"), FrameFile::Kind::Fits);
    EXPECT_EQ(FrameFile::KindOf("frame.xisf.fits"), FrameFile::Kind::Fits);
}

// An opened frame gives what the one-call reads give, and its pixels come from the file opened for the header.
struct OpenCase {
    std::string Name;
    std::vector<long long> Axes;
    bool Bayer;
};

class FrameFileOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FrameFileOpen, GivesWhatTheOneCallReadsGive) {
    const OpenCase& param = GetParam();
    TempFolder folder;
    const std::string path = folder.File("frame.fits");
    auto cards = ImageCards(16, param.Axes);
    cards.push_back(Card("OBJECT", Quoted("M 31")));
    if (param.Bayer)
        cards.push_back(Card("BAYERPAT", Quoted("RGGB")));
    std::size_t count = 1;
    for (const long long axis : param.Axes)
        count *= static_cast<std::size_t>(axis);
    std::vector<std::int16_t> samples(count);
    // Each sample stays within 0 to 30010, which fits 16 bits. The values do not repeat within
    // these small frames, so a misplaced pixel shows up; sample 4, for example, is 31676 % 30011 =
    // 1665.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>((i * 7919) % 30011);
    WriteImage(path, cards, samples);

    const FitsImage header = FrameFile::ReadHeaderOnly(path);
    const FitsImage full = FrameFile::Read(path);

    FrameFile opened = FrameFile::Open(path);
    EXPECT_EQ(opened.Header().Width, header.Width);
    EXPECT_EQ(opened.Header().Height, header.Height);
    // Opening leaves the mosaic width at 0 and the pixels empty even for a Bayer frame; both are
    // filled by ReadFrame.
    EXPECT_EQ(opened.Header().MosaicWidth, 0);
    EXPECT_TRUE(opened.Header().Pixels.empty());
    EXPECT_EQ(*opened.Header().Header->Find("OBJECT"), "M 31");

    // The name may go: the open file still holds the pixels.
    std::filesystem::remove(path);
    const FitsImage frame = opened.ReadFrame();
    EXPECT_EQ(frame.Header, opened.Header().Header) << "the header is shared, not read again";
    EXPECT_EQ(frame.Width, full.Width);
    EXPECT_EQ(frame.Height, full.Height);
    EXPECT_EQ(frame.MosaicWidth, full.MosaicWidth);
    EXPECT_EQ(frame.Pixels, full.Pixels);
    EXPECT_EQ(frame.Mosaic, full.Mosaic);
    EXPECT_EQ(frame.ColourPlanes, full.ColourPlanes);
}

// OddBayer has 7 x 5 pixels, so a column and a row have no partner in the 2 x 2 pattern. Line has
// a single axis.
INSTANTIATE_TEST_SUITE_P(Frames, FrameFileOpen,
                         ::testing::Values(OpenCase{"Mono", {6, 4}, false}, OpenCase{"Bayer", {6, 4}, true},
                                           OpenCase{"OddBayer", {7, 5}, true},
                                           OpenCase{"ThreePlanes", {5, 3, 3}, false}, OpenCase{"Line", {9}, false}),
                         [](const auto& info) { return info.param.Name; });

TEST(FrameFile, AnOpenedFileFailsAsTheReadWould) {
    TempFolder folder;
    const std::string path = folder.File("short.fits");
    // The header promises 100 x 100 shorts; the data hold one block.
    WriteFile(path, Header(ImageCards(16, {100, 100})) + std::string(2880, '\0'));
    // The header asks for 100 x 100 x 2 = 20000 bytes, but only 2880 follow it.
    const std::string expected = FailureOf([&] { FrameFile::Read(path); });
    EXPECT_EQ(expected, "InvalidDataException: Truncated FITS data");
    // Open succeeds because the header is whole; the shortage appears once the pixels are read. A
    // missing file, checked below, already fails in Open.
    FrameFile opened = FrameFile::Open(path);
    EXPECT_EQ(opened.Header().Width, 100);
    EXPECT_EQ(FailureOf([&] { opened.ReadFrame(); }), expected);

    EXPECT_EQ(FailureOf([&] { FrameFile::Open(folder.File("missing.fits")); }),
              FailureOf([&] { FrameFile::Read(folder.File("missing.fits")); }));
}

} // namespace
