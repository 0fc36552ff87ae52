/*
 * Checks the byte offsets through which the reader reaches into LibRaw's data structure, from
 * three sides. A zeroed fake structure with fake accessors shows which disagreements Verify turns
 * into its mismatch text; where LibRaw's headers are available the offsets are compared with
 * offsetof; and a real library handle confirms both acceptance and refusal. The fake accessors
 * answer from one global, which the fixture refills before each test so that a test can spoil a
 * single answer.
 */
#include "engine/readers/RawLayout.h"

#include "DngWriter.h"
#include "FakeLibRawData.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

#if VANTOREL_LIBRAW_HEADERS
#include <libraw/libraw.h>
#endif

using namespace vantorel;
using vantorel::test::FakeLibRawData;

namespace {

// What the fake accessors report; each test sets them to agree or disagree with the fake structure.
struct FakeAnswers {
    int RawHeight = 0;
    int RawWidth = 0;
    int ColorMaximum = 0;
    std::ptrdiff_t IparamsOffset = 0;
    std::ptrdiff_t ImgotherOffset = 0;
};
// The lambdas in FakeApi capture nothing, so the answers they give have to live in a global.
FakeAnswers g_answers;

LibRawNative::Functions FakeApi() {
    LibRawNative::Functions api;
    api.GetRawHeight = [](void*) { return g_answers.RawHeight; };
    api.GetRawWidth = [](void*) { return g_answers.RawWidth; };
    api.GetColorMaximum = [](void*) { return g_answers.ColorMaximum; };
    // The two structure accessors return an address inside the handle, so Verify can compare where
    // LibRaw says a member is with where the offsets put it.
    api.GetIparams = [](void* h) -> void* { return static_cast<unsigned char*>(h) + g_answers.IparamsOffset; };
    api.GetImgother = [](void* h) -> void* { return static_cast<unsigned char*>(h) + g_answers.ImgotherOffset; };
    return api;
}

// A fake structure of 0.21 that agrees with the fake accessors, unpacked, with a raw image pointer.
class RawLayoutVerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& o = m_data.Offsets();
        m_data.SetSizes(6288, 4056, 264, 36, 6024, 4020);
        m_data.Put<std::int32_t>(o.Maximum, 16383);
        // A non-null address marks the raw image as present; the test on unpacking replaces it
        // with null.
        m_data.Put<const void*>(o.RawImage, &m_sample);
        // The initializer follows the field order, height before width, which is the reverse of
        // SetSizes.
        g_answers =
            FakeAnswers{4056, 6288, 16383, static_cast<std::ptrdiff_t>(o.Idata), static_cast<std::ptrdiff_t>(o.Other)};
    }

    FakeLibRawData m_data;
    std::uint16_t m_sample = 0;
};

TEST_F(RawLayoutVerifyTest, AcceptsAMatchingLayout) {
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), true, m_data.Offsets(), FakeApi()), std::nullopt);
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()), std::nullopt);
}

TEST_F(RawLayoutVerifyTest, RefusesAnImgotherMemberElsewhere) {
    // Every other answer still agrees, so the refusal can only come from this member.
    g_answers.ImgotherOffset += 208;
    // The text is spelled out here once, which pins the wording of the constant that the other
    // tests compare with.
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()),
              "this LibRaw build lays its data out differently from the one Kestrilux was made for");
}

TEST_F(RawLayoutVerifyTest, RefusesAnIparamsMemberElsewhere) {
    g_answers.IparamsOffset = 200;
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()), RawLayout::kMismatchText);
}

TEST_F(RawLayoutVerifyTest, RefusesSizesThatDisagree) {
    // One row too many is enough to refuse. The height is put back before the width is changed, so
    // each refusal rests on one disagreement.
    g_answers.RawHeight = 4057;
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()), RawLayout::kMismatchText);
    g_answers.RawHeight = 4056;
    g_answers.RawWidth = 6289;
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()), RawLayout::kMismatchText);
}

TEST_F(RawLayoutVerifyTest, ChecksMaximumAndRawImageOnlyAfterUnpacking) {
    // The structure still says 16383. Before unpacking the difference is ignored; with the
    // unpacked flag set it counts as a mismatch.
    g_answers.ColorMaximum = 4095;
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()), std::nullopt);
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), true, m_data.Offsets(), FakeApi()), RawLayout::kMismatchText);

    // The maximum agrees again, leaving the null raw image pointer as the one reason for refusal.
    g_answers.ColorMaximum = 16383;
    m_data.Put<const void*>(m_data.Offsets().RawImage, nullptr);
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), false, m_data.Offsets(), FakeApi()), std::nullopt);
    EXPECT_EQ(RawLayout::Verify(m_data.Handle(), true, m_data.Offsets(), FakeApi()), RawLayout::kMismatchText);
}

struct ReleaseCase {
    const char* name;
    int version;
    bool newLayout;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class RawLayoutReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(RawLayoutReleaseTest, ChoosesTheOffsetsByRelease) {
    const auto& c = GetParam();
    // Addresses are compared, so For must hand back a reference to one of the two constants and
    // not to a copy. Versions outside the accepted releases still map to a layout, 0.20 to the
    // older one and 0.23 to the newer one; turning them away is CheckVersion's job.
    EXPECT_EQ(&RawLayout::For(c.version), c.newLayout ? &RawLayout::kRelease022 : &RawLayout::kRelease021);
}

INSTANTIATE_TEST_SUITE_P(Cases, RawLayoutReleaseTest,
                         ::testing::Values(ReleaseCase{"v0_20_2", 5122, false}, ReleaseCase{"v0_21_0", 0x1500, false},
                                           ReleaseCase{"v0_21_9", 0x1509, false}, ReleaseCase{"v0_22_0", 0x1600, true},
                                           ReleaseCase{"v0_22_5", 0x1605, true}, ReleaseCase{"v0_23_0", 5888, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawLayout, Release022MovesOnlyTheFieldsAfterTheMakerNotes) {
    const auto& a = RawLayout::kRelease021;
    const auto& b = RawLayout::kRelease022;
    EXPECT_EQ(a.Cdesc, b.Cdesc);
    EXPECT_EQ(a.CropHeight, b.CropHeight);
    // The shift grows along the structure: it is 208 bytes at Maximum and 248 at Other, so 40 more
    // bytes come in between the two.
    EXPECT_EQ(b.CameraTemperature - a.CameraTemperature, 208u);
    EXPECT_EQ(b.Maximum - a.Maximum, 208u);
    EXPECT_EQ(b.Other - a.Other, 248u);
    EXPECT_EQ(b.RawImage - a.RawImage, 248u);
}

TEST(RawLayout, TextStopsAtTheTerminatorOrTheFieldEndAndTrims) {
    FakeLibRawData data;
    const auto& o = data.Offsets();
    data.PutText(o.NormalizedMake, "  Canon \t");
    EXPECT_EQ(RawLayout::Text(data.Handle(), o.NormalizedMake, RawLayout::kMakeLength), "Canon");
    data.PutText(o.NormalizedModel, "");
    EXPECT_EQ(RawLayout::Text(data.Handle(), o.NormalizedModel, RawLayout::kMakeLength), "");
    // A field filled to its end without a terminator is cut at the field's size.
    data.PutText(o.Cdesc, "RGBGXYZ");
    // Seven letters and a terminator were written over a five-byte field. The read stops after
    // RGBGX, before the bytes that belong to the next member.
    EXPECT_EQ(RawLayout::Text(data.Handle(), o.Cdesc, RawLayout::kCdescLength), "RGBGX");
}

#if VANTOREL_LIBRAW_HEADERS
// The 0.21 offsets are the compiler's own for the LibRaw headers the private build came from.
TEST(RawLayout, Release021OffsetsMatchTheLibRawHeaders) {
    const auto& o = RawLayout::kRelease021;
    EXPECT_EQ(o.RawHeight, offsetof(libraw_data_t, sizes.raw_height));
    EXPECT_EQ(o.RawWidth, offsetof(libraw_data_t, sizes.raw_width));
    EXPECT_EQ(o.Height, offsetof(libraw_data_t, sizes.height));
    EXPECT_EQ(o.Width, offsetof(libraw_data_t, sizes.width));
    EXPECT_EQ(o.TopMargin, offsetof(libraw_data_t, sizes.top_margin));
    EXPECT_EQ(o.LeftMargin, offsetof(libraw_data_t, sizes.left_margin));
    EXPECT_EQ(o.RawPitch, offsetof(libraw_data_t, sizes.raw_pitch));
    EXPECT_EQ(o.CropLeft, offsetof(libraw_data_t, sizes.raw_inset_crops[0].cleft));
    EXPECT_EQ(o.CropTop, offsetof(libraw_data_t, sizes.raw_inset_crops[0].ctop));
    EXPECT_EQ(o.CropWidth, offsetof(libraw_data_t, sizes.raw_inset_crops[0].cwidth));
    EXPECT_EQ(o.CropHeight, offsetof(libraw_data_t, sizes.raw_inset_crops[0].cheight));
    EXPECT_EQ(o.Idata, offsetof(libraw_data_t, idata));
    EXPECT_EQ(o.NormalizedMake, offsetof(libraw_data_t, idata.normalized_make));
    EXPECT_EQ(o.NormalizedModel, offsetof(libraw_data_t, idata.normalized_model));
    EXPECT_EQ(o.IsFoveon, offsetof(libraw_data_t, idata.is_foveon));
    EXPECT_EQ(o.Colors, offsetof(libraw_data_t, idata.colors));
    EXPECT_EQ(o.Filters, offsetof(libraw_data_t, idata.filters));
    EXPECT_EQ(o.Cdesc, offsetof(libraw_data_t, idata.cdesc));
    EXPECT_EQ(o.CameraTemperature, offsetof(libraw_data_t, makernotes.common.CameraTemperature));
    EXPECT_EQ(o.SensorTemperature, offsetof(libraw_data_t, makernotes.common.SensorTemperature));
    EXPECT_EQ(o.Cblack, offsetof(libraw_data_t, color.cblack));
    EXPECT_EQ(o.Black, offsetof(libraw_data_t, color.black));
    EXPECT_EQ(o.Maximum, offsetof(libraw_data_t, color.maximum));
    EXPECT_EQ(o.Other, offsetof(libraw_data_t, other));
    EXPECT_EQ(o.IsoSpeed, offsetof(libraw_data_t, other.iso_speed));
    EXPECT_EQ(o.Shutter, offsetof(libraw_data_t, other.shutter));
    EXPECT_EQ(o.FocalLen, offsetof(libraw_data_t, other.focal_len));
    EXPECT_EQ(o.Timestamp, offsetof(libraw_data_t, other.timestamp));
    EXPECT_EQ(o.RawImage, offsetof(libraw_data_t, rawdata.raw_image));
    // The other tests write the timestamp as a 64-bit integer, which fits only if the member has
    // eight bytes here.
    EXPECT_EQ(sizeof(libraw_data_t().other.timestamp), 8u);
}
#endif

// The real library: its accessors agree with the 0.21 offsets, and a layout whose imgother member lies elsewhere
// (the 0.22 offsets on a 0.21 library) is refused.
class RawLayoutLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTOREL_REQUIRE_PRIVATE_LIBRAW();
        m_path = m_folder.File("layout.dng");
        test::DngWriter::Write(m_path, {});
        const auto& api = LibRawNative::Api();
        m_handle = api.Init(0);
        ASSERT_NE(m_handle, nullptr);
        // The sizes that Verify compares are filled in when LibRaw opens a file, so a handle fresh
        // from Init would not do.
        ASSERT_EQ(api.OpenFile(m_handle, m_path.c_str()), 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and then the handle is still null. Closing
        // here comes before the folder member is destroyed.
        if (m_handle)
            LibRawNative::Api().Close(m_handle);
    }

    test::TempFolder m_folder;
    std::string m_path;
    void* m_handle = nullptr;
};

TEST_F(RawLayoutLibraryTest, AcceptsTheLoadedReleaseBeforeAndAfterUnpacking) {
    EXPECT_EQ(&RawLayout::Offsets(), &RawLayout::kRelease021);
    EXPECT_EQ(RawLayout::Verify(m_handle, false), std::nullopt);
    // Unpack has to come between the two checks: it fills the raw image pointer that the second
    // one requires.
    ASSERT_EQ(LibRawNative::Api().Unpack(m_handle), 0);
    EXPECT_EQ(RawLayout::Verify(m_handle, true), std::nullopt);
}

TEST_F(RawLayoutLibraryTest, RefusesTheOffsetsOfAnotherRelease) {
    // The 0.22 offsets expect the imgother member 248 bytes further on than the loaded 0.21
    // library reports it.
    EXPECT_EQ(RawLayout::Verify(m_handle, false, RawLayout::kRelease022, LibRawNative::Api()),
              RawLayout::kMismatchText);
}

} // namespace
