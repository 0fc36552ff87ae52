/*
 * Decodes the images built into the program's resources and checks their sizes, transparency and
 * colours. Each test starts the offscreen GUI application before it reads its asset from a
 * resource path.
 */
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include <set>

#include "tests/app/QuickTestSupport.h"

using namespace vantorel::test;

namespace {

TEST(AssetsTest, IconHoldsSevenSizes)
{
    EnsureGuiApp(GuiPlatform::Offscreen);
    QImageReader reader(QStringLiteral(":/Assets/app.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    std::set<int> sizes;
    // The reader starts on the first image, so the loop reads before it jumps. Collecting widths
    // in a set makes the order of the images irrelevant.
    do {
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        sizes.insert(image.width());
    } while (reader.jumpToNextImage());
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(AssetsTest, ApplicationImageIs1024Square)
{
    EnsureGuiApp(GuiPlatform::Offscreen);
    const QImage image(QStringLiteral(":/Assets/app.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1024, 1024));
    // The dark navy square fills the middle; the corners outside its rounding are transparent.
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
    // Dark navy is told by blue exceeding red at a point left of centre, so the exact shade may
    // change without breaking the test.
    EXPECT_GT(image.pixelColor(200, 512).blue(), image.pixelColor(200, 512).red());
}

TEST(AssetsTest, LogoIsA2048GreyJpeg)
{
    EnsureGuiApp(GuiPlatform::Offscreen);
    QImageReader reader(QStringLiteral(":/Assets/logo.jpg"));
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2048, 2048));
    EXPECT_TRUE(image.isGrayscale());
}

} // namespace
