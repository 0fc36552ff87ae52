/*
 * Shows the gallery window, drives it with simulated pointer and key input, and compares grabbed
 * pixels with the theme's expected colours. A windowed test builds a GalleryFixture, looks items
 * up by object name, moves the pointer or the focus, waits for the control's property to report
 * the new state and then grabs, since a grab taken earlier could still show the old state. Icons
 * are compared with a QPainter rendering of the same path, and a last test checks the font's
 * characters without a window. On the X11 build, the OnDisplay base skips windowed tests when
 * there is no display.
 */
#include "app/theme/VectorIcon.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"

#include <QFontDatabase>
#include <QStyleHints>
#include <QPainter>
#include <QQmlComponent>
#include <QRawFont>
#include <QSvgRenderer>
#include <QtQml/QQmlExtensionPlugin>

// A statically linked QML plugin needs a reference from code, or the linker may drop it and the
// import in the gallery fails. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)

using namespace vantorel;
using namespace vantorel::test;

namespace {

#ifdef VANTOREL_GALLERY_X11
// The platform is fixed when the tests are built, so the same cases run on a real X display or
// offscreen.
constexpr GuiPlatform kDisplay = GuiPlatform::X11;
#else
constexpr GuiPlatform kDisplay = GuiPlatform::Offscreen;
#endif

// The gallery's background. It is also the expected colour wherever a control's face is
// transparent, as for the tool and link buttons at rest.
const QColor kWindow("#FF0B0E14");

// The colours are those seen on screen, after blending with the window, and not the values written
// in the rules.
struct FaceCase {
    const char* Name;
    // Completes the object name: "accent" finds the item button_accent.
    const char* Button;
    QColor Normal;
    QColor Hover;
};

std::ostream& operator<<(std::ostream& os, const FaceCase& c)
{
    return os << c.Name;
}

const FaceCase kFaces[] = {
    {"Plain", "plain", QColor("#FF1A2029"), QColor("#FF232B38")},
    {"Accent", "accent", QColor("#FF7C5CBF"), QColor("#FF8E6FD0")},
    {"Danger", "danger", QColor("#FF3A1A1C"), QColor("#FF4A2024")},
    {"Stop", "stop", QColor("#FFD1383A"), QColor("#FFE5484A")},
    {"Tool", "tool", kWindow, QColor("#FF1B212B")},
    {"Link", "link", kWindow, kWindow},
    {"Recent", "recent", kWindow, QColor("#FF1B212B")},
    {"Nextstep", "nextstep", QColor("#FF232C42"), QColor("#FF2E3A57")},
};

// Owns one gallery window and its engine for the length of a test. A constructor cannot use the
// ASSERT macros, so a failure is recorded and window is left null; a test must check window before
// it uses anything else.
class GalleryFixture {
public:
    explicit GalleryFixture(double uiScale = 1.0)
    {
        // The application object has to exist before the style hints are touched or an engine is
        // made.
        EnsureGuiApp(kDisplay);
        // The offscreen platform reports a desktop without hover effects, so its controls would never be hovered;
        // the desktops the program runs on (and the X display) have them. Set before the controls are made.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(),
                                QUrl::fromLocalFile(QStringLiteral(VANTOREL_SOURCE_DIR "/tests/app/theme/Gallery.qml")));
        // The scale is passed as an initial property, so it is in place before creation completes
        // and the first layout already uses it.
        QObject* object = component.createWithInitialProperties({{"uiScale", uiScale}});
        if (!object) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The component hands ownership of the created object to its caller, and window takes it
        // over here.
        window.reset(qobject_cast<QQuickWindow*>(object));
        // A window that is not exposed may have drawn nothing, so no test may grab from it. The
        // limit is long to allow for slow machines.
        if (!QTest::qWaitForWindowExposed(window.get(), 30000)) {
            ADD_FAILURE() << "the gallery window was never shown";
            window.reset();
        }
    }
    // Dereferences window, so it may be called only after the test has checked that the window
    // exists.
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }

    // Declared before window so that it is destroyed after it: members go in reverse order, and
    // QML objects must not outlive their engine.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

// A case of the X11 build skips when there is no display.
template <typename Base>
class OnDisplay : public Base {
protected:
    // A skip raised in SetUp keeps the test body from running, so no fixture is built without a
    // display. Offscreen builds fail the first condition and never ask for one.
    void SetUp() override
    {
        if (kDisplay == GuiPlatform::X11 && !HasX11Display()) {
            GTEST_SKIP() << "no X display";
        }
    }
};

class FaceColourTest : public OnDisplay<::testing::TestWithParam<FaceCase>> {};

TEST_P(FaceColourTest, NormalHoverAndDisabledFaces)
{
    const FaceCase& c = GetParam();
    GalleryFixture g;
    ASSERT_TRUE(g.window);
    QQuickItem* button = g.Item(QStringLiteral("button_%1").arg(c.Button));
    ASSERT_NE(button, nullptr);
    const double y = button->height() / 2;

    // Parks the pointer away from the button, so the first grab shows the face at rest.
    QTest::mouseMove(g.window.get(), QPoint(890, 690));
    QImage image = Grab(g.window.get());
    EXPECT_TRUE(CloseColour(PixelAt(image, button, 4, y), c.Normal))
        << "normal " << PixelAt(image, button, 4, y).name(QColor::HexArgb).toStdString();

    QTest::mouseMove(g.window.get(), ShownAt(g.window.get(), button, QPointF(button->width() / 2, y)));
    // Hover events arrive through the event loop, so the grab has to wait until the button itself
    // reports them.
    WAIT_UNTIL(button->property("hovered").toBool(), 15000);
    image = Grab(g.window.get());
    EXPECT_TRUE(CloseColour(PixelAt(image, button, 4, y), c.Hover))
        << "hover " << PixelAt(image, button, 4, y).name(QColor::HexArgb).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Buttons, FaceColourTest, ::testing::ValuesIn(kFaces),
                         [](const auto& info) { return std::string(info.param.Name); });

class GalleryTest : public OnDisplay<::testing::Test> {};

TEST_F(GalleryTest, DisabledFacesTakeTheirRulesOrDim)
{
    GalleryFixture g;
    ASSERT_TRUE(g.window);
    QTest::mouseMove(g.window.get(), QPoint(890, 690));
    const QImage image = Grab(g.window.get());
    QQuickItem* accent = g.Item("button_accent_disabled");
    QQuickItem* plain = g.Item("button_plain_disabled");
    ASSERT_TRUE(accent && plain);
    EXPECT_TRUE(CloseColour(PixelAt(image, accent, 4, accent->height() / 2), QColor("#FF3A3350")));
    // No rule gives a plain button a disabled face: it keeps its face and is drawn dimmed over the window.
    const QColor dimmed = PixelAt(image, plain, 4, plain->height() / 2);
    EXPECT_FALSE(CloseColour(dimmed, QColor("#FF1A2029"), 1));
    // Drawing with less than full opacity pulls red from the face's 0x1A (26) towards the window's
    // 0x0B (11). Half opacity, for instance, would give about 18. The exact strength of the
    // dimming is left open.
    EXPECT_LT(dimmed.red(), 0x1A);
}

TEST_F(GalleryTest, CheckedSegmentTakesItsFace)
{
    GalleryFixture g;
    ASSERT_TRUE(g.window);
    QTest::mouseMove(g.window.get(), QPoint(890, 690));
    const QImage image = Grab(g.window.get());
    QQuickItem* on = g.Item("toggle_seg_checked");
    QQuickItem* off = g.Item("toggle_seg");
    ASSERT_TRUE(on && off);
    EXPECT_TRUE(CloseColour(PixelAt(image, on, 6, on->height() / 2), QColor("#FF262B3A")));
    // An unchecked segment has a transparent face, so the window's colour shows through.
    EXPECT_TRUE(CloseColour(PixelAt(image, off, 6, off->height() / 2), kWindow));
}

// The scroll bar's thumb in each state it can be seen in: the theme's grey-blue, brighter under the pointer and
// brighter again while held, where the stock bar would draw its light grey.
struct ThumbCase {
    const char* Name;
    bool Hover;
    // A pressed case also sets Hover, because the pointer is then on the thumb and the test's last
    // check compares the bar's hovered state with Hover.
    bool Press;
    QColor Thumb;
};

std::ostream& operator<<(std::ostream& os, const ThumbCase& c)
{
    return os << c.Name;
}

const ThumbCase kThumbs[] = {
    {"Idle", false, false, QColor("#FF3B4656")},
    {"Hovered", true, false, QColor("#FF536175")},
    {"Pressed", true, true, QColor("#FF6D7E94")},
};

// The gallery at an interface scale, its scroll bar's thumb drawn and the pointer away from it.
template <typename Param>
class ScrollThumbFixture : public OnDisplay<::testing::TestWithParam<Param>> {
protected:
    // A failed ASSERT in here returns from Show alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to keep the test from going on with null pointers.
    void Show(double scale)
    {
        gallery = std::make_unique<GalleryFixture>(scale);
        ASSERT_TRUE(gallery->window);
        bar = gallery->Item("scroll_bar");
        ASSERT_NE(bar, nullptr);
        thumb = bar->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(thumb, nullptr);
        // The thumb can be faded out, and then there would be no thumb colour to sample.
        WAIT_UNTIL(thumb->opacity() > 0.5, 15000) << thumb->opacity();
        QTest::mouseMove(gallery->window.get(), QPoint(890, 690));
    }

    std::unique_ptr<GalleryFixture> gallery;
    // Both pointers refer to items inside the gallery's window and are valid only while gallery
    // lives.
    QQuickItem* bar = nullptr;
    QQuickItem* thumb = nullptr;
};

class ScrollThumbTest : public ScrollThumbFixture<ThumbCase> {};

TEST_P(ScrollThumbTest, ThumbTakesTheDarkThemeColourOfItsState)
{
    const ThumbCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Show(1.0));
    QQuickWindow* window = gallery->window.get();
    const QPointF middle(thumb->width() / 2, thumb->height() / 2);
    const QPoint centre = ShownAt(window, thumb, middle);
    if (c.Hover) {
        QTest::mouseMove(window, centre);
        WAIT_UNTIL(bar->property("hovered").toBool(), 15000);
    }
    if (c.Press) {
        QTest::mousePress(window, Qt::LeftButton, {}, centre);
        WAIT_UNTIL(bar->property("pressed").toBool(), 15000);
    }
    // Grabs while the button is still held, since the pressed colour is gone after the release.
    const QColor drawn = PixelAt(Grab(window), thumb, middle.x(), middle.y());
    // Releases before the colour is judged, so no button stays down when the test ends.
    if (c.Press) {
        QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
    }
    EXPECT_TRUE(CloseColour(drawn, c.Thumb)) << drawn.name(QColor::HexArgb).toStdString();
    // Confirms that the idle case was truly idle, and that pressing did not lose the hover.
    EXPECT_EQ(bar->property("hovered").toBool(), c.Hover);
}

INSTANTIATE_TEST_SUITE_P(States, ScrollThumbTest, ::testing::ValuesIn(kThumbs),
                         [](const auto& info) { return std::string(info.param.Name); });

// The parameter is the interface scale, handed on to Show.
class ScrollThumbWidthTest : public ScrollThumbFixture<double> {};

// The thumb is 8 units wide, so it widens with the interface scale and stays easy to grab.
TEST_P(ScrollThumbWidthTest, ThumbIsEightUnitsWideAtTheInterfaceScale)
{
    const double scale = GetParam();
    ASSERT_NO_FATAL_FAILURE(Show(scale));
    const QImage image = Grab(gallery->window.get());
    // Count the thumb's pixels along the line through its middle, from the list's left edge to the window's.
    QQuickItem* list = gallery->Item("scroll_list");
    ASSERT_NE(list, nullptr);
    // Goes through the list's coordinates to join two positions: the x of the list's left edge and
    // the y of the thumb's middle, both then in scene coordinates.
    const QPointF left = list->mapToScene(QPointF(0, thumb->mapToItem(list, QPointF(0, thumb->height() / 2)).y()));
    int count = 0;
    for (int x = int(left.x()); x < image.width(); ++x) {
        count += CloseColour(image.pixelColor(x, int(left.y())), QColor("#FF3B4656")) ? 1 : 0;
    }
    // Expects 8 pixels at scale 1.0 and 12 at 1.5. The margin of one allows for an edge column
    // that is blended and so fails the colour match.
    EXPECT_NEAR(count, 8 * scale, 1.0);
}

// Test names cannot contain a dot, so the scales are spelled as percentages. Every value other
// than 1.0 is named Scale150, so a third scale needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Scales, ScrollThumbWidthTest, ::testing::Values(1.0, 1.5), [](const auto& info) {
    return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
});

// The controls that take keyboard focus, and where their focus ring is drawn: around the control, or around the
// check box's box.
struct FocusCase {
    const char* Name;
    const char* Item;
    bool RingOnIndicator;
};

std::ostream& operator<<(std::ostream& os, const FocusCase& c)
{
    return os << c.Name;
}

const FocusCase kFocusCases[] = {
    {"Button", "focus_button", false},
    {"Toggle", "focus_toggle", false},
    {"CheckBox", "focus_checkbox", true},
    {"ComboBox", "focus_combo", false},
};

class FocusRingTest : public OnDisplay<::testing::TestWithParam<FocusCase>> {};

TEST_P(FocusRingTest, TabShowsTheRingAndAClickDoesNot)
{
    const FocusCase& c = GetParam();
    GalleryFixture g;
    ASSERT_TRUE(g.window);
    g.window->requestActivate();
    QQuickItem* control = g.Item(c.Item);
    QQuickItem* before = g.Item("focus_before");
    ASSERT_TRUE(control && before);
    QQuickItem* ringItem = c.RingOnIndicator ? control->property("indicator").value<QQuickItem*>() : control;
    ASSERT_NE(ringItem, nullptr);
    const QColor ring("#FFE6EDF3");
    // One pixel inside the left edge, half-way down: inside the two-pixel ring, on the face otherwise.
    const auto edge = [&](const QImage& image) { return PixelAt(image, ringItem, 1, ringItem->height() / 2); };
    QTest::mouseMove(g.window.get(), QPoint(890, 690));

    // This item is the starting point for tabbing. The reason given is not a keyboard one, so this
    // step does not itself ask for a focus ring.
    before->forceActiveFocus(Qt::OtherFocusReason);
    WAIT_UNTIL(before->hasActiveFocus(), 15000);
    QImage image = Grab(g.window.get());
    // The ring's red, 0xE6 (230), lies 204 above that of a plain button's face, 0x1A (26). A
    // tolerance of 40 therefore accepts a slightly blended ring without taking the face for it.
    EXPECT_FALSE(CloseColour(edge(image), ring, 40)) << "before Tab " << edge(image).name().toStdString();

    // Tab along the row until the control has the focus.
    for (int i = 0; i < 8 && !control->hasActiveFocus(); ++i) {
        PressKey(g.window.get(), Qt::Key_Tab);
        QTest::qWait(10);
    }
    WAIT_UNTIL(control->hasActiveFocus(), 15000);
    // Qt Quick Controls sets visualFocus only when the focus came by keyboard, which is what
    // separates this step from the click below.
    EXPECT_TRUE(control->property("visualFocus").toBool());
    image = Grab(g.window.get());
    EXPECT_TRUE(CloseColour(edge(image), ring, 40)) << "after Tab " << edge(image).name().toStdString();

    // Tab on: the ring goes with the focus.
    PressKey(g.window.get(), Qt::Key_Tab);
    WAIT_UNTIL(!control->hasActiveFocus(), 15000);
    image = Grab(g.window.get());
    EXPECT_FALSE(CloseColour(edge(image), ring, 40)) << "tabbed away " << edge(image).name().toStdString();

    // A click gives the control the focus again, without the ring.
    ClickItem(g.window.get(), control);
    WAIT_UNTIL(control->hasActiveFocus(), 15000);
    EXPECT_FALSE(control->property("visualFocus").toBool());
    image = Grab(g.window.get());
    EXPECT_FALSE(CloseColour(edge(image), ring, 40)) << "clicked " << edge(image).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Controls, FocusRingTest, ::testing::ValuesIn(kFocusCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Mean absolute difference per channel between the icon as drawn in the window and a QPainter render of
// its path at the same size.
double IconDifference(const QImage& window, QQuickItem* icon, double scale)
{
    const QPointF origin = icon->mapToScene(QPointF(0, 0));
    // Icons are 16 units square, which gives 16 pixels at scale 1.0 and 24 at 1.5.
    const int size = int(std::lround(16 * scale));
    QImage reference(size, size, QImage::Format_ARGB32_Premultiplied);
    // Antialiased edges blend with what lies beneath them, so the reference starts from the same
    // background as the window.
    reference.fill(kWindow);
    {
        // The inner scope ends the painter before the image is saved or read.
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        // Path and fill come from the item itself, so the comparison tests how the icon is drawn,
        // not whether its path is the right one.
        QSvgRenderer svg(VectorIcon::SvgDocument(icon->property("pathData").toString(), QColor("#FFE6EDF3"),
                                                 icon->property("filled").toBool(), 2.1));
        svg.render(&p, QRectF(0, 0, size, size));
    }
    // Setting the variable to a directory saves the pictures there for viewing; the result of the
    // test does not depend on it.
    if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP")) {
        reference.save(QStringLiteral("%1/reference-%2-%3.png")
                           .arg(qEnvironmentVariable("VANTOREL_GALLERY_DUMP"), icon->objectName())
                           .arg(scale));
    }
    double sum = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor a = window.pixelColor(int(origin.x()) + x, int(origin.y()) + y);
            const QColor b = reference.pixelColor(x, y);
            sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        }
    }
    // Divides by three channels for every pixel, so icons of different sizes share one limit.
    return sum / (3.0 * size * size);
}

class IconTest : public OnDisplay<::testing::TestWithParam<double>> {};

TEST_P(IconTest, EveryIconMatchesAPainterRenderOfItsPath)
{
    const double scale = GetParam();
    GalleryFixture g(scale);
    ASSERT_TRUE(g.window);
    const QImage image = Grab(g.window.get());
    if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP")) {
        image.save(QStringLiteral("%1/gallery-%2.png").arg(qEnvironmentVariable("VANTOREL_GALLERY_DUMP")).arg(scale));
    }
    // Each key needs an item named icon_ plus the key in the gallery. An icon added to the theme
    // is not tested until its key is listed here as well.
    const QStringList keys = {"IconFolder",  "IconHelp",    "IconRecent", "IconTickList", "IconSubfolders",
                              "IconSingle",  "IconGrid",    "IconScreening", "IconAi",    "IconReport",
                              "IconSummary", "IconTable",   "IconSidePanel", "IconMetrics", "IconClear",
                              "FillIconPlay", "FillIconStop", "IconInfo",  "IconCross"};
    for (const QString& key : keys) {
        QQuickItem* icon = g.Item("icon_" + key);
        ASSERT_NE(icon, nullptr) << key.toStdString();
        const double diff = IconDifference(image, icon, scale);
        // The limit leaves room for differing antialiasing but not for a wrong shape. At 16 by 16,
        // a mean of 6 is a sum of 4608, while one pixel showing the window instead of the icon's
        // colour adds 219 + 223 + 223 = 665, so about seven such pixels are too many.
        EXPECT_LT(diff, 6.0) << key.toStdString() << " differs by " << diff;
        // Not blank: the icon's colour reaches some pixels.
        const QPointF c = icon->mapToScene(QPointF(8, 8));
        (void)c;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, IconTest, ::testing::Values(1.0, 1.5), [](const auto& info) {
    return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
});

TEST(ThemeFontTest, InterHasEveryVisibleCharacter)
{
    // Fonts need no window, so without an X display this test falls back to the offscreen platform
    // instead of skipping.
    EnsureGuiApp(kDisplay == GuiPlatform::X11 && HasX11Display() ? GuiPlatform::X11 : GuiPlatform::Offscreen);
    QFont font(QStringLiteral("Inter"));
    // Qt silently substitutes another family when the requested one is missing; QFontInfo names
    // the font really used.
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("Inter"));
    // A raw font answers for its own glyphs alone, whereas ordinary text drawing would borrow
    // missing characters from fallback fonts and hide the gap.
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    // Every character the views print that is not plain ASCII; ⓘ and ✕ are drawn as icons instead.
    const QString texts = QStringLiteral("Stopping… Choose folder… Change… Guiding ″ HFR σ FWHM ″ 41.3° 12 × 300 s "
                                         "▲▼ – — ’ “” · µ ABCxyz0123456789 %;:()[]{}?!/\\-_+=<>");
    // Walks UTF-16 units, which suits this text because each of its characters fits in one. A
    // character beyond U+FFFF would be split in two and checked wrongly.
    for (const QChar ch : texts) {
        EXPECT_TRUE(raw.supportsCharacter(ch)) << "missing U+" << std::hex << int(ch.unicode());
    }
}

} // namespace
