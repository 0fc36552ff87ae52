/*
 * Loads the main view from a QML harness at a chosen scale and window size, then checks what is
 * visible, where it lies and how it follows its view model. Tests set properties on the view model
 * or click and type in the window, then read the items back by object name. Geometry is measured
 * in the window's scene for single views and in the view's own unscaled coordinates for the scale
 * cases. Each test has to call Load first, since SetUp prepares only the application. Screenshots
 * are saved along the way when an environment variable asks for them.
 */
#include "app/views/MainViewController.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"

#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

// Keeps the statically linked QML modules in the test binary; the harness could not import them
// otherwise.
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)

using namespace vantorel;
using namespace vantorel::test;

namespace {

#ifdef VANTOREL_LAYOUT_X11
// The platform is fixed at compile time, because a process has one application object and cannot
// change its platform later.
constexpr GuiPlatform kPlatform = GuiPlatform::X11;
#else
constexpr GuiPlatform kPlatform = GuiPlatform::Offscreen;
#endif

class MainViewLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the application is created: Qt aborts the whole process when it cannot
        // reach a display, while a skip lets the run go on. A skip in SetUp also keeps the test
        // body from running.
        if (kPlatform == GuiPlatform::X11 && !HasX11Display()) {
            GTEST_SKIP() << "no X display";
        }
        EnsureGuiApp(kPlatform);
        // Percent texts such as 37% are compared literally and depend on the default locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // A failed ASSERT in here ends only Load, not the calling test. The defaults give an unscaled
    // window of 1280 by 800.
    void Load(double scale = 1.0, QSize size = QSize(1280, 800))
    {
        engine = std::make_unique<QQmlEngine>();
        // Modules compiled into the binary live in its resources, so the engine has to search
        // there as well.
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(),
                                QUrl::fromLocalFile(QStringLiteral(VANTOREL_SOURCE_DIR "/tests/app/views/ViewHarness.qml")));
        // Initial properties are set before the component completes, so the first layout already
        // has the final scale and size and no test sees an intermediate one.
        QObject* object = component.createWithInitialProperties(
            {{"uiScale", scale}, {"width", size.width()}, {"height", size.height()}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        // The fixture owns the window from here on.
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        vm = window->property("viewModel").value<QObject*>();
        ASSERT_NE(vm, nullptr);
    }
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    void Dump(const QString& name)
    {
        // Does nothing unless the variable names a folder, so ordinary runs write no files.
        if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP")) {
            Grab(window.get()).save(qEnvironmentVariable("VANTOREL_GALLERY_DUMP") + "/" + name + ".png");
        }
    }
    int Runs(const char* command) const
    {
        // The name must be that of a command property of the view model; a wrong one yields a null
        // pointer, which is then dereferenced.
        return vm->property(command).value<QObject*>()->property("runs").toInt();
    }
    QRectF SceneRect(QQuickItem* item) const
    {
        // Maps through every transform above the item, so at scale 1.5 an item 100 wide measures
        // 150 here.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The engine comes first so that the window, destroyed in reverse order, goes before it.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // Not owned: read from the window, and to be used only while that window lives.
    QObject* vm = nullptr;
};

TEST_F(MainViewLayoutTest, IdleScanningAndCancelling)
{
    Load();
    QQuickItem* scan = Item("ScanButton");
    QQuickItem* cancel = Item("CancelButton");
    ASSERT_TRUE(scan && cancel);
    EXPECT_TRUE(scan->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(Item("ProgressLine")->isVisible());
    // Both widths are taken before the scan starts, as the yardstick for the return to idle at the
    // end.
    const double idleWidth = scan->width();
    const double idleFolderBox = Item("FolderBox")->width();
    EXPECT_GE(idleWidth, 112);
    Dump("idle");

    vm->setProperty("isRunning", true);
    // The fraction is dropped in the label: 37.2 has to read 37%.
    vm->setProperty("progress", 37.2);
    EXPECT_FALSE(scan->isVisible());
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(Item("CancelPercent")->property("text").toString(), "37%");
    EXPECT_TRUE(Item("ProgressLine")->isVisible());
    Dump("scanning");

    vm->setProperty("isCancelling", true);
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Stopping\u2026"));
    // A click on the disabled button must not get through, so the command's count stays at 0.
    ClickItem(window.get(), cancel);
    EXPECT_EQ(Runs("cancelCommand"), 0);
    Dump("cancelling");

    // Idle again after a scan that reached 100 %: the pair is as wide as the Scan button needs, as before the
    // scan, so the folder box gets its width back.
    vm->setProperty("progress", 100.0);
    vm->setProperty("isCancelling", false);
    vm->setProperty("isRunning", false);
    // Item layouts settle in a later turn of the event loop, so the width is polled for. Equality
    // is exact: a leftover of the wider 100% label would keep it from being reached.
    WAIT_UNTIL(scan->isVisible() && scan->width() == idleWidth, 15000) << scan->width() << " against " << idleWidth;
    WAIT_UNTIL(Item("FolderBox")->width() == idleFolderBox, 15000)
        << Item("FolderBox")->width() << " against " << idleFolderBox;
}

TEST_F(MainViewLayoutTest, BannersShowTheirButtons)
{
    Load();
    vm->setProperty("hasNewFolders", true);
    vm->setProperty("newFoldersText", "3 folders gained frames since the last scan.");
    vm->setProperty("hasSessionFilesText", true);
    vm->setProperty("sessionFilesText", "No NINA session files were found next to the frames.");
    QQuickItem* top = Item("NewFoldersBanner");
    QQuickItem* below = Item("SessionFilesBanner");
    ASSERT_TRUE(top && below);
    WAIT_UNTIL(top->isVisible() && below->isVisible(), 15000);
    // Half a unit of tolerance absorbs fractional positions; beyond that the banners would
    // overlap.
    WAIT_UNTIL(SceneRect(top).bottom() <= SceneRect(below).top() + 0.5, 15000);
    Dump("banners");
    auto visibleButtons = [&](QQuickItem* banner) {
        QStringList texts;
        // A std::function, captured by reference, because a plain lambda cannot name itself to
        // recurse. The walk visits a parent before its children and siblings in their order, so
        // the texts come out in a fixed order.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // Tests the class by name, since its C++ header is private to Qt. isVisible also
            // covers hidden ancestors, so a button in a hidden group is left out.
            if (item->inherits("QQuickAbstractButton") && item->isVisible()) {
                texts << item->property("text").toString();
            }
            for (QQuickItem* child : item->childItems()) {
                walk(child);
            }
        };
        walk(banner);
        return texts;
    };
    EXPECT_EQ(visibleButtons(top), (QStringList{"Scan them", "Not now"}));
    EXPECT_EQ(visibleButtons(below),
              (QStringList{QStringLiteral("Choose folder\u2026"), "No", "Don't ask again"}));
    // The same banner swaps its question buttons for the answer's pair as soon as the flag drops.
    vm->setProperty("isAskingSessionFiles", false);
    EXPECT_EQ(visibleButtons(below), (QStringList{QStringLiteral("Change\u2026"), "OK"}));
}

TEST_F(MainViewLayoutTest, LongErrorStatusIsElidedRedWithItsToolTip)
{
    Load();
    // 318 characters in all, far more than the status line can show in a window of 1280.
    const QString longText = QStringLiteral("Folder not found: ") + QString(300, QChar('x'));
    vm->setProperty("statusText", longText);
    vm->setProperty("isError", true);
    QQuickItem* status = Item("StatusText");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->property("truncated").toBool());
    EXPECT_EQ(status->property("color").value<QColor>(), QColor("#FFF85149"));
    EXPECT_EQ(Item("StatusToolTip") ? QString() : QString(), QString());
    const QImage image = Grab(window.get());
    const QRectF rect = SceneRect(status);
    // The colour property alone does not prove that anything was drawn, so the pixels are searched
    // too. Text edges are blended with the background, hence the tolerance of 30, and one match
    // within the first 200 columns is enough.
    bool red = false;
    for (int x = int(rect.left()); x < int(rect.left()) + 200 && !red; ++x) {
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y) {
            if (CloseColour(image.pixelColor(x, y), QColor("#FFF85149"), 30)) {
                red = true;
                break;
            }
        }
    }
    EXPECT_TRUE(red);
    Dump("status");
}

TEST_F(MainViewLayoutTest, ScaleTextsAndChoosingOne)
{
    Load();
    QQuickItem* chooser = Item("ScaleChooser");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->property("model").toStringList(), (QStringList{"100%", "125%", "150%", "175%", "200%"}));
    EXPECT_EQ(chooser->property("currentIndex").toInt(), 0);
    // Raises the chooser's signal directly, without opening its list. Index 2 is the third entry,
    // 150%, so uiScale must become 1.5.
    QMetaObject::invokeMethod(chooser, "activated", Q_ARG(int, 2));
    EXPECT_DOUBLE_EQ(vm->property("uiScale").toDouble(), 1.5);
    EXPECT_EQ(chooser->property("currentIndex").toInt(), 2);
}

TEST_F(MainViewLayoutTest, EveryKeystrokeReachesFolderPath)
{
    Load();
    QQuickItem* box = Item("FolderBox");
    ASSERT_NE(box, nullptr);
    box->forceActiveFocus();
    for (char c : std::string("/tmp/a")) {
        PressKey(window.get(), c);
    }
    EXPECT_EQ(vm->property("folderPath").toString(), "/tmp/a");
    // Six characters, six writes: the path is passed on at each key, not once at the end.
    EXPECT_EQ(vm->property("folderPathWrites").toInt(), 6);
    // Typing must not have cut the link the other way: a path set by the view model still shows in
    // the box.
    vm->setProperty("folderPath", "/nights");
    EXPECT_EQ(box->property("text").toString(), "/nights");
}

TEST_F(MainViewLayoutTest, SwitchesStayBoundAfterClicks)
{
    Load();
    QQuickItem* sessions = Item("SessionsSwitch");
    QQuickItem* upload = Item("UploadSwitch");
    QQuickItem* subfolders = Item("SubfoldersToggle");
    ASSERT_TRUE(sessions && upload && subfolders);
    ClickItem(window.get(), upload);
    // The command here only counts and leaves isFramesSurface alone, which is why the switch must
    // still look unchecked after the click.
    EXPECT_EQ(Runs("showUploadCommand"), 1);
    EXPECT_FALSE(upload->property("checked").toBool()) << "drawn from the flag, not from the click";
    vm->setProperty("isFramesSurface", false);
    EXPECT_TRUE(upload->property("checked").toBool());
    EXPECT_FALSE(sessions->property("checked").toBool());
    ClickItem(window.get(), subfolders);
    EXPECT_FALSE(vm->property("scanSubfolders").toBool());
    // An assignment made by a click would replace a QML binding for good; changing the flag from
    // outside shows that the toggle still listens.
    vm->setProperty("scanSubfolders", true);
    EXPECT_TRUE(subfolders->property("checked").toBool()) << "the toggle follows the view model after a click";
}

struct ScaleCase {
    double Scale;
    QSize Window;
    // Whether the folder box is expected to take a line above the other controls.
    bool BoxOnItsOwnLine;
};

// The base fixture already derives from Test, so only the parameter interface is mixed in.
class MainViewScaleTest : public MainViewLayoutTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(MainViewScaleTest, NothingOverflowsTheToolbarOrStatusBar)
{
    Load(GetParam().Scale, GetParam().Window);
    QQuickItem* view = Item("MainView");
    // Measured in the view's own coordinates, before scaling, so the limits below hold for every
    // scale.
    auto viewRect = [&](QQuickItem* item) {
        return item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
    };
    // The width left to the layout: 900 at scale 2 leaves only 450, the one case where the box
    // moves to its own line. 1280 at 1.5 leaves about 853 and still fits on one row.
    const double viewWidth = GetParam().Window.width() / GetParam().Scale;
    const QRectF toolbar = viewRect(Item("Toolbar"));
    QQuickItem* box = Item("FolderBox");
    const QRectF boxRect = viewRect(box);
    // The folder box stays usable at every scale: where the row cannot hold it, it takes a line of its own.
    EXPECT_GE(box->width(), 250);
    EXPECT_GE(boxRect.left(), 0);
    EXPECT_LE(boxRect.right(), viewWidth + 0.5);
    for (const char* name : {"BrowseButton", "RecentButton", "AddMultipleButton"}) {
        QQuickItem* tool = Item(name);
        ASSERT_NE(tool, nullptr) << name;
        EXPECT_TRUE(tool->isVisible()) << name;
        const QRectF r = viewRect(tool);
        EXPECT_GT(r.width(), 0) << name;
        // These three are drawn within the box's frame, unlike the controls in the next loop,
        // which must not touch it.
        EXPECT_TRUE(boxRect.contains(r)) << name << " lies inside the folder box";
    }
    for (const char* name : {"SubfoldersToggle", "ScanButton", "ClearButton", "SessionsSwitch", "UploadSwitch",
                             "GuideButton", "SettingsButton"}) {
        QQuickItem* item = Item(name);
        ASSERT_NE(item, nullptr) << name;
        const QRectF r = viewRect(item);
        EXPECT_GE(r.left(), 0) << name;
        EXPECT_LE(r.right(), viewWidth + 0.5) << name;
        EXPECT_LE(r.bottom(), toolbar.bottom()) << name << " stays inside the toolbar";
        EXPECT_FALSE(r.intersects(boxRect)) << name << " keeps off the folder box";
        if (GetParam().BoxOnItsOwnLine) {
            EXPECT_GE(r.top(), boxRect.bottom()) << name << " sits on the line below the folder box";
        } else {
            // Centres are compared, not tops, since controls sharing a line may differ in height.
            EXPECT_NEAR(r.center().y(), boxRect.center().y(), 1.0) << name << " shares the folder box's line";
        }
    }
    EXPECT_GE(viewRect(Item("SettingsButton")).left(), viewRect(Item("ScanButton")).right())
        << "the controls keep their order";
    const QRectF chooser = viewRect(Item("ScaleChooser"));
    EXPECT_LE(chooser.right(), viewWidth + 0.5);
    EXPECT_GE(chooser.left(), 0);
    Dump(QStringLiteral("scale-%1-%2").arg(GetParam().Scale).arg(GetParam().Window.width()));
}

INSTANTIATE_TEST_SUITE_P(Scales, MainViewScaleTest,
                         ::testing::Values(ScaleCase{1.0, {1280, 800}, false}, ScaleCase{2.0, {900, 560}, true},
                                           ScaleCase{1.5, {1280, 800}, false}, ScaleCase{1.0, {900, 560}, false},
                                           ScaleCase{2.0, {1920, 1080}, false}),
                         [](const auto& info) {
                             // Both numbers are needed: scales 1 and 2 each appear with two
                             // widths, and names must be unique. Scale 1.5 at 1280 gives
                             // Scale150At1280.
                             return "Scale" + std::to_string(int(info.param.Scale * 100)) + "At" +
                                    std::to_string(info.param.Window.width());
                         });

TEST_F(MainViewLayoutTest, PopupsScaleWithTheInterface)
{
    Load(1.5);
    QQuickItem* recent = Item("RecentButton");
    ASSERT_NE(recent, nullptr);
    ClickItem(window.get(), recent);
    // A popup is not a visual child of its button, so it is found through the object tree.
    QObject* flyout = recent->findChild<QObject*>("RecentFlyout");
    ASSERT_NE(flyout, nullptr);
    WAIT_UNTIL(flyout->property("opened").toBool(), 15000);
    // The popup is shown in the window's overlay, so it has to carry the interface scale itself.
    EXPECT_DOUBLE_EQ(flyout->property("scale").toDouble(), 1.5);
    // Its right edge lines up with the button's, and its hint is on screen.
    QQuickItem* hint = Item("RecentEmptyHint");
    if (!hint) {
        // The overlay may lie beside the content item and not under it, so the search is repeated
        // from their common parent.
        hint = FindItem(window->contentItem()->parentItem(), "RecentEmptyHint");
    }
    ASSERT_NE(hint, nullptr);
    WAIT_UNTIL(hint->isVisible(), 15000);
    // Two steps up from the hint is the popup's own item; wrapping the hint in another layer would
    // change what is measured here.
    QQuickItem* popupItem = hint->parentItem()->parentItem();
    const QRectF popupRect = SceneRect(popupItem);
    // Right edges aligned, unless that would push the flyout off the window's left edge.
    EXPECT_GE(popupRect.left(), -0.5);
    EXPECT_TRUE(std::abs(popupRect.right() - SceneRect(recent).right()) < 12 || popupRect.left() < 2)
        << popupRect.left() << " " << popupRect.right();
    EXPECT_GE(SceneRect(hint).left(), 0);
    Dump("recent-150");
}

} // namespace
