// The settings, confirmation, welcome and crash cards over the real main view model: what they show, what
// their buttons run, how they stack, and that their backdrops keep pointer input from what lies beneath.
#include "tests/app/QuickTestSupport.h"
#include "tests/viewmodels/FakeScan.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "service/SyncSettings.h"
#include "viewmodels/FolderPickerViewModel.h"
#include "viewmodels/MainViewModel.h"
#include "viewmodels/UiFailures.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QSet>
#include <QtQml/QQmlExtensionPlugin>

#include <fstream>
#include <functional>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)

namespace vantorel::testing {
namespace {

using vantorel::test::CloseColour;
using vantorel::test::FindItem;
using vantorel::test::PixelAt;
using vantorel::test::PressKey;
using vantorel::test::ShownAt;

#ifdef VANTOREL_OVERLAYS_X11
constexpr vantorel::test::GuiPlatform kPlatform = vantorel::test::GuiPlatform::X11;
#else
constexpr vantorel::test::GuiPlatform kPlatform = vantorel::test::GuiPlatform::Offscreen;
#endif

class OverlaysTest : public ViewModelTest {
protected:
    void SetUp() override
    {
        if (kPlatform == vantorel::test::GuiPlatform::X11 && !vantorel::test::HasX11Display()) {
            GTEST_SKIP() << "no X display";
        }
        vantorel::test::EnsureGuiApp(kPlatform);
        ViewModelTest::SetUp();
        // As the program runs: the server in use is the standard one unless --server names another.
        SyncSettings::HonourSavedServer = false;
        SyncSettings::ServerOverride.reset();
    }
    void TearDown() override
    {
        m_window.reset();
        m_engine.reset();
        if (m_vm) {
            m_vm->CloseScanCache();
        }
        m_vm.reset();
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
        ViewModelTest::TearDown();
    }
    void Show(std::unique_ptr<MainViewModel> vm = nullptr)
    {
        m_vm = vm ? std::move(vm) : std::make_unique<MainViewModel>();
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(m_engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                    VANTOREL_SOURCE_DIR "/tests/app/views/EndToEndHarness.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject* object =
            component.createWithInitialProperties({{"viewModel", QVariant::fromValue<QObject*>(m_vm.get())}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QQuickItem* Item(const QString& name) const { return FindItem(m_window->contentItem(), name); }
    // Runs the event loop until the condition holds or the time is up; whether it came to hold.
    static bool Eventually(const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    // The item of that name inside a given overlay.
    QQuickItem* In(const QString& overlay, const QString& name) const { return FindItem(Item(overlay), name); }
    // The item's middle where the window shows it, once laid out.
    QPoint Centre(QQuickItem* item) const { return ShownAt(m_window.get(), item); }
    // Clicks the item where the window shows it, once laid out (a card that just opened is placed then).
    void Click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        vantorel::test::ClickItem(m_window.get(), item, {}, std::nullopt, button);
    }
    // Clicks a place of the window that is no item of its own (a backdrop), once laid out.
    void ClickAt(QPoint point) { vantorel::test::ClickAt(m_window.get(), point); }
    // Every text shown by visible items below an item (labels, buttons, check boxes), in tree order.
    static void Texts(QQuickItem* item, QStringList& out)
    {
        if (!item || !item->isVisible()) {
            return;
        }
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty() && !out.contains(text.toString())) {
            out << text.toString();
        }
        for (QQuickItem* child : item->childItems()) {
            Texts(child, out);
        }
    }
    QStringList TextsOf(const QString& name) const
    {
        QStringList out;
        Texts(Item(name), out);
        return out;
    }
    // Saves the window's picture for a look by eye: into the folder VANTOREL_OVERLAY_DUMP names, or on the X
    // display into the build's screenshots folder, which CI keeps.
    void Dump(const QString& name)
    {
        QString folder = qEnvironmentVariable("VANTOREL_OVERLAY_DUMP");
#ifdef VANTOREL_OVERLAY_SHOTS
        if (folder.isEmpty()) {
            folder = QStringLiteral(VANTOREL_OVERLAY_SHOTS);
        }
#endif
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            vantorel::test::Grab(m_window.get()).save(folder + "/" + name + ".png");
        }
    }
    std::filesystem::path ScanDatabase() const { return Home().DataFolder() / "scans.db"; }

    std::unique_ptr<MainViewModel> m_vm;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// ---- settings

TEST_F(OverlaysTest, SettingsShowTheirTextsAndWriteTheirSwitches)
{
    AppSettings::Current().ShowWelcome = false;
    AppSettings::Current().KeepScans = false;
    Show();
    EXPECT_FALSE(Item("SettingsOverlay")->isVisible());
    Click(Item("SettingsButton"));
    EXPECT_TRUE(Eventually([&] { return Item("SettingsOverlay")->isVisible(); }));
    EXPECT_TRUE(Eventually([&] { return m_vm->StoredScansSummary() == "Nothing stored."; }));

    const QStringList texts = TextsOf("SettingsOverlay");
    for (const char* expected :
         {"Settings", "SCANNING", "Measure the stars in every frame", "Ask for NINA session files after a scan",
          "STORED SCANS", "Keep measured frames on this computer", "Nothing stored.", "Delete stored scans\u2026",
          "Close"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << " in " << texts.join(" | ").toStdString();
    }
    // No scan database: nothing to delete. The default server: no server section.
    Dump("settings");
    EXPECT_FALSE(std::filesystem::exists(ScanDatabase()));
    EXPECT_FALSE(m_vm->CanDeleteStoredScans());
    EXPECT_FALSE(In("SettingsOverlay", "DeleteStoredScansButton")->isEnabled());
    EXPECT_FALSE(In("SettingsOverlay", "ServerSection")->isVisible());

    Click(In("SettingsOverlay", "KeepScansBox"));
    EXPECT_TRUE(m_vm->KeepScans());
    EXPECT_TRUE(AppSettings::Current().KeepScans);
    EXPECT_TRUE(In("SettingsOverlay", "KeepScansBox")->property("checked").toBool());
    Click(In("SettingsOverlay", "MeasureStarsBox"));
    EXPECT_FALSE(m_vm->MeasureStars());
    Click(In("SettingsOverlay", "AskSessionFilesBox"));
    EXPECT_FALSE(m_vm->AskForSessionFiles());
    // The view model's value comes back to the box when it changes elsewhere.
    m_vm->SetMeasureStars(true);
    EXPECT_TRUE(In("SettingsOverlay", "MeasureStarsBox")->property("checked").toBool());

    Click(In("SettingsOverlay", "CloseSettingsButton"));
    EXPECT_FALSE(m_vm->IsSettingsVisible());
    EXPECT_FALSE(Item("SettingsOverlay")->isVisible());
}

TEST_F(OverlaysTest, WhileScanningTheSwitchesAndTheDeleteButtonAreDisabled)
{
    AppSettings::Current().ShowWelcome = false;
    FakeScan fake;
    fake.ListingBlocksUntilCancelled = true;
    Show(std::make_unique<MainViewModel>(fake.Services(), nullptr));
    ASSERT_TRUE(std::filesystem::exists(ScanDatabase()));
    const auto night = Home().Root() / "night";
    std::filesystem::create_directories(night);
    m_vm->SetFolderPath(QString::fromStdString(night.string()));
    m_vm->ScanCommand()->execute();
    ASSERT_TRUE(Eventually([&] { return m_vm->IsRunning(); }, 5000));
    m_vm->OpenSettingsCommand()->execute();
    EXPECT_TRUE(Eventually([&] { return Item("SettingsOverlay")->isVisible(); }));
    EXPECT_FALSE(In("SettingsOverlay", "KeepScansBox")->isEnabled());
    EXPECT_FALSE(In("SettingsOverlay", "MeasureStarsBox")->isEnabled());
    EXPECT_TRUE(In("SettingsOverlay", "AskSessionFilesBox")->isEnabled());
    EXPECT_FALSE(In("SettingsOverlay", "DeleteStoredScansButton")->isEnabled());

    m_vm->Cancel();
    ASSERT_TRUE(Eventually([&] { return !m_vm->IsRunning(); }, 10000));
    EXPECT_TRUE(In("SettingsOverlay", "KeepScansBox")->isEnabled());
    EXPECT_TRUE(In("SettingsOverlay", "MeasureStarsBox")->isEnabled());
    EXPECT_TRUE(Eventually([&] { return In("SettingsOverlay", "DeleteStoredScansButton")->isEnabled(); }));
}

TEST_F(OverlaysTest, TheServerSectionShowsOnlyForAnotherServer)
{
    AppSettings::Current().ShowWelcome = false;
    ASSERT_TRUE(SyncSettings::SetServerOverride("http://127.0.0.1:8123"));
    Show();
    m_vm->OpenSettingsCommand()->execute();
    ASSERT_TRUE(In("SettingsOverlay", "ServerSection")->isVisible());
    const QStringList texts = TextsOf("SettingsOverlay");
    EXPECT_TRUE(texts.contains("VANTOREL SERVER"));
    const QString note = In("SettingsOverlay", "ServerNote")->property("text").toString();
    EXPECT_EQ(note, m_vm->Publish()->ServerNote());
    EXPECT_TRUE(note.contains("127.0.0.1:8123")) << note.toStdString();
}

// ---- confirmation

TEST_F(OverlaysTest, DeletingStoredScansAsksOnTopOfTheSettingsInRed)
{
    AppSettings::Current().ShowWelcome = false;
    Show();
    ASSERT_TRUE(std::filesystem::exists(ScanDatabase()));
    m_vm->OpenSettingsCommand()->execute();
    EXPECT_TRUE(Eventually([&] { return In("SettingsOverlay", "DeleteStoredScansButton")->isEnabled(); }));

    Click(In("SettingsOverlay", "DeleteStoredScansButton"));
    ASSERT_TRUE(Item("ConfirmOverlay")->isVisible());
    EXPECT_TRUE(Item("SettingsOverlay")->isVisible());
    // The confirmation is drawn over the settings card: a click on its button reaches it, not the card beneath.
    QQuickItem* action = In("ConfirmOverlay", "ConfirmActionButton");
    EXPECT_EQ(action->property("text").toString(), QStringLiteral("Delete"));
    EXPECT_EQ(action->property("classes").toStringList(), QStringList{"danger"});
    EXPECT_EQ(In("ConfirmOverlay", "ConfirmTitle")->property("text").toString(),
              QStringLiteral("Delete the stored scans?"));
    EXPECT_EQ(In("ConfirmOverlay", "ConfirmMessage")->property("text").toString(),
              QStringLiteral("Every frame will be read from disk again on its next scan. The frames themselves are not touched."));
    const QImage shot = vantorel::test::Grab(m_window.get());
    EXPECT_TRUE(CloseColour(PixelAt(shot, action, 6, action->height() / 2), QColor("#FF3A1A1C"), 12))
        << PixelAt(shot, action, 6, action->height() / 2).name().toStdString();
    Dump("confirm-delete");

    const QString status = m_vm->StatusText();
    Click(In("ConfirmOverlay", "CancelConfirmButton"));
    EXPECT_FALSE(Item("ConfirmOverlay")->isVisible());
    EXPECT_TRUE(Item("SettingsOverlay")->isVisible());
    EXPECT_EQ(m_vm->StatusText(), status);

    Click(In("SettingsOverlay", "DeleteStoredScansButton"));
    Click(In("ConfirmOverlay", "ConfirmActionButton"));
    EXPECT_FALSE(Item("ConfirmOverlay")->isVisible());
    EXPECT_TRUE(Eventually([&] { return m_vm->StatusText() == "Deleted the stored scans."; }, 10000))
        << m_vm->StatusText().toStdString();
    EXPECT_TRUE(Item("SettingsOverlay")->isVisible());
    EXPECT_TRUE(Eventually([&] {
        return In("SettingsOverlay", "StoredScansSummary")->property("text").toString() == "Nothing stored.";
    }));
}

TEST_F(OverlaysTest, ACreateConfirmationUsesTheAccentButtonAndRunsItsAction)
{
    AppSettings::Current().ShowWelcome = false;
    Show();
    int runs = 0;
    bool hiddenWhenRun = false;
    m_vm->RequestConfirm("Create the location?", "M 31 with 212 frames.", [&] {
        ++runs;
        hiddenWhenRun = !m_vm->IsConfirmVisible();
    }, "Create", false);
    ASSERT_TRUE(Item("ConfirmOverlay")->isVisible());
    QQuickItem* action = In("ConfirmOverlay", "ConfirmActionButton");
    EXPECT_EQ(action->property("text").toString(), QStringLiteral("Create"));
    EXPECT_EQ(action->property("classes").toStringList(), QStringList{"accent"});
    const QImage shot = vantorel::test::Grab(m_window.get());
    EXPECT_TRUE(CloseColour(PixelAt(shot, action, 6, action->height() / 2), QColor("#FF7C5CBF"), 12))
        << PixelAt(shot, action, 6, action->height() / 2).name().toStdString();
    // A press on the backdrop or on the card's text runs nothing and keeps the question open.
    ClickAt(QPoint(5, 5));
    Click(In("ConfirmOverlay", "ConfirmMessage"));
    EXPECT_TRUE(m_vm->IsConfirmVisible());
    EXPECT_EQ(runs, 0);
    Click(action);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(hiddenWhenRun);
    EXPECT_FALSE(Item("ConfirmOverlay")->isVisible());
}

// ---- welcome

TEST_F(OverlaysTest, WelcomeIsDismissedByTheBackdropAndPlainTextButNotByItsCheckBox)
{
    Show();
    ASSERT_TRUE(Item("WelcomeOverlay")->isVisible());
    const QStringList texts = TextsOf("WelcomeOverlay");
    for (const char* expected :
         {"Vantorel Uploader", "Send your imaging sessions to Vantorel",
          "Reads the FITS and XISF frames in your session folders and measures each one.",
          "Everything is measured on this machine - the frames themselves are never uploaded.",
          "Matches each session to your Vantorel locations and equipment, and uploads the frame measurements.",
          "Show on startup", "Esc to dismiss", "Get started"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }

    Dump("welcome");
    // The check box takes its own press: the card stays, the choice changes, nothing is saved yet.
    Click(In("WelcomeOverlay", "ShowOnStartupBox"));
    EXPECT_TRUE(m_vm->WelcomeVisible());
    EXPECT_FALSE(m_vm->ShowWelcomeOnStartup());
    EXPECT_TRUE(AppSettings::Current().ShowWelcome);

    // A press on the dark area around the card dismisses it and stores the choice.
    ClickAt(QPoint(8, m_window->height() - 8));
    EXPECT_FALSE(m_vm->WelcomeVisible());
    EXPECT_FALSE(AppSettings::Current().ShowWelcome);
    EXPECT_FALSE(Item("WelcomeOverlay")->isVisible());

    // A press on the card's plain text dismisses it too.
    m_vm->SetWelcomeVisible(true);
    QQuickItem* title = In("WelcomeOverlay", "WelcomeTitle");
    Click(title);
    EXPECT_FALSE(m_vm->WelcomeVisible());

    // "Get started" dismisses through its command and opens the guide.
    m_vm->SetWelcomeVisible(true);
    Click(In("WelcomeOverlay", "GetStartedButton"));
    EXPECT_FALSE(m_vm->WelcomeVisible());
}

TEST_F(OverlaysTest, TheWelcomeCardIsPaintedOnThisRenderer)
{
    Show();
    QQuickItem* card = Item("WelcomeCard");
    ASSERT_NE(card, nullptr);
    const double w = card->width();
    const double h = card->height();
    const QImage shot = vantorel::test::Grab(m_window.get());
    const auto at = [&](double x, double y) { return PixelAt(shot, card, x, y); };
    const auto sum = [](const QColor& c) { return c.red() + c.green() + c.blue(); };

    // The strip along the top runs from violet on the left through blue to green on the right.
    EXPECT_TRUE(CloseColour(at(20, 3.5), QColor("#FF7C5CBF"), 14)) << at(20, 3.5).name().toStdString();
    EXPECT_TRUE(CloseColour(at(w / 2, 3.5), QColor("#FF5E8BD6"), 14)) << at(w / 2, 3.5).name().toStdString();
    EXPECT_TRUE(CloseColour(at(w - 20, 3.5), QColor("#FF3FB950"), 14)) << at(w - 20, 3.5).name().toStdString();
    // The border along the top edge, between the corners.
    EXPECT_TRUE(CloseColour(at(w / 2, 0.5), QColor("#FF2C3644"), 14)) << at(w / 2, 0.5).name().toStdString();
    // The rounded corner shows the backdrop, as just outside the card does, not the picture or the strip.
    EXPECT_TRUE(CloseColour(at(1.5, 1.5), at(-3, 1.5), 4))
        << at(1.5, 1.5).name().toStdString() << " vs " << at(-3, 1.5).name().toStdString();
    // The shadow: just below the card the backdrop is darker than far to the side of it.
    EXPECT_LT(sum(at(w / 2, h + 20)), sum(at(-180, h - 60)))
        << at(w / 2, h + 20).name().toStdString() << " vs " << at(-180, h - 60).name().toStdString();
    // The backdrop itself: #E6040609 over the view.
    EXPECT_LE(sum(at(-180, h - 60)), 3 * 12);
    Dump("welcome-pixels");
}

// ---- crash

TEST_F(OverlaysTest, CrashCoversTheWelcomeAndEscapeClosesThemInTurn)
{
    Show();
    const QString report = QString::fromStdString((Home().Root() / "crash-20250101-120000-000.txt").string());
    {
        std::ofstream out(report.toStdString());
        out << "the whole report\n";
    }
    m_vm->ShowCrash(report, "The app closed unexpectedly last time",
                    "It hit an error it could not recover from. Your frames were not touched. A report was saved; "
                    "sending it helps get this fixed.");
    ASSERT_TRUE(Item("CrashOverlay")->isVisible());
    ASSERT_TRUE(Item("WelcomeOverlay")->isVisible());
    const QStringList texts = TextsOf("CrashOverlay");
    for (const QString& expected : {QStringLiteral("The app closed unexpectedly last time"), QStringLiteral("Report"),
                                    report, QStringLiteral("Close"), QStringLiteral("Open folder"),
                                    QStringLiteral("Copy report")}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    Dump("crash-over-welcome");
    QQuickItem* path = In("CrashOverlay", "CrashReportPath");
    EXPECT_TRUE(path->property("readOnly").toBool());
    EXPECT_TRUE(path->property("selectByMouse").toBool());

    // A press on the crash card's backdrop reaches neither the card nor the welcome card beneath it.
    ClickAt(QPoint(8, 8));
    EXPECT_TRUE(m_vm->CrashVisible());
    EXPECT_TRUE(m_vm->WelcomeVisible());

    // Open folder goes to the system's file manager; Copy report puts the report's text on the clipboard.
    QStringList opened;
    m_vm->OpenFolder = [&](const QString& folder) {
        opened << folder;
        return true;
    };
    Click(In("CrashOverlay", "OpenCrashFolderButton"));
    EXPECT_EQ(opened.size(), 1);
    QGuiApplication::clipboard()->clear();
    Click(In("CrashOverlay", "CopyCrashButton"));
    EXPECT_TRUE(Eventually([&] { return QGuiApplication::clipboard()->text() == "the whole report\n"; }));
    EXPECT_TRUE(Eventually([&] {
        return In("CrashOverlay", "CopyCrashButton")->property("text").toString() == "Copied";
    }));

    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_vm->CrashVisible());
    EXPECT_TRUE(m_vm->WelcomeVisible());
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_vm->WelcomeVisible());
}

TEST_F(OverlaysTest, ALongReportPathWrapsInsideTheCard)
{
    AppSettings::Current().ShowWelcome = false;
    Show();
    const QString path = "/home/someone/.local/share/Vantorel/crash-reports/" + QString(120, 'x') + "/crash-20250101.txt";
    m_vm->ShowCrash(path, "Something went wrong", "message");
    QQuickItem* card = Item("CrashCard");
    QQuickItem* shown = In("CrashOverlay", "CrashReportPath");
    const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    const QRectF pathRect = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->property("contentHeight").toDouble()));
    EXPECT_TRUE(cardRect.contains(pathRect)) << pathRect.width() << " x " << pathRect.height();
    EXPECT_GT(shown->property("lineCount").toInt(), 1);
}

// ---- the backdrops swallow pointer input

TEST_F(OverlaysTest, BackdropsKeepClicksHoverAndTheWheelFromWhatLiesBeneath)
{
    AppSettings::Current().ShowWelcome = false;
    Show();
    QQuickItem* settingsButton = Item("SettingsButton");
    const auto wheelAt = [&](QPointF point) {
        QWheelEvent wheel(point, m_window->mapToGlobal(point), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window.get(), &wheel);
        return wheel.isAccepted();
    };
    // Without an overlay the toolbar's button takes hover (where the platform reports hover at all) and nothing
    // takes a wheel turn over the toolbar.
    QTest::mouseMove(m_window.get(), Centre(settingsButton));
    // The X display reports hover late on a busy machine; elsewhere a short look is enough.
    const bool platformHovers = Eventually([&] { return settingsButton->property("hovered").toBool(); },
                                           kPlatform == vantorel::test::GuiPlatform::X11 ? 10000 : 1000);
    if (kPlatform == vantorel::test::GuiPlatform::X11) {
        EXPECT_TRUE(platformHovers);
    }
    EXPECT_FALSE(wheelAt(QPointF(6, 6)));
    QTest::mouseMove(m_window.get(), QPoint(m_window->width() / 2, m_window->height() / 2));
    EXPECT_TRUE(Eventually([&] { return !settingsButton->property("hovered").toBool(); }));

    m_vm->OpenSettingsCommand()->execute();
    ASSERT_TRUE(Item("SettingsOverlay")->isVisible());
    QTest::mouseMove(m_window.get(), Centre(settingsButton));
    QTest::qWait(50);
    EXPECT_FALSE(settingsButton->property("hovered").toBool());
    EXPECT_TRUE(wheelAt(QPointF(6, 6)));
    // Presses of every button stop at the backdrop: the settings button beneath never runs.
    m_vm->CloseSettings();
    m_vm->RequestConfirm("Title", "Message", [] {}, "Create", false);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        Click(settingsButton, button);
    }
    EXPECT_FALSE(m_vm->IsSettingsVisible());
    EXPECT_TRUE(m_vm->IsConfirmVisible());

    // The welcome backdrop takes the press (and dismisses itself); the settings do not open.
    m_vm->CancelConfirm();
    m_vm->SetWelcomeVisible(true);
    ClickAt(Centre(settingsButton));
    EXPECT_FALSE(m_vm->IsSettingsVisible());
    EXPECT_FALSE(m_vm->WelcomeVisible());
}

// ---- keyboard focus

// One overlay as the keyboard meets it: how it opens, the control that takes the focus, how it closes.
struct FocusCase {
    const char* Name;
    std::function<void(MainViewModel&)> Open;
    const char* Overlay;
    const char* FirstControl;
    std::function<bool(const MainViewModel&)> IsOpen;
};

void PrintTo(const FocusCase& c, std::ostream* out)
{
    *out << c.Name;
}

class OverlayFocusTest : public OverlaysTest, public ::testing::WithParamInterface<FocusCase> {
protected:
    QQuickItem* Focused() const { return m_window->activeFocusItem(); }
    bool FocusInside(const QString& overlay) const
    {
        QQuickItem* scope = Item(overlay);
        QQuickItem* focused = Focused();
        return scope && focused && (focused == scope || scope->isAncestorOf(focused));
    }
    static std::string NameOf(const QQuickItem* item)
    {
        return item ? item->objectName().toStdString() + " (" + item->metaObject()->className() + ")" : "none";
    }
};

TEST_P(OverlayFocusTest, TheOverlayTakesTheFocusKeepsTabAndGivesItBack)
{
    const FocusCase& c = GetParam();
    AppSettings::Current().ShowWelcome = false;
    Show();
    m_window->requestActivate();
    // The user is typing in the folder box when the overlay opens.
    QQuickItem* folderBox = Item("FolderBox");
    ASSERT_NE(folderBox, nullptr);
    folderBox->forceActiveFocus();
    ASSERT_TRUE(Eventually([&] { return folderBox->hasActiveFocus(); })) << NameOf(Focused());
    const QString folder = m_vm->FolderPath();

    c.Open(*m_vm);
    ASSERT_TRUE(c.IsOpen(*m_vm));
    ASSERT_TRUE(Eventually([&] { return FocusInside(c.Overlay); })) << "focus on " << NameOf(Focused());
    EXPECT_EQ(Focused()->objectName(), QString::fromLatin1(c.FirstControl)) << NameOf(Focused());

    // Typing goes to the overlay, never to the box beneath it.
    PressKey(m_window.get(), Qt::Key_A);
    PressKey(m_window.get(), Qt::Key_B);
    EXPECT_EQ(m_vm->FolderPath(), folder);

    // Tab and Shift+Tab go round the overlay's own controls and never reach the page beneath.
    QSet<QQuickItem*> visited{Focused()};
    for (int i = 0; i < 12; ++i) {
        PressKey(m_window.get(), Qt::Key_Tab);
        ASSERT_TRUE(FocusInside(c.Overlay)) << "Tab " << i << " went to " << NameOf(Focused());
        visited.insert(Focused());
    }
    EXPECT_GE(visited.size(), 2);
    QQuickItem* afterTabs = Focused();
    PressKey(m_window.get(), Qt::Key_Tab);
    PressKey(m_window.get(), Qt::Key_Backtab);
    EXPECT_EQ(Focused(), afterTabs) << NameOf(Focused());
    for (int i = 0; i < 12; ++i) {
        PressKey(m_window.get(), Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_TRUE(FocusInside(c.Overlay)) << "Shift+Tab " << i << " went to " << NameOf(Focused());
    }
    EXPECT_TRUE(c.IsOpen(*m_vm));

    // Escape closes it and the focus is back in the folder box.
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(c.IsOpen(*m_vm));
    EXPECT_TRUE(Eventually([&] { return folderBox->hasActiveFocus(); })) << "focus on " << NameOf(Focused());
}

INSTANTIATE_TEST_SUITE_P(
    Overlays, OverlayFocusTest,
    ::testing::Values(
        FocusCase{"Settings", [](MainViewModel& vm) { vm.OpenSettingsCommand()->execute(); }, "SettingsOverlay",
                  "MeasureStarsBox", [](const MainViewModel& vm) { return vm.IsSettingsVisible(); }},
        FocusCase{"Confirmation",
                  [](MainViewModel& vm) { vm.RequestConfirm("Delete?", "Gone for good.", [] {}, "Delete", true); },
                  "ConfirmOverlay", "CancelConfirmButton",
                  [](const MainViewModel& vm) { return vm.IsConfirmVisible(); }},
        FocusCase{"Preview", [](MainViewModel& vm) { vm.SetIsPreviewVisible(true); }, "PreviewOverlay",
                  "PreviewCloseButton", [](const MainViewModel& vm) { return vm.IsPreviewVisible(); }},
        FocusCase{"Welcome", [](MainViewModel& vm) { vm.SetWelcomeVisible(true); }, "WelcomeOverlay",
                  "GetStartedButton", [](const MainViewModel& vm) { return vm.WelcomeVisible(); }},
        FocusCase{"Crash",
                  [](MainViewModel& vm) { vm.ShowCrash(QStringLiteral("/tmp/report.txt"), "Crashed", "Sorry."); },
                  "CrashOverlay", "CloseCrashButton", [](const MainViewModel& vm) { return vm.CrashVisible(); }},
        FocusCase{"FolderPicker", [](MainViewModel& vm) { UiFailures::StartUiTask(vm.FolderPicker()->OpenAsync()); },
                  "FolderPickerOverlay", "FolderPickerOverlay",
                  [](const MainViewModel& vm) { return vm.FolderPicker()->IsVisible(); }}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.Name); });

TEST_F(OverlayFocusTest, AConfirmationOverTheSettingsGivesTheFocusBackToTheButtonThatAsked)
{
    AppSettings::Current().ShowWelcome = false;
    Show();
    m_window->requestActivate();
    m_vm->OpenSettingsCommand()->execute();
    QQuickItem* deleteButton = In("SettingsOverlay", "DeleteStoredScansButton");
    ASSERT_TRUE(Eventually([&] { return deleteButton->isEnabled() && FocusInside("SettingsOverlay"); }));
    deleteButton->forceActiveFocus(Qt::TabFocusReason);
    PressKey(m_window.get(), Qt::Key_Space);
    ASSERT_TRUE(m_vm->IsConfirmVisible());
    ASSERT_TRUE(Eventually([&] { return FocusInside("ConfirmOverlay"); })) << NameOf(Focused());

    // While the confirmation is on top, Tab stays in it although the settings card is open beneath.
    for (int i = 0; i < 4; ++i) {
        PressKey(m_window.get(), Qt::Key_Tab);
        ASSERT_TRUE(FocusInside("ConfirmOverlay")) << NameOf(Focused());
    }
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_vm->IsConfirmVisible());
    EXPECT_TRUE(m_vm->IsSettingsVisible());
    EXPECT_TRUE(Eventually([&] { return deleteButton->hasActiveFocus(); })) << NameOf(Focused());
    QTest::qWait(20);
    EXPECT_TRUE(deleteButton->hasActiveFocus()) << NameOf(Focused());

    // Closing the settings leaves the focus on the view itself, where the window's shortcuts work.
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_vm->IsSettingsVisible());
    EXPECT_TRUE(Eventually([&] { return Focused() && !FocusInside("SettingsOverlay") && Focused()->isVisible(); }))
        << NameOf(Focused());
    const bool guide = m_vm->GuideVisible();
    PressKey(m_window.get(), Qt::Key_F1);
    EXPECT_NE(m_vm->GuideVisible(), guide);
}

TEST_F(OverlayFocusTest, AtStartTheCrashCardHoldsTheFocusAndTheWelcomeCardTakesItNext)
{
    Show();
    m_window->requestActivate();
    m_vm->ShowCrash(QStringLiteral("/tmp/report.txt"), "Crashed", "Sorry.");
    ASSERT_TRUE(m_vm->WelcomeVisible());
    ASSERT_TRUE(Eventually([&] { return FocusInside("CrashOverlay"); })) << NameOf(Focused());
    QTest::qWait(20);
    EXPECT_TRUE(FocusInside("CrashOverlay")) << NameOf(Focused());
    PressKey(m_window.get(), Qt::Key_Tab);
    EXPECT_TRUE(FocusInside("CrashOverlay")) << NameOf(Focused());

    PressKey(m_window.get(), Qt::Key_Escape);
    ASSERT_FALSE(m_vm->CrashVisible());
    ASSERT_TRUE(Eventually([&] { return FocusInside("WelcomeOverlay"); })) << NameOf(Focused());
    EXPECT_EQ(Focused()->objectName(), QStringLiteral("GetStartedButton"));
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_vm->WelcomeVisible());
}

TEST_F(OverlayFocusTest, AControlReachedByTabShowsTheFocusRingAndOnlyThen)
{
    AppSettings::Current().ShowWelcome = false;
    Show();
    m_window->requestActivate();
    m_vm->RequestConfirm("Create?", "A location.", [] {}, "Create", false);
    QQuickItem* cancel = In("ConfirmOverlay", "CancelConfirmButton");
    QQuickItem* action = In("ConfirmOverlay", "ConfirmActionButton");
    ASSERT_TRUE(Eventually([&] { return cancel->hasActiveFocus(); })) << NameOf(Focused());
    const QColor ring("#FFE6EDF3");
    // Focused on opening, not by the keyboard: no ring.
    QImage shot = vantorel::test::Grab(m_window.get());
    EXPECT_FALSE(CloseColour(PixelAt(shot, cancel, cancel->width() / 2, 1), ring, 40))
        << PixelAt(shot, cancel, cancel->width() / 2, 1).name().toStdString();

    PressKey(m_window.get(), Qt::Key_Tab);
    ASSERT_TRUE(action->hasActiveFocus()) << NameOf(Focused());
    shot = vantorel::test::Grab(m_window.get());
    // The ring is light on the accent button as on the plain one.
    EXPECT_TRUE(CloseColour(PixelAt(shot, action, action->width() / 2, 1), ring, 40))
        << PixelAt(shot, action, action->width() / 2, 1).name().toStdString();
    EXPECT_FALSE(CloseColour(PixelAt(shot, cancel, cancel->width() / 2, 1), ring, 40));
    PressKey(m_window.get(), Qt::Key_Tab);
    ASSERT_TRUE(cancel->hasActiveFocus()) << NameOf(Focused());
    shot = vantorel::test::Grab(m_window.get());
    EXPECT_TRUE(CloseColour(PixelAt(shot, cancel, cancel->width() / 2, 1), ring, 40))
        << PixelAt(shot, cancel, cancel->width() / 2, 1).name().toStdString();
    Dump("confirm-focus-ring");
}

} // namespace
} // namespace vantorel::testing
