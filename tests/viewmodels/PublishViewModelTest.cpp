// The account view model against the stand-in of the service over loopback, with a real secret store
// (scripts/with-keyring.sh provides one).
#include "viewmodels/PublishViewModel.h"

#include "service/CredentialStore.h"
#include "service/VantorelAuth.h"
#include "service/VantorelClient.h"
#include "sessions/FrameRow.h"
#include "state/SyncLog.h"
#include "tests/viewmodels/PublishTestSupport.h"

#include <QAbstractItemModelTester>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeService;
using testing::RunFor;
using testing::WaitUntil;

const QString Ann = QStringLiteral("ann-api-token");

// Every change notice of the view model, counted.
struct Spies {
    // Counting starts at construction. Tests therefore create the spies after the steps whose
    // notices should not count, for example after SignInWithToken, and can then expect exact
    // totals for the action under test.
    explicit Spies(PublishViewModel& vm)
        : AccountStatus(&vm, &PublishViewModel::accountStatusChanged),
          SignInUrl(&vm, &PublishViewModel::signInUrlChanged),
          CallbackUrl(&vm, &PublishViewModel::callbackUrlChanged),
          ApiTokenInput(&vm, &PublishViewModel::apiTokenInputChanged),
          ManualBox(&vm, &PublishViewModel::isManualSignInVisibleChanged),
          IsSignedIn(&vm, &PublishViewModel::isSignedInChanged),
          CanSignIn(&vm, &PublishViewModel::canSignInChanged),
          CanSignOut(&vm, &PublishViewModel::canSignOutChanged),
          ButtonText(&vm, &PublishViewModel::signInButtonTextChanged),
          Labels(&vm, &PublishViewModel::labelsChanged), SignedIn(&vm, &PublishViewModel::SignedIn),
          ListsChanged(&vm, &PublishViewModel::ListsChanged) {}

    QSignalSpy AccountStatus, SignInUrl, CallbackUrl, ApiTokenInput, ManualBox, IsSignedIn, CanSignIn, CanSignOut,
        ButtonText, Labels, SignedIn, ListsChanged;
};

class PublishViewModelTest : public testing::ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        m_service = std::make_unique<FakeService>(Seed());
        SyncSettings::HonourSavedServer = false;
        SyncSettings::ServerOverride = m_service->BaseUrl();
    }
    void TearDown() override {
        m_vm.reset();
        RunFor(50ms);
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
        m_service.reset();
        ViewModelTest::TearDown();
    }
    // Called from SetUp and not from a constructor, so an override in a derived fixture takes
    // effect.
    virtual std::string Seed() const { return testing::AccountSeed(); }

    FakeService& Service() { return *m_service; }

    // A started view model with the fake clock, whose browser opener does nothing unless the test sets one.
    PublishViewModel& Make() {
        // Assigning over a live view model would build the new one before destroying the old, so
        // tests that imitate a restart call m_vm.reset() first.
        m_vm = std::make_unique<PublishViewModel>(m_clock.Services(), nullptr);
        m_vm->ActivateMainWindowHook = [this] { ++Activations; };
        AttachTesters();
        // This returns once the stored credential has been read. The token check and the list load
        // that follow a found credential may still be running, so tests wait for those separately.
        testing::Await(m_vm->StartAsync());
        return *m_vm;
    }
    // A view model that is not started yet.
    PublishViewModel& MakeUnstarted() {
        m_vm = std::make_unique<PublishViewModel>(m_clock.Services(), nullptr);
        AttachTesters();
        return *m_vm;
    }

    // Puts a model tester on each of the three account lists. In Fatal mode a broken model rule,
    // such as a row change without its begin and end notices, aborts the run at the point where it
    // happens instead of failing a later expectation.
    void AttachTesters() {
        m_testers.clear();
        for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(m_vm->LocationsModel()),
                                          static_cast<QAbstractItemModel*>(m_vm->EquipmentsModel()),
                                          static_cast<QAbstractItemModel*>(m_vm->ProjectsModel())})
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    // Puts a credential into the store as an earlier run would have left it. Call it before the
    // view model starts, because the start is what reads it.
    void StoreCredential(const QString& token, const QString& user, const QString& server) {
        testing::Await(CredentialStore::SaveAsync(token, user, server));
    }

    // The targets the stand-in was asked for, oldest first.
    std::vector<std::string> Targets() {
        std::vector<std::string> targets;
        for (const auto& entry : Service().Requests())
            targets.push_back(entry["target"].get<std::string>());
        return targets;
    }
    // Searching with rfind from position 0 can match only at the start, so this counts targets
    // beginning with the list prefix and leaves out the validate requests.
    int ListRequests() {
        int count = 0;
        for (const auto& target : Targets())
            count += target.rfind("/api/v1/list/", 0) == 0 ? 1 : 0;
        return count;
    }

    // Signs in with ann's API token and waits for the lists.
    void SignInWithToken(PublishViewModel& vm) {
        // The awaited task covers the list load too, so callers may check the lists straight away.
        // The token route shows the account as "Vantorel user", not "ann". A failed ASSERT here
        // leaves only this helper; the calling test goes on.
        vm.SetApiTokenInput(Ann);
        testing::Await(vm.UseTokenAsync());
        ASSERT_TRUE(vm.IsSignedIn()) << vm.AccountStatus().toStdString();
    }

    // The link carries the state of the attempt whose address is given, so it must be fetched
    // after the SignIn it should complete. It is empty if the page does not answer with 200.
    QString LinkFor(const QString& signInUrl) { return testing::SignInLinkFor(Service(), signInUrl); }

    // Finds the last log line with the list summary and cuts off whatever stands before "lists
    // loaded: ", so that expectations need not know the line's prefix. The result is empty when
    // there is no log or no such line.
    std::string LastLogLine() {
        std::ifstream log(SyncLog::FilePath());
        std::string line, last;
        while (std::getline(log, line)) {
            // getline removes only the line feed; a carriage return left at the end would spoil
            // the exact comparison.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find("lists loaded: ") != std::string::npos)
                last = line.substr(line.find("lists loaded: "));
        }
        return last;
    }

    // Declared before m_vm, and so destroyed after it, because the sleep function given to the
    // view model points to this clock.
    FakeClock m_clock;
    int Activations = 0;
    std::unique_ptr<PublishViewModel> m_vm;

private:
    std::unique_ptr<FakeService> m_service;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

// ----- start -----

enum class Stored { Nothing, OtherServer, Valid, Rejected };

// Requests lists the exact targets in their order, so an extra, missing or reordered request fails
// the case.
struct StartCase {
    const char* Name;
    Stored Credential;
    const char* FinalStatus;
    std::vector<std::string> Requests;

    // GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
    // failure would show the struct's raw bytes.
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.Name; }
};

class StartTest : public PublishViewModelTest, public ::testing::WithParamInterface<StartCase> {};

// Each case prepares the store, starts a view model and compares the state right after the start
// with the final one. The credential of another server differs only in its address, and must lead
// to no request at all.
TEST_P(StartTest, AStoredCredentialIsLoadedCheckedAndItsListsFetched) {
    const StartCase& c = GetParam();
    if (c.Credential == Stored::OtherServer)
        StoreCredential(Ann, QStringLiteral("ann"), QStringLiteral("http://127.0.0.1:1"));
    else if (c.Credential == Stored::Valid)
        StoreCredential(Ann, QStringLiteral("ann"), Service().BaseUrl());
    else if (c.Credential == Stored::Rejected)
        StoreCredential(QStringLiteral("stale-token"), QStringLiteral("ann"), Service().BaseUrl());

    PublishViewModel& vm = MakeUnstarted();
    // Until the start has read the credential, the card says the account is signed out.
    EXPECT_EQ(vm.AccountStatus(), PublishViewModel::NotSignedInText);
    // Attached before the start, so that the notices raised by reading the credential are counted
    // as well.
    Spies spies(vm);
    testing::Await(vm.StartAsync());

    // A rejected token counts as loaded, since the account is shown as signed in until the service
    // has refused it.
    const bool loaded = c.Credential == Stored::Valid || c.Credential == Stored::Rejected;
    if (loaded) {
        // StartAsync ends before the check is settled, so at this point the valid and the stale
        // token look the same. They part only in the status waited for below.
        EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as ann."));
        EXPECT_EQ(spies.IsSignedIn.count(), 1);
        EXPECT_EQ(spies.ButtonText.count(), 1);
        EXPECT_TRUE(WaitUntil([&] { return vm.AccountStatus() == QString::fromUtf8(c.FinalStatus); }))
            << vm.AccountStatus().toStdString();
    } else {
        EXPECT_EQ(spies.IsSignedIn.count(), 0);
        // There is no event to wait for when nothing should happen, so this leaves time for an
        // unwanted request to show up in Targets.
        RunFor(300ms);
    }
    EXPECT_EQ(vm.AccountStatus(), QString::fromUtf8(c.FinalStatus));
    EXPECT_EQ(Targets(), c.Requests);
    EXPECT_EQ(vm.IsSignedIn(), c.Credential == Stored::Valid);
    EXPECT_EQ(spies.ListsChanged.count(), c.Credential == Stored::Valid ? 1 : 0);
    EXPECT_EQ(spies.SignedIn.count(), 0);
    if (c.Credential == Stored::Rejected) {
        // Announced again when the rejected token signed the account out.
        EXPECT_EQ(spies.IsSignedIn.count(), 2);
        // The refusal also has to clear the store; otherwise the next start would load the stale
        // token again.
        EXPECT_FALSE(testing::Await(CredentialStore::LoadAsync()));
    }
}

// For the rejected token the table expects two validate requests and no list request; for the
// valid one a single check, then the three lists one after another.
INSTANTIATE_TEST_SUITE_P(
    Credentials, StartTest,
    ::testing::Values(
        StartCase{"NoCredential", Stored::Nothing, "Not signed in.", {}},
        StartCase{"AnotherServersCredential", Stored::OtherServer, "Not signed in.", {}},
        StartCase{"ValidCredential",
                  Stored::Valid,
                  "Signed in as ann. 2 locations, 1 equipment sets.",
                  {"/api/auth/validate", "/api/v1/list/locations", "/api/v1/list/equipments", "/api/v1/list/projects"}},
        StartCase{"RejectedCredential",
                  Stored::Rejected,
                  "Not signed in.",
                  {"/api/auth/validate", "/api/auth/validate"}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.Name); });

TEST_F(PublishViewModelTest, ASignInPressedBeforeTheStartEndsWaitsForIt) {
    PublishViewModel& vm = MakeUnstarted();
    vm.SignIn();
    EXPECT_EQ(vm.SignInUrl(), QString());
    testing::Await(vm.StartAsync());
    // The waiting sign-in goes on through the event loop once the start has ended, so the loop has
    // to run before the address is looked at.
    FakeClock::Settle();
    EXPECT_TRUE(vm.SignInUrl().startsWith(Service().BaseUrl() + QStringLiteral("/desktop-auth?state=")));
}

// ----- browser route -----

TEST_F(PublishViewModelTest, TheBrowserHandsTheSignInBackThroughTheLoopback) {
    PublishViewModel& vm = Make();
    Spies spies(vm);
    QNetworkAccessManager browser;
    int openedPages = 0;
    // The opener plays the browser: it fetches the page and follows the redirect to the program's
    // loopback listener, so the token arrives over a real HTTP request.
    vm.Auth().SetBrowserOpener([&](const QUrl& page) {
        ++openedPages;
        // The service's page redirects to the program's loopback address with a sign-in token.
        QNetworkRequest request(page);
        // This policy follows redirects but refuses one from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
    // Starts at -1 so that a SignedIn that never came is told apart from one that came before the
    // first list request, which gives 0.
    int listRequestsAtSignedIn = -1;
    QObject::connect(&vm, &PublishViewModel::SignedIn, [&] { listRequestsAtSignedIn = ListRequests(); });

    vm.SignIn();
    EXPECT_EQ(vm.AccountStatus(),
              QStringLiteral("Signing in - finish in the browser. This window completes it automatically."));
    EXPECT_TRUE(vm.SignInUrl().contains(QStringLiteral("&callback=http%3A%2F%2F127.0.0.1%3A")));
    // ListsChanged comes at the end of this route, so one wait covers the redirect, the sign-in
    // and the list load.
    ASSERT_TRUE(WaitUntil([&] { return spies.ListsChanged.count() == 1; })) << vm.AccountStatus().toStdString();

    EXPECT_EQ(openedPages, 1);
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as ann. 2 locations, 1 equipment sets."));
    EXPECT_EQ(vm.SignInUrl(), QString());
    EXPECT_EQ(spies.SignInUrl.count(), 2); // set, then emptied
    EXPECT_EQ(spies.SignedIn.count(), 1);
    EXPECT_EQ(listRequestsAtSignedIn, 0);
    // The hook runs for a sign-in that comes back from the browser; the pasted routes below expect
    // no activation.
    EXPECT_EQ(Activations, 1);
    EXPECT_EQ(spies.ManualBox.count(), 0);
    EXPECT_EQ(spies.IsSignedIn.count(), 1);
    EXPECT_EQ(vm.SignInButtonText(), QStringLiteral("Re-sign in"));
    EXPECT_EQ(vm.Locations().Count(), 2);
    // The stall watch was stopped by the sign-in: time passing changes nothing.
    m_clock.Advance(30s);
    EXPECT_FALSE(vm.IsManualSignInVisible());
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as ann. 2 locations, 1 equipment sets."));
}

// ----- stall watch -----

TEST_F(PublishViewModelTest, OnlyTheLastSignInsWatchOpensTheManualBox) {
    PublishViewModel& vm = Make();
    Spies spies(vm);
    vm.SignIn();
    m_clock.Advance(10s);
    vm.SignIn();
    m_clock.Advance(15s); // 25 s after the first press
    EXPECT_FALSE(vm.IsManualSignInVisible());
    EXPECT_EQ(spies.ManualBox.count(), 0);
    m_clock.Advance(9s);
    EXPECT_FALSE(vm.IsManualSignInVisible());
    m_clock.Advance(1s); // 25 s after the second press
    EXPECT_TRUE(vm.IsManualSignInVisible());
    EXPECT_EQ(spies.ManualBox.count(), 1);
    EXPECT_EQ(vm.AccountStatus(), PublishViewModel::StalledText);
    EXPECT_FALSE(vm.SignInUrl().isEmpty()); // the address to visit is offered in the box
}

// The token is accepted at 20 s and the clock then goes to 30 s, past the 25 s at which the watch
// would have opened the box.
TEST_F(PublishViewModelTest, ATokenAcceptedWhileTheWatchRunsKeepsTheBoxClosed) {
    PublishViewModel& vm = Make();
    Spies spies(vm);
    vm.SignIn();
    m_clock.Advance(20s);
    SignInWithToken(vm);
    m_clock.Advance(10s);
    EXPECT_EQ(spies.ManualBox.count(), 0);
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets."));
    EXPECT_EQ(vm.SignInUrl(), QString());
}

TEST_F(PublishViewModelTest, ALoopbackTimeOutAfterAPastedLinkLeavesTheStatus) {
    PublishViewModel& vm = Make();
    // This limit runs in real time, not on the fake clock, and is set before SignIn starts the
    // listener.
    vm.Auth().SetLoopbackLimit(600ms);
    vm.SignIn();
    vm.SetCallbackUrl(LinkFor(vm.SignInUrl()));
    testing::Await(vm.CompleteSignInAsync());
    ASSERT_TRUE(vm.IsSignedIn()) << vm.AccountStatus().toStdString();
    const QString status = vm.AccountStatus();
    EXPECT_EQ(status, QStringLiteral("Signed in as ann. 2 locations, 1 equipment sets."));
    // Twice the 600 ms limit, so the listener's time-out certainly falls inside the wait. It must
    // not overwrite the status of an account that is already signed in.
    RunFor(1200ms); // the loopback listener gives up meanwhile
    EXPECT_EQ(vm.AccountStatus(), status);
}

TEST_F(PublishViewModelTest, ALoopbackFailureWhileSignedOutIsShownAndTheBoxStaysAsItWas) {
    PublishViewModel& vm = Make();
    vm.Auth().SetLoopbackLimit(300ms);
    // The box is opened before the spies are attached, so a count of zero later means that the
    // time-out neither closed nor reopened it. The fake clock stands still, which keeps the stall
    // watch out of the result.
    vm.ToggleManualSignIn();
    Spies spies(vm);
    vm.SignIn();
    const QString url = vm.SignInUrl();
    ASSERT_TRUE(WaitUntil([&] {
        return vm.AccountStatus() == QStringLiteral("The sign-in timed out - press Sign in again.");
    }));
    EXPECT_EQ(spies.AccountStatus.count(), 2); // the attempt's message, then the time-out
    EXPECT_TRUE(vm.IsManualSignInVisible());
    EXPECT_EQ(spies.ManualBox.count(), 0);
    EXPECT_EQ(vm.SignInUrl(), url);
}

// ----- pasted link and token -----

enum class Route { Link, Token };

// Status is compared as a prefix. BoxAfter is the text left in the input that was used: the link
// box ends up empty in every case, while a refused token stays for the user to correct.
struct PasteCase {
    const char* Name;
    Route Via;
    const char* Input; // "@link" stands for a valid link of the pending attempt
    const char* Status;
    bool SignedIn;
    const char* BoxAfter;

    friend void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.Name; }
};

class PasteTest : public PublishViewModelTest, public ::testing::WithParamInterface<PasteCase> {};

// Both routes run through their commands, as a button would, with the same sign-in pending. The
// expectations follow from whether the case signs in.
TEST_P(PasteTest, APastedLinkOrTokenSignsInOrSaysWhy) {
    const PasteCase& c = GetParam();
    PublishViewModel& vm = Make();
    vm.SignIn(); // a pending attempt for the link to match
    Spies spies(vm);
    QString input = QString::fromUtf8(c.Input);
    // Resolved here and not in the table, because a valid link needs the state of the attempt just
    // started.
    if (input == QStringLiteral("@link"))
        input = LinkFor(vm.SignInUrl());
    if (c.Via == Route::Link) {
        vm.SetCallbackUrl(input);
        testing::Await(vm.CompleteSignInCommand()->ExecuteAsync());
    } else {
        vm.SetApiTokenInput(input);
        testing::Await(vm.UseTokenCommand()->ExecuteAsync());
    }
    EXPECT_TRUE(vm.AccountStatus().startsWith(QString::fromUtf8(c.Status))) << vm.AccountStatus().toStdString();
    EXPECT_EQ(vm.IsSignedIn(), c.SignedIn);
    EXPECT_EQ(c.Via == Route::Link ? vm.CallbackUrl() : vm.ApiTokenInput(), QString::fromUtf8(c.BoxAfter));
    // SignedIn and the window activation belong to the browser route; a pasted link or token
    // reports its success through IsSignedIn and the lists alone.
    EXPECT_EQ(spies.SignedIn.count(), 0);
    EXPECT_EQ(Activations, 0);
    EXPECT_EQ(spies.ListsChanged.count(), c.SignedIn ? 1 : 0);
    EXPECT_EQ(spies.IsSignedIn.count(), c.SignedIn ? 1 : 0);
    EXPECT_EQ(vm.SignInUrl().isEmpty(), c.SignedIn); // a sign-in settles; a refusal leaves the attempt's address
    EXPECT_EQ(vm.CompleteSignInCommand()->CanExecute(), true);
    // A sign-in stopped the stall watch; after a refusal it still opens the box.
    m_clock.Advance(25s);
    EXPECT_EQ(vm.IsManualSignInVisible(), !c.SignedIn);
}

// LinkWithoutToken has a foreign state too, yet expects the message about the token: a missing
// token is reported ahead of a state mismatch.
INSTANTIATE_TEST_SUITE_P(
    Routes, PasteTest,
    ::testing::Values(
        PasteCase{"EmptyLink", Route::Link, "", "Paste the callback URL first.", false, ""},
        PasteCase{"MalformedLink", Route::Link, "not a link", "That does not look like a valid callback URL.",
                  false, ""},
        PasteCase{"LinkWithoutToken", Route::Link, "vantorel://auth/callback?state=abc",
                  "The callback URL has no token.", false, ""},
        PasteCase{"LinkOfAnotherAttempt", Route::Link, "vantorel://auth/callback?token=abc&state=0123",
                  "Sign-in state mismatch - callback rejected.", false, ""},
        PasteCase{"AcceptedLink", Route::Link, "@link", "Signed in as ann. 2 locations, 1 equipment sets.", true,
                  ""},
        PasteCase{"EmptyToken", Route::Token, "  ", "Paste an API token first.", false, "  "},
        PasteCase{"RefusedToken", Route::Token, "wrong-token", "The server rejected the token (401", false,
                  "wrong-token"},
        PasteCase{"AcceptedToken", Route::Token, "ann-api-token",
                  "Signed in as Vantorel user. 2 locations, 1 equipment sets.", true, ""}),
    [](const ::testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.Name); });

TEST_F(PublishViewModelTest, AnAsynchronousCommandIsUnavailableWhileItRuns) {
    PublishViewModel& vm = Make();
    // The delay holds the command in its running state long enough to press it a second time.
    Service().Fault({{"path", "/api/auth/validate"}, {"delayMs", 400}});
    vm.SetApiTokenInput(Ann);
    QSignalSpy can(vm.UseTokenCommand(), &Command::canExecuteChanged);
    vm.UseTokenCommand()->execute();
    EXPECT_FALSE(vm.UseTokenCommand()->CanExecute());
    vm.UseTokenCommand()->execute(); // ignored while running
    ASSERT_TRUE(WaitUntil([&] { return vm.UseTokenCommand()->CanExecute(); }));
    // One notice when the command becomes unavailable and one when it is available again; the
    // ignored second press adds none.
    EXPECT_EQ(can.count(), 2);
    int validations = 0;
    for (const auto& target : Targets())
        validations += target == "/api/auth/validate" ? 1 : 0;
    EXPECT_EQ(validations, 1);
}

// ----- sign-out -----

TEST_F(PublishViewModelTest, SignOutForgetsTheAccountAndEmptiesTheLists) {
    PublishViewModel& vm = Make();
    SignInWithToken(vm);
    ASSERT_EQ(vm.Locations().Count(), 2);
    ASSERT_TRUE(std::filesystem::exists(CredentialStore::FilePath()));
    // Created after the sign-in, so each count of 1 below belongs to the sign-out.
    Spies spies(vm);
    vm.SignOutCommand()->execute();
    // execute() only starts the command, so the last notice of the sign-out is awaited before
    // anything is checked.
    ASSERT_TRUE(WaitUntil([&] { return spies.ListsChanged.count() == 1; }));
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed out."));
    EXPECT_FALSE(vm.IsSignedIn());
    EXPECT_EQ(spies.IsSignedIn.count(), 1);
    EXPECT_EQ(spies.CanSignIn.count(), 1);
    EXPECT_EQ(spies.CanSignOut.count(), 1);
    EXPECT_EQ(spies.ButtonText.count(), 1);
    EXPECT_EQ(vm.SignInButtonText(), QStringLiteral("Sign in"));
    EXPECT_EQ(vm.Locations().Count(), 0);
    EXPECT_EQ(vm.Equipments().Count(), 0);
    EXPECT_EQ(vm.Projects().Count(), 0);
    // Both the file and the load are checked: nothing may remain on disk, and a later start must
    // find no credential.
    EXPECT_FALSE(std::filesystem::exists(CredentialStore::FilePath()));
    EXPECT_FALSE(testing::Await(CredentialStore::LoadAsync()));

    // Signing out with empty lists still tells the upload tab.
    testing::Await(vm.SignOutAsync());
    EXPECT_EQ(spies.ListsChanged.count(), 2);
    EXPECT_EQ(vm.Locations().Count(), 0);
}

// ----- lists -----

struct ListCase {
    const char* Name;
    std::vector<const char*> FailingPaths;
    int Locations, Equipments, Projects;
    const char* FailedPath; // the one whose error the status names; nullptr when the status shows the counts
    bool ProjectErrorLogged;

    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.Name; }
};

class ListTest : public PublishViewModelTest, public ::testing::WithParamInterface<ListCase> {};

// The lists are first loaded without faults and then reloaded with them, so a count of 0 shows
// that the old rows were removed. With failing locations, 2, 1, 1 becomes 0, 1, 1, and the log
// line reads "lists loaded: 0 locations, 1 equipment, 1 projects - error: " and the message.
TEST_P(ListTest, AFailedListIsEmptiedReportedAndStillAnnounced) {
    const ListCase& c = GetParam();
    PublishViewModel& vm = Make();
    SignInWithToken(vm);
    const QString body = QStringLiteral("{\"success\": false, \"message\": \"Database is down.\"}");
    for (const char* path : c.FailingPaths)
        Service().Fault({{"path", path}, {"status", 500}, {"body", body.toStdString()}});
    Spies spies(vm);
    testing::Await(vm.LoadListsAsync());

    EXPECT_EQ(vm.Locations().Count(), c.Locations);
    EXPECT_EQ(vm.Equipments().Count(), c.Equipments);
    EXPECT_EQ(vm.Projects().Count(), c.Projects);
    EXPECT_EQ(spies.ListsChanged.count(), 1);
    // Taken from the client's own function, so the test follows its wording and checks only where
    // the text appears.
    const QString error = VantorelClient::StatusMessage(500, body);
    // Ends at "equipment" because the log uses it like that, while the status adds " sets.".
    const QString counts = QString::number(c.Locations) + QStringLiteral(" locations, ") +
                           QString::number(c.Equipments) + QStringLiteral(" equipment");
    if (c.FailedPath)
        EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as Vantorel user, but the lists failed: ") + error);
    else
        EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as Vantorel user. ") + counts +
                                          QStringLiteral(" sets."));
    std::string expected = "lists loaded: " + counts.toStdString() + ", " + std::to_string(c.Projects) + " projects";
    if (c.FailedPath)
        expected += " - error: " + error.toStdString();
    // A failed project list is reported in the log only; the status keeps showing the counts of
    // the other two lists.
    if (c.ProjectErrorLogged)
        expected += " - projects: " + error.toStdString();
    EXPECT_EQ(LastLogLine(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ListTest,
    ::testing::Values(ListCase{"AllLoad", {}, 2, 1, 1, nullptr, false},
                      ListCase{"LocationsFail", {"/api/v1/list/locations"}, 0, 1, 1, "locations", false},
                      ListCase{"EquipmentFails", {"/api/v1/list/equipments"}, 2, 0, 1, "equipments", false},
                      ListCase{"ProjectsFail", {"/api/v1/list/projects"}, 2, 1, 0, nullptr, true},
                      ListCase{"LocationsAndEquipmentFail",
                               {"/api/v1/list/locations", "/api/v1/list/equipments"},
                               0, 0, 1, "locations", false}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.Name); });

// Enough locations for a four-digit count, which a locale could write with a group separator.
class ManyLocationsTest : public PublishViewModelTest {
    std::string Seed() const override { return testing::AccountSeed(1200); }
};

TEST_F(ManyLocationsTest, CountsAreWrittenWithoutSeparators) {
    // German formatting would give "1.200", so the plain "1200" shows that the counts do not go
    // through the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PublishViewModel& vm = Make();
    SignInWithToken(vm);
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 1200 locations, 1 equipment sets."));
    EXPECT_EQ(LastLogLine(), "lists loaded: 1200 locations, 1 equipment, 1 projects");
    // Rows count from 0 and site names from 1, so row 1199 is "Site 1200".
    EXPECT_EQ(vm.Locations().textAt(1199), QStringLiteral("Site 1200"));
}

TEST_F(PublishViewModelTest, ListsShowTheRecordsTextsAndCarryTheRecords) {
    PublishViewModel& vm = Make();
    SignInWithToken(vm);
    const auto& equipments = vm.Equipments();
    const QModelIndex first = equipments.index(0);
    // The seeded equipment has an empty name, so its text is made of telescope and camera. The
    // project below is a collaboration not owned by ann, which adds "(shared)".
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QStringLiteral("FRA400 · ASI2600MM"));
    EXPECT_EQ(vm.Projects().index(0).data(Qt::DisplayRole).toString(), QStringLiteral("M31 mosaic (shared)"));
    const auto record = first.data(AccountListModel::RecordRole).value<std::shared_ptr<const Equipment>>();
    // The role gives out the very record the list holds, not a copy.
    EXPECT_EQ(record.get(), equipments.Items()[0].get());
    EXPECT_EQ(record->Id, 21);
    // The same list objects stay: a reload refills them.
    AccountListModel* before = vm.LocationsModel();
    testing::Await(vm.LoadListsAsync());
    EXPECT_EQ(vm.LocationsModel(), before);
}

TEST_F(PublishViewModelTest, ALoadWhileSignedOutDoesNothing) {
    PublishViewModel& vm = Make();
    Spies spies(vm);
    testing::Await(vm.LoadListsAsync());
    EXPECT_EQ(spies.ListsChanged.count(), 0);
    EXPECT_EQ(spies.AccountStatus.count(), 0);
    EXPECT_TRUE(Targets().empty());
    EXPECT_EQ(LastLogLine(), "");
}

// A load is held at its second list while the account signs out. The answers that come afterwards
// must not fill the lists, change the status or announce anything.
TEST_F(PublishViewModelTest, ALoadOutlivedByItsSignInDropsItsAnswers) {
    PublishViewModel& vm = Make();
    SignInWithToken(vm);
    Spies spies(vm);
    Service().Fault({{"path", "/api/v1/list/equipments"}, {"delayMs", 800}});
    bool loadEnded = false;
    // The view model and the flag are passed as parameters because the coroutine outlives the
    // temporary lambda, whose captures would dangle. Both referents live on until the test has
    // seen the flag set.
    UiFailures::StartDetached([](PublishViewModel& vm, bool& ended) -> QCoro::Task<void> {
        co_await vm.LoadListsAsync();
        ended = true;
    }(vm, loadEnded));
    // Once this target is the latest, the load is waiting for the delayed answer, and the sign-out
    // is sure to fall in the middle of it.
    ASSERT_TRUE(WaitUntil([&] {
        const auto targets = Targets();
        return !targets.empty() && targets.back() == "/api/v1/list/equipments";
    }));
    testing::Await(vm.SignOutAsync());
    ASSERT_TRUE(WaitUntil([&] { return loadEnded; }));
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed out."));
    EXPECT_EQ(spies.ListsChanged.count(), 1); // the sign-out's only
    EXPECT_EQ(vm.Locations().Count(), 0);
    EXPECT_EQ(vm.Projects().Count(), 0);
}

// Here the account changes without a sign-out in between: the old load is still waiting for ann's
// projects when bob's token takes over. Being signed in is thus not enough for a load to keep its
// answers; it has to belong to the current sign-in.
TEST_F(PublishViewModelTest, ALoadOfAnotherAccountsTokenIsDropped) {
    PublishViewModel& vm = Make();
    SignInWithToken(vm);
    Service().Fault({{"path", "/api/v1/list/projects"}, {"delayMs", 800}});
    Spies spies(vm);
    bool firstEnded = false;
    UiFailures::StartDetached([](PublishViewModel& vm, bool& ended) -> QCoro::Task<void> {
        co_await vm.LoadListsAsync();
        ended = true;
    }(vm, firstEnded));
    ASSERT_TRUE(WaitUntil([&] {
        const auto targets = Targets();
        return !targets.empty() && targets.back() == "/api/v1/list/projects";
    }));
    vm.SetApiTokenInput(QStringLiteral("bob-api-token"));
    testing::Await(vm.UseTokenAsync());
    ASSERT_TRUE(WaitUntil([&] { return firstEnded; }));
    // Bob's load alone announces the lists; the older one ends without a notice.
    EXPECT_EQ(spies.ListsChanged.count(), 1);
    ASSERT_EQ(vm.Locations().Count(), 1);
    EXPECT_EQ(vm.Locations().textAt(0), QStringLiteral("Bob's roof"));
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 1 locations, 0 equipment sets."));
}

// ----- tags -----

TEST_F(PublishViewModelTest, EveryChangedTagTextIsWrittenToTheSyncSettingsAtOnce) {
    PublishViewModel& vm = Make();
    const std::string path = SyncSettings::FilePath();
    // A file renamed over another brings its own inode, and as both exist until the rename, the
    // number differs from the one before. Comparing neighbouring values thus detects a write even
    // when content and time stamps would not. 0 stands for no file.
    auto inode = [&] {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    QSignalSpy labels(&vm, &PublishViewModel::labelsChanged);
    // The file is already there (the install identifier); each write renames a new file over it.
    ino_t last = inode();
    int writes = 0;
    // Reads the file back inside the notice, so a view model that announced first and wrote later
    // would fail here.
    QObject::connect(&vm, &PublishViewModel::labelsChanged, [&] {
        // Written before the notice.
        EXPECT_EQ(SyncSettings::ReadFile().Labels.value_or(QString()), vm.Labels());
    });
    for (const char* text : {"r", "re", "rem"}) {
        vm.SetLabels(QString::fromUtf8(text));
        const ino_t now = inode();
        writes += now != last ? 1 : 0;
        last = now;
    }
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(labels.count(), 3);
    // Setting the text it already has must cause neither a write nor a notice.
    vm.SetLabels(QStringLiteral("rem"));
    EXPECT_EQ(inode(), last);
    EXPECT_EQ(labels.count(), 3);
    EXPECT_EQ(SyncSettings::ReadFile().Labels, QStringLiteral("rem"));

    // A new view model starts with the tags as typed, without writing them again.
    m_vm.reset();
    PublishViewModel& again = Make();
    EXPECT_EQ(again.Labels(), QStringLiteral("rem"));
    EXPECT_EQ(inode(), last);
}

TEST_F(PublishViewModelTest, TheScansLightFramesAreHandedOverInTheirOrder) {
    PublishViewModel& vm = Make();
    QAbstractItemModelTester tester(vm.Lights(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<std::shared_ptr<FrameRow>> rows;
    // The paths are deliberately not in alphabetical order, so a list that sorted its rows would
    // fail.
    for (const char* path : {"/n/b.fits", "/n/a.fits"}) {
        FrameResult result;
        result.Path = path;
        rows.push_back(std::make_shared<FrameRow>(std::move(result)));
    }
    FrameRowListModel* lights = vm.Lights();
    vm.SetFrames(rows);
    ASSERT_EQ(lights->Count(), 2);
    EXPECT_EQ(lights->Items()[0], rows[0]);
    EXPECT_EQ(lights->Items()[1], rows[1]);
    vm.SetFrames({});
    EXPECT_EQ(lights->Count(), 0);
    EXPECT_EQ(vm.Lights(), lights); // the same list object, refilled
}

// ----- server note -----

struct ServerCase {
    const char* Name;
    const char* Source;
    bool Custom;
    const char* Ending;

    friend void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.Name; }
};

class ServerNoteTest : public PublishViewModelTest, public ::testing::WithParamInterface<ServerCase> {};

// Each case sets the address in one place only and then builds the view model, which has to name
// that place in its note.
TEST_P(ServerNoteTest, TheNoteSaysWhereTheAddressCameFrom) {
    const ServerCase& c = GetParam();
    const std::string source = c.Source;
    // SetUp's override has to go first, or it would stand in for the source under test.
    SyncSettings::ServerOverride.reset();
    const QString saved = QStringLiteral("http://127.0.0.1:7001");
    if (source == "--server") {
        SyncSettings::ServerOverride = saved;
    } else if (source == "settings") {
        SyncSettings::HonourSavedServer = true;
        SyncSettings::Update([&](SyncSettings& settings) { settings.BaseUrl = saved; });
    } else if (source == "VANTOREL_BASE_URL") {
        // The spaces around the address check that it is trimmed: the expected value has none.
        setenv("VANTOREL_BASE_URL", " http://127.0.0.1:7001 ", 1);
    }
    PublishViewModel& vm = Make();
    // The view model has read the variable by now and keeps its address. Removing it at once keeps
    // it from later tests in the same process.
    unsetenv("VANTOREL_BASE_URL");
    const QString url = source == "default" ? SyncSettings::DefaultBaseUrl : saved;
    EXPECT_EQ(vm.BaseUrl(), url);
    EXPECT_EQ(vm.IsCustomServer(), c.Custom);
    EXPECT_EQ(vm.ServerNote(), QStringLiteral("Using ") + url + QString::fromUtf8(c.Ending));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ServerNoteTest,
    ::testing::Values(ServerCase{"ServerOption", "--server", true, ", from the --server option."},
                      ServerCase{"Settings", "settings", true, ", from the settings."},
                      ServerCase{"EnvironmentVariable", "VANTOREL_BASE_URL", true,
                                 ", not Vantorel's standard server."},
                      ServerCase{"Default", "default", false, ", not Vantorel's standard server."}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.Name); });

// ----- end to end -----

TEST_F(PublishViewModelTest, ATokenSignInOutlivesTheProgramUntilSignOut) {
    PublishViewModel& vm = Make();
    vm.ToggleManualSignInCommand()->execute();
    EXPECT_TRUE(vm.IsManualSignInVisible());
    vm.SetApiTokenInput(Ann);
    testing::Await(vm.UseTokenCommand()->ExecuteAsync());
    EXPECT_EQ(vm.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets."));
    EXPECT_FALSE(vm.IsManualSignInVisible());
    EXPECT_EQ(vm.ApiTokenInput(), QString());

    m_vm.reset();
    PublishViewModel& next = Make();
    // Shown from the stored credential alone, before any list has arrived; the counts are added
    // once the load has ended.
    EXPECT_EQ(next.AccountStatus(), QStringLiteral("Signed in as Vantorel user."));
    // Attached after the start, which works because the lists are announced only later, from the
    // event loop.
    QSignalSpy lists(&next, &PublishViewModel::ListsChanged);
    ASSERT_TRUE(WaitUntil([&] { return lists.count() == 1; }));
    EXPECT_EQ(next.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets."));

    testing::Await(next.SignOutAsync());
    EXPECT_EQ(next.AccountStatus(), QStringLiteral("Signed out."));
}

} // namespace
} // namespace vantorel
