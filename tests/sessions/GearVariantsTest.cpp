/*
 * Checks how GearVariants::Compute groups frames by their gear signature and how Describe turns
 * the groups into text. Compute reads gear and time through two callables, which the Variants
 * helper supplies for the local Frame type. A group's signature can change as later frames join
 * it, so the order of the frames in a test is part of its input. Rig and At build the signatures
 * and times that go in.
 */
#include "sessions/GearVariants.h"

#include "PinnedCulture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantorel;

namespace {

struct Frame {
    GearSignature Gear;
    DateTime Time;
};

// An empty name or a zero number stands for a value the frame did not record, so it does not
// contradict another signature.
GearSignature Rig(QString telescope, QString camera, double focal, double pixel, int binning = 1, int width = 0) {
    GearSignature g;
    g.Telescope = std::move(telescope);
    g.Camera = std::move(camera);
    g.FocalLength = focal;
    g.PixelSize = pixel;
    g.Binning = binning;
    g.Width = width;
    return g;
}

// The date is fixed, so for one kind a larger hour is a later time.
DateTime At(int hour, DateTimeKind kind = DateTimeKind::Utc) {
    return DateTime::FromParts(2024, 1, 15, hour, 0, 0, 0, kind);
}

QList<GearVariant> Variants(const std::vector<Frame>& frames) {
    return GearVariants::Compute(
        frames, [](const Frame& f) { return f.Gear; }, [](const Frame& f) { return f.Time; });
}

TEST(GearVariants, NoItemsGiveNoVariants) {
    EXPECT_TRUE(Variants({}).isEmpty());
    EXPECT_EQ(GearVariants::Describe({}), "");
}

TEST(GearVariants, LargestFirstAndStableForEqualCounts) {
    const GearSignature newton = Rig("Newton", "Cam", 800, 3.76);
    const GearSignature refractor = Rig("Refractor", "Cam", 400, 3.76);
    const GearSignature third = Rig("Third", "Cam", 1200, 3.76);
    // Refractor is seen first but has one frame, so it comes last. Third and Newton have two each,
    // and the order of first appearance decides between them.
    std::vector<Frame> frames = {{refractor, At(1)}, {third, At(2)}, {newton, At(3)}, {newton, At(4)}, {third, At(5)}};
    const QList<GearVariant> variants = Variants(frames);
    ASSERT_EQ(variants.size(), 3);
    EXPECT_EQ(variants[0].Signature.Telescope, "Third"); // two frames, seen before the Newton's two
    EXPECT_EQ(variants[1].Signature.Telescope, "Newton");
    EXPECT_EQ(variants[2].Signature.Telescope, "Refractor");
    EXPECT_EQ(variants[0].First, At(2));
    EXPECT_EQ(variants[0].Last, At(5));
}

TEST(GearVariants, DescribesCountsAndRigs) {
    std::vector<Frame> frames(12, Frame{Rig("Newton", "Cam", 800, 0), At(1)});
    // A rig without a telescope name or focal length joins the Newton unless something contradicts it: here the
    // camera name does.
    frames.insert(frames.end(), 3, Frame{Rig("", "Different", 0, 0), At(2)});
    EXPECT_EQ(GearVariants::Describe(Variants(frames)),
              QString::fromUtf8("12\xC3\x97 Newton 800mm Cam, 3\xC3\x97 Different"));

    GearVariant unknown;
    // The signature stays at its defaults, so the text has nothing to name and falls back to fixed
    // words after the count.
    unknown.Count = 3;
    EXPECT_EQ(GearVariants::Describe({unknown}), QString::fromUtf8("3\xC3\x97 unknown gear"));
}

TEST(GearVariants, MoreDetailedSignatureReplacesTheVariants) {
    // The poorer signature comes first but carries the later time. Merging must therefore take
    // over the second frame's signature and also move First back from hour 3 to hour 1.
    const QList<GearVariant> variants =
        Variants({{Rig("", "ASI2600MM", 0, 0), At(3)}, {Rig("Esprit", "ASI2600MM", 550, 3.76), At(1)}});
    ASSERT_EQ(variants.size(), 1);
    EXPECT_EQ(variants[0].Count, 2);
    EXPECT_EQ(variants[0].Signature.Telescope, "Esprit");
    EXPECT_EQ(variants[0].First, At(1));
    EXPECT_EQ(variants[0].Last, At(3));
}

TEST(GearVariants, EqualDetailKeepsTheSignatureUnlessItHasTheLargerBinning) {
    // The pixel sizes agree once binning is taken out: 7.52 / 2 = 3.76, so both frames can come
    // from one camera.
    const GearSignature bin2 = Rig("Esprit", "ASI2600MM", 550, 7.52, 2);
    const GearSignature bin1 = Rig("Esprit", "ASI2600MM", 550, 3.76, 1);
    // Both orders must end at bin1: here the later frame replaces the signature, below it leaves
    // it alone.
    const QList<GearVariant> binnedFirst = Variants({{bin2, At(1)}, {bin1, At(2)}});
    ASSERT_EQ(binnedFirst.size(), 1);
    EXPECT_EQ(binnedFirst[0].Signature, bin1);
    const QList<GearVariant> unbinnedFirst = Variants({{bin1, At(1)}, {bin2, At(2)}});
    ASSERT_EQ(unbinnedFirst.size(), 1);
    EXPECT_EQ(unbinnedFirst[0].Signature, bin1);
    // Equal detail, equal binning: the first stays.
    const GearSignature other = Rig("Esprit", "ASI2600MM Pro", 551, 3.76, 1);
    EXPECT_EQ(Variants({{bin1, At(1)}, {other, At(2)}})[0].Signature, bin1);
}

TEST(GearVariants, LaterFramesMeetTheReplacedSignature) {
    // The second frame makes the variant's focal length 550; a third at 600 then no longer fits it, although it
    // fits the first frame, which had no focal length.
    const QList<GearVariant> variants = Variants(
        {{Rig("", "Cam", 0, 3.76), At(1)}, {Rig("", "Cam", 550, 3.76), At(2)}, {Rig("", "Cam", 600, 3.76), At(3)}});
    ASSERT_EQ(variants.size(), 2);
    EXPECT_EQ(variants[0].Count, 2);
    EXPECT_EQ(variants[1].Signature.FocalLength, 600);
}

TEST(GearVariants, TimesCompareByTicksIgnoringKind) {
    const GearSignature rig = Rig("", "Cam", 0, 0);
    // The Local time must win as First by its bare hour. In a zone five hours behind UTC, 3:00
    // local is 8:00 UTC, so a comparison that converted would make it the last.
    const QList<GearVariant> variants =
        Variants({{rig, At(5, DateTimeKind::Utc)}, {rig, At(3, DateTimeKind::Local)}, {rig, At(7)}});
    ASSERT_EQ(variants.size(), 1);
    EXPECT_EQ(variants[0].First, At(3, DateTimeKind::Local));
    EXPECT_EQ(variants[0].Last, At(7));
}

} // namespace
