// The account card and the tags row with the real account view model, against the stand-in of the service and
// a real secret store (scripts/with-keyring.sh).
#include "tests/app/QuickTestSupport.h"
#include "tests/viewmodels/PublishTestSupport.h"
#include "viewmodels/PublishViewModel.h"

#include <QDir>
#include <QHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <memory>

// The QML modules are static plugins. These references keep them in the executable, so that the
// QML imports can find their types.
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::FindItem;
using test::GuiPlatform;
using testing::Await;
using testing::FakeService;
using testing::WaitUntil;

#ifdef VANTOREL_ACCOUNT_X11
// Chosen at compile time because a process has one application object, and the first EnsureGuiApp
// call fixes its platform.
constexpr GuiPlatform kDisplay = GuiPlatform::X11;
#else
constexpr GuiPlatform kDisplay = GuiPlatform::Offscreen;
#endif

// A token with which the fake service lets a sign-in succeed. TypeInto can type it because its
// characters are all Latin-1.
const QString AnnToken = QStringLiteral("ann-api-token");

// Gives each test its own temporary home, fake service, view model and QML window. Tests act
// either on the view model directly, to reach a state quickly, or through clicks and keys on the
// card, and then compare the two sides.
class AccountCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp before anything is made. GoogleTest still calls TearDown,
        // where resetting the empty pointers does nothing.
        if (kDisplay == GuiPlatform::X11 && !test::HasX11Display())
            GTEST_SKIP() << "no X display";
        test::EnsureGuiApp(kDisplay);
        testing::PinCultureAndZone();
        m_home = std::make_unique<testing::TempHome>();
        m_service = std::make_unique<FakeService>(testing::AccountSeed());
        // Static settings shared by the whole process. They are set before Open, so that the view
        // model starts with the fake service's address, and TearDown puts them back for the next
        // test.
        SyncSettings::HonourSavedServer = false;
        SyncSettings::ServerOverride = m_service->BaseUrl();
        Open();
    }
    void TearDown() override {
        // The view model goes first, while the service and the home it works with still exist.
        Close();
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
        m_service.reset();
        m_home.reset();
    }

    // A started account view model and the card's window on it.
    void Open() {
        m_vm = std::make_unique<PublishViewModel>(m_clock.Services(), nullptr);
        // The start has finished before any QML is loaded, so the first bindings already see a
        // started view model.
        Await(m_vm->StartAsync());
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(m_engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                    VANTOREL_SOURCE_DIR "/tests/app/account/AccountHarness.qml")));
        // An initial property is set before the harness completes, so its bindings do not have to
        // run once without a view model.
        QObject* object = component.createWithInitialProperties({{"publish", QVariant::fromValue(m_vm.get())}});
        // A fatal failure here only leaves Open. When it happens during SetUp, GoogleTest does not
        // run the test body.
        ASSERT_TRUE(object) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void Close() {
        // Torn down from user to used: the window's bindings read the view model and its objects
        // need the engine. The event loop then runs briefly, so that events still queued are
        // handled before the test goes on.
        m_window.reset();
        m_engine.reset();
        m_vm.reset();
        testing::RunFor(50ms);
    }

    PublishViewModel& Vm() { return *m_vm; }
    QQuickWindow& Window() { return *m_window; }
    FakeService& Service() { return *m_service; }
    QQuickItem* Item(const char* name) {
        QQuickItem* item = FindItem(m_window->contentItem(), QString::fromLatin1(name));
        // A missing item is recorded as a failure even where the caller expects something hidden.
        // Shown then returns false, but the test cannot pass on a misspelt name.
        EXPECT_TRUE(item) << name;
        return item;
    }
    bool Shown(const char* name) {
        QQuickItem* item = Item(name);
        // isVisible also takes hidden parents into account. The height is checked because an item
        // collapsed to nothing can still count as visible.
        return item && item->isVisible() && item->height() > 0;
    }
    QString Text(const char* name) { return Item(name)->property("text").toString(); }
    // Handles timers and queued events first, so that the changes they cause have reached the
    // items before Settle waits for the layout.
    void Layout() {
        // Layouts settle in polish passes.
        QTest::qWait(30);
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::Settle(m_window.get()));
    }

    // Goes past the card and signs in through the view model, for tests that only need the
    // signed-in state.
    void SignInWithToken() {
        Vm().SetApiTokenInput(AnnToken);
        Await(Vm().UseTokenAsync());
        ASSERT_TRUE(Vm().IsSignedIn()) << Vm().AccountStatus().toStdString();
        Layout();
    }

    // Clicks the item where the window shows it, once laid out: a button pushed down by the token box that just
    // opened above it is clicked where it is now.
    void Click(const char* name) {
        QQuickItem* item = Item(name);
        ASSERT_TRUE(item && item->isVisible()) << name;
        test::ClickItem(m_window.get(), item);
    }
    void TypeInto(const char* name, const QString& text) {
        Click(name);
        // The click gives the field the focus, then each character is sent as its own key press.
        // toLatin1 turns a character outside Latin-1 into zero, so the text must stay within that
        // set.
        for (const QChar c : text)
            test::PressKey(m_window.get(), c.toLatin1());
    }

    // The most frequent colour inside the item's rectangle of a grabbed window, other than `except`.
    static QColor DominantColour(const QImage& image, QQuickItem* item, const QColor& except) {
        // The rectangle is in logical units and the image in device pixels. With a ratio of 2, an
        // item from x 10 to 50 is read in columns 20 to 99.
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const double dpr = image.devicePixelRatio();
        QHash<QRgb, int> counts;
        for (int y = int(rect.top() * dpr); y < int(rect.bottom() * dpr); ++y)
            for (int x = int(rect.left() * dpr); x < int(rect.right() * dpr); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Counts exact colours but leaves out anything within 6 per channel of `except`,
                // so that slight shades of the background cannot win. If no pixel is left, the
                // result is black.
                if (!test::CloseColour(c, except, 6))
                    ++counts[c.rgb()];
            }
        QRgb best = 0;
        int bestCount = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > bestCount) {
                best = it.key();
                bestCount = it.value();
            }
        return QColor::fromRgb(best);
    }

    // The brightest colour inside the item's rectangle: for a light text on a dark panel, the colour of the
    // pixels its glyphs cover fully, which is the text's own colour whatever the anti-aliasing.
    static QColor TextColour(const QImage& image, QQuickItem* item) {
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const double dpr = image.devicePixelRatio();
        QColor best;
        // Starts below zero so that even a black pixel, with sum 0, replaces the invalid default
        // colour. Of equally bright pixels the first one wins.
        int bestSum = -1;
        for (int y = int(rect.top() * dpr); y < int(rect.bottom() * dpr); ++y)
            for (int x = int(rect.left() * dpr); x < int(rect.right() * dpr); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() + c.green() + c.blue() > bestSum) {
                    best = c;
                    bestSum = c.red() + c.green() + c.blue();
                }
            }
        return best;
    }

    void SaveShot(const QImage& image, const char* name) {
        // Screenshots are written only when the variable names a folder; the checks do not depend
        // on them.
        const QByteArray folder = qgetenv("VANTOREL_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name) + ".png"));
    }

    // Members are destroyed in reverse order, so the window goes before the engine, the engine
    // before the view model, and the clock, whose services the view model was given, goes last.
    testing::FakeClock m_clock;
    std::unique_ptr<testing::TempHome> m_home;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<PublishViewModel> m_vm;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// ----- what the card shows -----

struct ShowCase {
    // Also used as the suffix of the test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* Name;
    bool SignedIn;
    bool BoxOpen;
    bool AddressSet;
    // Makes GoogleTest print the case's name in messages instead of its raw bytes.
    friend void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.Name; }
};

class AccountCardShowTest : public AccountCardTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(AccountCardShowTest, TheCardShowsWhatTheAccountStateAllows) {
    const ShowCase& c = GetParam();
    // The box is toggled last because a token sign-in closes it: opened earlier, it would be shut
    // again before the checks.
    if (c.SignedIn)
        SignInWithToken();
    if (c.AddressSet)
        Vm().SignIn(); // the browser opener does nothing here
    if (c.BoxOpen)
        Vm().ToggleManualSignIn();
    Layout();
    // Confirms that the view model reached the wanted state, so that a later failure points at the
    // card and not at the preparation.
    ASSERT_EQ(Vm().IsManualSignInVisible(), c.BoxOpen);
    ASSERT_EQ(Vm().SignInUrl().isEmpty(), !c.AddressSet);

    EXPECT_EQ(Text("accountStatus"), Vm().AccountStatus());
    EXPECT_EQ(Shown("signInButton"), !c.SignedIn);
    EXPECT_EQ(Text("signInButton"), c.SignedIn ? QStringLiteral("Re-sign in") : QStringLiteral("Sign in"));
    EXPECT_EQ(Shown("signOutButton"), c.SignedIn);
    EXPECT_EQ(Shown("troubleLink"), !c.SignedIn);
    EXPECT_EQ(Shown("manualBox"), c.BoxOpen);
    // The address needs both flags: in "SignedOutWithAddress" there is an address, but the closed
    // box keeps it hidden.
    EXPECT_EQ(Shown("addressBlock"), c.BoxOpen && c.AddressSet);
    EXPECT_EQ(Shown("linkBox"), c.BoxOpen);
    EXPECT_EQ(Shown("tokenBox"), c.BoxOpen);
    if (c.AddressSet) {
        EXPECT_EQ(Text("signInAddress"), Vm().SignInUrl());
    }
    // A hidden box takes no room: the card is only as tall as what it shows.
    QQuickItem* card = Item("accountCard");
    QQuickItem* box = Item("manualBox");
    if (!c.BoxOpen)
        EXPECT_LT(card->height(), 110.0);
    else
        EXPECT_GT(card->height(), box->height());
}

// Covers all eight combinations of the three flags.
INSTANTIATE_TEST_SUITE_P(
    States, AccountCardShowTest,
    ::testing::Values(ShowCase{"SignedOut", false, false, false}, ShowCase{"SignedOutWithAddress", false, false, true},
                      ShowCase{"SignedOutBoxOpen", false, true, false},
                      ShowCase{"SignedOutBoxOpenWithAddress", false, true, true},
                      ShowCase{"SignedIn", true, false, false}, ShowCase{"SignedInWithAddress", true, false, true},
                      ShowCase{"SignedInBoxOpen", true, true, false},
                      ShowCase{"SignedInBoxOpenWithAddress", true, true, true}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.Name); });

// ----- typing -----

TEST_F(AccountCardTest, ThePastedTokenShowsOnlyBulletsAndReachesTheViewModelAtEachKeystroke) {
    Click("troubleLink");
    Layout();
    ASSERT_TRUE(Vm().IsManualSignInVisible());
    // Made after the box is open, so it counts only the four typed characters.
    QSignalSpy edits(&Vm(), &PublishViewModel::apiTokenInputChanged);
    TypeInto("tokenBox", QStringLiteral("s3cr"));
    EXPECT_EQ(Vm().ApiTokenInput(), QStringLiteral("s3cr"));
    EXPECT_EQ(edits.count(), 4);
    // displayText is what the field draws, while its text property keeps the real characters; four
    // characters give four bullets.
    EXPECT_EQ(Item("tokenBox")->property("displayText").toString(), QString(4, QChar(0x2022)));

    // A refused token stays in its box, still masked.
    Click("useTokenButton");
    ASSERT_TRUE(WaitUntil([&] { return Vm().AccountStatus().startsWith(QStringLiteral("The server rejected")); }));
    EXPECT_EQ(Text("tokenBox"), QStringLiteral("s3cr"));
    EXPECT_EQ(Item("tokenBox")->property("displayText").toString(), QString(4, QChar(0x2022)));
}

TEST_F(AccountCardTest, TagsAreHandedOverAtEachKeystroke) {
    QSignalSpy edits(&Vm(), &PublishViewModel::labelsChanged);
    TypeInto("tagsBox", QStringLiteral("rem"));
    EXPECT_EQ(edits.count(), 3);
    EXPECT_EQ(Vm().Labels(), QStringLiteral("rem"));
    // Read back from the file without any wait, so the tags must be stored by the time the last
    // key press has been handled.
    EXPECT_EQ(SyncSettings::ReadFile().Labels, QStringLiteral("rem"));
}

TEST_F(AccountCardTest, TheTagsBoxKeepsBetween240And420Wide) {
    // The narrowest window comes last, so the box also has to shrink again after the widest one.
    for (int width : {900, 1600, 520}) {
        Window().setWidth(width);
        Layout();
        QQuickItem* tags = Item("tagsBox");
        EXPECT_GE(tags->width(), 240.0) << width;
        EXPECT_LE(tags->width(), 420.0) << width;
        // Aligned left, right after its caption.
        EXPECT_LT(tags->mapToScene(QPointF(0, 0)).x(), 14 + 200.0) << width;
    }
}

// ----- the asynchronous buttons -----

TEST_F(AccountCardTest, UseTokenIsDisabledWhileItRuns) {
    Vm().ToggleManualSignIn();
    Layout();
    // Holds the answer back for 500 ms. Without the delay the request could finish before the test
    // has looked at the disabled button.
    Service().Fault({{"path", "/api/auth/validate"}, {"delayMs", 500}});
    Vm().SetApiTokenInput(AnnToken);
    QQuickItem* button = Item("useTokenButton");
    EXPECT_TRUE(button->isEnabled());
    Click("useTokenButton");
    EXPECT_FALSE(button->isEnabled());
    // Each button follows its own operation, so the other one stays usable.
    EXPECT_TRUE(Item("completeButton")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Vm().IsSignedIn(); }));
    // Waited for separately, since the sign-in state may change before the operation has ended.
    // The pointer is still good: closing the box hides the button but does not delete it.
    ASSERT_TRUE(WaitUntil([&] { return button->isEnabled(); }));
}

TEST_F(AccountCardTest, CompleteSignInIsDisabledWhileItRuns) {
    // Starting the sign-in comes first because the callback link below is built from the address
    // it produces.
    Vm().SignIn();
    Vm().ToggleManualSignIn();
    Layout();
    Vm().SetCallbackUrl(testing::SignInLinkFor(Service(), Vm().SignInUrl()));
    Service().Fault({{"path", "/api/auth/exchange"}, {"delayMs", 500}});
    QQuickItem* button = Item("completeButton");
    Click("completeButton");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(Item("useTokenButton")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return button->isEnabled(); }));
    EXPECT_TRUE(Vm().IsSignedIn()) << Vm().AccountStatus().toStdString();
}

// ----- looks -----

TEST_F(AccountCardTest, TheCardsColoursAreTheThemes) {
    Vm().SignIn();
    Vm().ToggleManualSignIn();
    Layout();
    QImage shot = test::Grab(&Window());
    SaveShot(shot, "account-signed-out");
    const QColor panel("#FF11151D");
    // The panel colour is excluded, so that background pixels inside the button's rectangle do not
    // compete with its fill.
    EXPECT_TRUE(test::CloseColour(DominantColour(shot, Item("signInButton"), panel), QColor("#FF7C5CBF")))
        << DominantColour(shot, Item("signInButton"), panel).name().toStdString();
    // The address is drawn in its own colour.
    EXPECT_TRUE(test::CloseColour(TextColour(shot, Item("signInAddress")), QColor("#FF8FA6BF"), 6))
        << TextColour(shot, Item("signInAddress")).name().toStdString();
    EXPECT_TRUE(test::CloseColour(test::PixelAt(shot, Item("accountCard"), 4, 30), panel));

    // Continues in the same window with the box still open, so the last check also shows that
    // signing in closes it.
    SignInWithToken();
    shot = test::Grab(&Window());
    SaveShot(shot, "account-signed-in");
    EXPECT_EQ(Text("accountStatus"), QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets."));
    EXPECT_TRUE(Shown("signOutButton"));
    EXPECT_FALSE(Shown("manualBox"));
}

// ----- end to end -----

TEST_F(AccountCardTest, ATokenSignInFromTheCardLastsUntilSignOut) {
    EXPECT_EQ(Text("accountStatus"), QStringLiteral("Not signed in."));
    Click("troubleLink");
    Layout();
    TypeInto("tokenBox", AnnToken);
    Click("useTokenButton");
    // Waits for the card's own text, not the view model's, so the binding between them is tested
    // too.
    ASSERT_TRUE(WaitUntil([&] {
        return Text("accountStatus") == QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets.");
    })) << Text("accountStatus").toStdString();
    Layout();
    EXPECT_FALSE(Shown("manualBox"));
    // An accepted token is cleared from its box, unlike a refused one, which stays for correction.
    EXPECT_EQ(Text("tokenBox"), QString());

    // The next start on the same home signs in from the stored credential and loads the lists.
    Close();
    Open();
    // Checked without waiting: the start that Open awaited must already have restored the sign-in.
    // The lists may arrive later, so the status text gets a wait.
    EXPECT_TRUE(Shown("signOutButton"));
    ASSERT_TRUE(WaitUntil([&] {
        return Text("accountStatus") == QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets.");
    })) << Text("accountStatus").toStdString();

    Click("signOutButton");
    ASSERT_TRUE(WaitUntil([&] { return Text("accountStatus") == QStringLiteral("Signed out."); }));
    Layout();
    EXPECT_TRUE(Shown("signInButton"));
    EXPECT_TRUE(Shown("troubleLink"));
}

} // namespace
} // namespace vantorel
