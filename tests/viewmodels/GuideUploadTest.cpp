// The guide's sign-in, matching and upload steps over a real account on the local stand-in of the service and
// Upload-tab rows in chosen states.
#include "viewmodels/MainViewModel.h"

#include "service/SyncSettings.h"
#include "sessions/FrameRow.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "tests/viewmodels/PublishTestSupport.h"
#include "tests/viewmodels/UploadRows.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/GuideStep.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

// Runs the guide against a FakeService owned by the fixture. SetUp points the static SyncSettings
// at it before a test builds its view model, and TearDown undoes this in reverse.
class GuideUploadTest : public MainViewModelFixture {
protected:
    void SetUp() override {
        MainViewModelFixture::SetUp();
        // Created before the override is set, as its base URL is needed for that.
        m_service = std::make_unique<FakeService>(AccountSeed());
        SyncSettings::HonourSavedServer = false;
        SyncSettings::ServerOverride = m_service->BaseUrl();
    }
    void TearDown() override {
        // The view model goes first and the event loop gets a moment to finish pending work while
        // the service still exists. The settings are static, so leaving them changed would carry
        // over into later tests.
        EndViewModel();
        RunFor(50ms);
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
        m_service.reset();
        MainViewModelFixture::TearDown();
    }
    // Holds a new view model back until its publish part has started, so tests do not sign in too
    // early.
    void Built(MainViewModel& vm) override {
        EXPECT_TRUE(WaitUntil([&] { return vm.Publish()->IsStarted(); }));
    }
    // A failed ASSERT in here leaves this helper only; the calling test goes on. The closing wait
    // lets work that follows the sign-in run.
    void SignIn() {
        Vm().Publish()->SetApiTokenInput(QStringLiteral("ann-api-token"));
        Await(Vm().Publish()->UseTokenAsync());
        ASSERT_TRUE(Vm().Publish()->IsSignedIn());
        RunFor(100ms);
    }
    // Puts rows on the Upload tab and lets the guide catch up.
    void Show(std::vector<BatchGroupRowPtr> rows) {
        // Order matters: the counts are taken from the new rows, and the guide reads them after
        // that. RefreshGuide is called directly, so callers need not run the event loop first.
        Vm().Batch()->Groups()->Reset(std::move(rows));
        Vm().Batch()->RefreshCounts();
        Vm().RefreshGuide();
    }
    GuideStep& Step(int number) { return *Vm().GuideSteps().at(number - 1); }

    TestNight m_night;
    std::unique_ptr<FakeService> m_service;
};

TEST_F(GuideUploadTest, ASignInBeforeAnyScanCompletesStepThreeOnly) {
    SignIn();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Step(3).IsDone());
    EXPECT_EQ(Step(3).Detail(), Vm().Publish()->AccountStatus());
    EXPECT_FALSE(Step(3).Detail().isEmpty());
    EXPECT_EQ(Step(3).ActionText(), QString());
    // Progress counts done steps wherever they stand: step 3 is done while step 1 is still the
    // current one.
    EXPECT_EQ(Vm().GuideProgress(), QStringLiteral("1 of 5"));
    EXPECT_TRUE(Step(1).IsCurrent());
    EXPECT_EQ(Step(4).Detail(), QStringLiteral("Scan first: the Upload tab lists one row per target, night and rig."));
}

TEST_F(GuideUploadTest, RowsWithoutASignInAskForItFirst) {
    Show({UploadRow(m_night, "M42", 2, false, true)});
    EXPECT_FALSE(Step(4).IsDone());
    EXPECT_EQ(Step(4).Detail(),
              QStringLiteral("Sign in first: the rows are matched against your Vantorel locations and equipment."));
    EXPECT_EQ(Step(4).ActionText(), QString());
}

TEST_F(GuideUploadTest, ReadyRowsAreCountedAgainstAllRows) {
    SignIn();
    // Of these flag pairs, just true, true makes a row ready: M31 counts, M42 and M33 do not,
    // hence 1 of 3. One ready row is enough for the step to be done.
    Show({UploadRow(m_night, "M42", 2, false, true), UploadRow(m_night, "M31", 2, true, true),
          UploadRow(m_night, "M33", 2, false, false)});
    EXPECT_TRUE(Step(4).IsDone());
    EXPECT_EQ(Step(4).Detail(), QStringLiteral("1 of 3 rows ready to upload."));
    EXPECT_EQ(Step(4).ActionText(), QString());
    // Nothing uploaded yet and a row is ready: the upload step offers the upload button's own caption.
    EXPECT_FALSE(Step(5).IsDone());
    EXPECT_EQ(Step(5).ActionText(), Vm().Batch()->UploadButtonText());
    // Needed beside the comparison above, which two empty captions would also pass.
    EXPECT_FALSE(Step(5).ActionText().isEmpty());

    Show({UploadRow(m_night, "M45", 2, true, true)});
    // The noun follows the total, so a single row gives "row" and not "rows".
    EXPECT_EQ(Step(4).Detail(), QStringLiteral("1 of 1 row ready to upload."));
}

TEST_F(GuideUploadTest, TheMatchStepOpensTheUploadTabThenRevealsTheNextRowToFix) {
    SignIn();
    std::vector<QObject*> revealed;
    Vm().RevealBatchRow = [&](QObject* row) { revealed.push_back(row); };
    // Kept in a local so that the revealed pointer can be compared with this very row.
    auto flagged = UploadRow(m_night, "M42", 2, false, true);
    Show({flagged, UploadRow(m_night, "M31", 2, false, false)});
    ASSERT_TRUE(Vm().IsFramesSurface());
    const QString text = QStringLiteral("On the Upload tab, each row is one target, night and rig. Most are matched "
                                        "from the FITS headers; pick a location and equipment where one is missing, "
                                        "or press Create… to add it to Vantorel.");
    EXPECT_EQ(Step(4).Detail(), text);
    EXPECT_EQ(Step(4).ActionText(), QStringLiteral("Open Upload"));

    Step(4).GetCommand()->execute();
    EXPECT_TRUE(Vm().IsUploadSurface());
    EXPECT_TRUE(revealed.empty());
    // Opening the surface only queues a refresh; the new detail and caption appear after it has
    // run.
    QCoreApplication::processEvents();
    EXPECT_EQ(Step(4).Detail(), text + QStringLiteral(" Next: M42 - no location assigned."));
    EXPECT_EQ(Step(4).ActionText(), QStringLiteral("Show the next row"));

    Step(4).GetCommand()->execute();
    ASSERT_EQ(revealed.size(), 1u);
    // Both rows need fixing, and the first in the list is the one revealed.
    EXPECT_EQ(revealed[0], flagged.get());
}

TEST_F(GuideUploadTest, TheUploadStepIsDoneOnceAFrameIsUploaded) {
    m_fake.Files = {(Home().Root() / "l1.fits").string(), (Home().Root() / "l2.fits").string()};
    Vm().SetFolderPath(QString::fromStdString(Home().Root().string()));
    Await(Vm().ScanAsync());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Step(5).IsDone());
    // Marks one of the two frames as synced in place of a real upload, which shows that a single
    // frame completes the step.
    Vm().AllRows().front()->SetSyncNote(QStringLiteral("synced"));
    Vm().RefreshGuide();
    EXPECT_TRUE(Step(5).IsDone());
    EXPECT_EQ(Step(5).Detail(),
              QStringLiteral("Uploaded. Vantorel files the frames in a minute or two; the Status column follows it."));
    EXPECT_EQ(Step(5).ActionText(), QString());
}

} // namespace
} // namespace vantorel::testing
