// The main view model's Upload tab: fed at the end of a scan, emptied with the scan, the session table rebuilt
// when an upload ends, record creation asked through the confirmation overlay, against the local stand-in.
#include "viewmodels/MainViewModel.h"

#include "service/SyncSettings.h"
#include "sessions/FrameRow.h"
#include "state/AppSettings.h"
#include "tests/viewmodels/BatchTestNight.h"
#include "tests/viewmodels/FastPolls.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "tests/viewmodels/PublishTestSupport.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/PublishViewModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace vantorel::testing {
namespace {

// ann's records match the night: a location 1.5 km from the backyard, the rig's equipment and the project.
const char* const Seed = R"({"accounts": [
  {"username": "ann", "apiToken": "ann-api-token",
   "locations": [{"id": 1, "name": "Backyard", "description": null, "latitude": 52.2297, "longitude": 21.0322,
                  "altitude": 100}],
   "equipments": [{"id": 11, "name": "Esprit rig", "telescope": "Esprit 100", "camera": "ZWO ASI2600MM Pro",
                   "focuser": null, "filterWheel": null, "mount": null, "focalLength": 550, "pixelSize": 3.76,
                   "sensorWidth": 23.49, "sensorHeight": 15.7}],
   "projects": [{"id": 31, "name": "M31", "targetName": "M31", "ra": 10.68, "dec": 41.27, "locationId": 1,
                 "equipmentId": 11, "status": "active", "collaboration": false, "owned": true,
                 "totalExposureTime": 0, "mosaicIds": [], "panelIds": [], "frameCount": 0}]}
 ]})";

// Puts a FakeService behind the account, so sign-in, matching and uploads work on the records in
// Seed while the scan itself stays faked. The order matters at both ends: SetUp() redirects the
// server before the first Vm() call makes the view model, and TearDown() ends the view model
// before it takes the service away.
class MainViewModelBatchTest : public MainViewModelFixture {
protected:
    void SetUp() override {
        MainViewModelFixture::SetUp();
        m_service = std::make_unique<FakeService>(Seed);
        // Both settings are static and outlive the test, so TearDown() has to put them back or the
        // next test in the process would inherit them.
        SyncSettings::HonourSavedServer = false;
        SyncSettings::ServerOverride = m_service->BaseUrl();
    }
    void TearDown() override {
        // Ends the view model while the service and the clock it was given still exist. The base
        // TearDown() calls this again, which does nothing more.
        EndViewModel();
        // The service is kept through this short wait, so a request still under way when the view
        // model ended finds it there.
        RunFor(std::chrono::milliseconds(50));
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
        m_service.reset();
        MainViewModelFixture::TearDown();
    }
    ScanServices Services() override {
        ScanServices services = m_fake.Services();
        // The filing polls' three seconds pass at once.
        services.AdjustBatch = [this](BatchServices& batch) { UseFastPolls(batch, m_clock); };
        return services;
    }
    void Built(MainViewModel& vm) override { vm.SetFolderPath(Folder()); }
    BatchViewModel& Batch() { return *Vm().Batch(); }

    // `count` lights of M 31 from the backyard with one rig, a minute apart, plus a dark.
    void Night(int count) {
        // Only the file list starts afresh. Results from an earlier call stay in the map and are
        // overwritten where the path is the same.
        m_fake.Files.clear();
        for (int i = 0; i < count; ++i) {
            const std::string path = Frame("m31_" + std::to_string(i) + ".fits");
            FrameResult result = FakeScan::Light(path, "M 31");
            // Gives each light its own size: 1000, 1001, 1002 and so on.
            result.FileSize = 1000 + i;
            for (const auto& [key, value] : RigA + Backyard + Sky("M 31", "10.68", "41.27"))
                result.Header->Set(key, value);
            // Pads the minute to two digits, so i = 7 gives 21:07:00. The hour is fixed, so count
            // must not go above 60.
            result.DateObs = "2024-01-15T21:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00";
            // The time is kept both as a field and as a header value; the two must agree.
            result.Header->Set("DATE-OBS", *result.DateObs);
            m_fake.Results[path] = result;
            m_fake.Files.push_back(path);
        }
        const std::string dark = Frame("dark.fits");
        m_fake.Results[dark] = FakeScan::Dark(dark);
        m_fake.Files.push_back(dark);
    }

    // A failed ASSERT in here returns from this helper only. The failure is recorded, but the
    // calling test goes on.
    void SignIn() {
        PublishViewModel& publish = *Vm().Publish();
        ASSERT_TRUE(WaitUntil([&] { return publish.IsStarted(); }));
        // Attached before the token is used, so a ListsChanged sent while UseTokenAsync() is still
        // running is counted too.
        QSignalSpy lists(&publish, &PublishViewModel::ListsChanged);
        publish.SetApiTokenInput(QStringLiteral("ann-api-token"));
        Await(publish.UseTokenAsync());
        ASSERT_TRUE(publish.IsSignedIn()) << publish.AccountStatus().toStdString();
        // Being signed in is not enough for the tests that match rows: the one location from Seed
        // must have arrived and the change must have been announced.
        ASSERT_TRUE(WaitUntil([&] { return publish.Locations().Count() == 1 && !lists.isEmpty(); }));
    }

    std::unique_ptr<FakeService> m_service;
    // Used by the AdjustBatch callback, which captures the fixture. It must therefore outlive the
    // view model, which TearDown() ends before the members go.
    std::chrono::steady_clock::time_point m_clock{};
};

TEST_F(MainViewModelBatchTest, TheScansLightsBecomeUploadRowsAndAClearEmptiesThem) {
    Night(7);
    QSignalSpy status(&Batch(), &BatchViewModel::statusChanged);
    Await(Vm().ScanAsync());

    // A copy of the light rows: the dark stays out, the rows are the frame table's own.
    ASSERT_EQ(Batch().Frames().size(), 7u);
    for (const auto& frame : Batch().Frames())
        EXPECT_TRUE(frame->Result().IsLightFrame());
    EXPECT_EQ(Batch().Frames().front(), Vm().AllRows().front());
    // All seven lights share target, rig and place and lie a minute apart, so they form a single
    // group.
    ASSERT_EQ(Batch().Groups()->Count(), 1);
    EXPECT_EQ(Batch().Groups()->Rows().front()->Group()->Frames.size(), 7u);
    EXPECT_EQ(Batch().Status(), QStringLiteral("1 group from 7 light frames."));
    EXPECT_GE(status.count(), 1);
    // Signed out nothing is matched.
    EXPECT_FALSE(Batch().Groups()->Rows().front()->SelectedLocation());

    Vm().ClearScan();
    EXPECT_TRUE(Batch().Frames().empty());
    EXPECT_EQ(Batch().Groups()->Count(), 0);
    EXPECT_EQ(Batch().Status(), BatchViewModel::StartStatus);
    EXPECT_EQ(Batch().NinaFiles(), nullptr);
}

TEST_F(MainViewModelBatchTest, SignedInTheRowsAreMatchedAndTheEndOfAnUploadRebuildsTheSessionTable) {
    // Signing in before the scan means the records are already loaded when the rows are built. The
    // opposite order has its own test below.
    SignIn();
    Night(6);
    Await(Vm().ScanAsync());
    ASSERT_EQ(Batch().Groups()->Count(), 1);
    BatchGroupRowPtr row = Batch().Groups()->Rows().front();
    // The ids come from Seed: location 1 is matched although it lies 1.5 km from the frames'
    // position, and equipment 11 is the rig.
    ASSERT_TRUE(row->SelectedLocation());
    EXPECT_EQ(row->SelectedLocation()->Id, 1);
    ASSERT_TRUE(row->SelectedEquipment());
    EXPECT_EQ(row->SelectedEquipment()->Id, 11);
    // The user confirms the rig's equipment by picking it again.
    row->SetSelectedEquipment(row->SelectedEquipment());
    // This writes straight to the group, behind the row's back, so NotifyFlagChanged() must follow
    // for the row to take notice.
    row->Group()->NeedsConfirmation = false;
    row->NotifyFlagChanged();
    ASSERT_TRUE(row->IsReady()) << row->DisplayStatus().toStdString();
    ASSERT_TRUE(row->IsIncluded()) << row->DisplayStatus().toStdString();

    // Attached after the scan, so the session changes the scan itself causes are not counted.
    QSignalSpy sessions(&Vm(), &MainViewModel::sessionsChanged);
    QSignalSpy uploading(&Batch(), &BatchViewModel::isUploadingChanged);
    Await(Batch().UploadReadyAsync());
    // One change to uploading and one back, which is why a single session rebuild below cannot
    // stand for both.
    ASSERT_EQ(uploading.count(), 2);
    EXPECT_FALSE(Batch().IsUploading());
    // Once, when the run ended, not when it began.
    EXPECT_EQ(sessions.count(), 1);
    EXPECT_EQ(Batch().UploadStatus(), QStringLiteral("Uploaded 1 group and filed on Vantorel."));
    // The frames are marked, which the rebuilt session table shows.
    for (const auto& frame : Vm().AllRows())
        if (frame->Result().IsLightFrame())
            EXPECT_TRUE(frame->IsSynced());
}

TEST_F(MainViewModelBatchTest, ASignInAfterTheScanFillsTheRowsPickersAndMatchesThem) {
    // Scanned while signed out, so the row starts with empty pickers. The test keeps this same row
    // object throughout, so the sign-in has to fill it in place, without a rebuild replacing it.
    Night(6);
    Await(Vm().ScanAsync());
    ASSERT_EQ(Batch().Groups()->Count(), 1);
    BatchGroupRowPtr row = Batch().Groups()->Rows().front();
    EXPECT_TRUE(row->LocationNames().isEmpty());
    QSignalSpy names(row.get(), &BatchGroupRow::availableRecordsChanged);
    QSignalSpy locationIndex(row.get(), &BatchGroupRow::selectedLocationChanged);

    SignIn();
    EXPECT_GE(names.count(), 1);
    EXPECT_GE(locationIndex.count(), 1);
    EXPECT_EQ(row->LocationNames(), QStringList{QStringLiteral("Backyard")});
    ASSERT_EQ(row->EquipmentNames().size(), 1);
    // The matched records are the pickers' current entries.
    EXPECT_EQ(row->LocationIndex(), 0);
    EXPECT_EQ(row->EquipmentIndex(), 0);

    // Signing out empties the pickers again.
    Vm().Publish()->SignOutCommand()->execute();
    // The command gives nothing to await, so the test polls until the row has lost its names.
    ASSERT_TRUE(WaitUntil([&] { return row->LocationNames().isEmpty(); }));
    EXPECT_TRUE(row->EquipmentNames().isEmpty());
}

TEST_F(MainViewModelBatchTest, CreatingRecordsAsksThroughTheConfirmationOverlay) {
    // The hook is filled in by the main view model; an empty one would mean the upload tab has no
    // way to ask.
    ASSERT_TRUE(Batch().ConfirmCreate);
    int created = 0;
    // Only stores the action behind the overlay. The counter stays at 0 until Confirm() runs it
    // once and closes the overlay.
    Batch().ConfirmCreate(QStringLiteral("Create on Vantorel?"), QStringLiteral("A location named Backyard."),
                          [&] { ++created; });
    EXPECT_TRUE(Vm().IsConfirmVisible());
    EXPECT_EQ(Vm().ConfirmTitle(), QStringLiteral("Create on Vantorel?"));
    EXPECT_EQ(Vm().ConfirmMessage(), QStringLiteral("A location named Backyard."));
    EXPECT_EQ(Vm().ConfirmActionText(), QStringLiteral("Create"));
    EXPECT_FALSE(Vm().IsConfirmDestructive());
    EXPECT_EQ(created, 0);
    Vm().Confirm();
    EXPECT_EQ(created, 1);
    EXPECT_FALSE(Vm().IsConfirmVisible());
}

TEST_F(MainViewModelBatchTest, OtherNoticesOfTheUploadTabLeaveTheSessionTableAlone) {
    Night(3);
    Await(Vm().ScanAsync());
    // Attached after the scan, so the count of 0 speaks only for the status text and the rebuild
    // below.
    QSignalSpy sessions(&Vm(), &MainViewModel::sessionsChanged);
    Batch().SetUploadStatus(QStringLiteral("something"));
    Batch().Rebuild();
    EXPECT_EQ(sessions.count(), 0);
}

TEST_F(MainViewModelBatchTest, TheAccountsCountsFollowARecordCreatedFromTheUploadTab) {
    Night(3);
    Await(Vm().ScanAsync());
    SignIn();
    PublishViewModel& publish = *Vm().Publish();
    EXPECT_EQ(publish.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 1 locations, 1 equipment sets."));
    ASSERT_EQ(Batch().Groups()->Count(), 1);

    // The form is opened for the row that lacks a match, then filled in field by field as text.
    // The elevation is left empty on purpose: creation must succeed without it.
    Batch().OpenNewLocation({Batch().Groups()->Rows().front()});
    Batch().SetNewLocationName(QStringLiteral("Hilltop"));
    Batch().SetNewLocationLatitude(QStringLiteral("50.5"));
    Batch().SetNewLocationLongitude(QStringLiteral("20.25"));
    Batch().SetNewLocationElevation(QString());
    RunSync(Batch().CreateNewLocationAsync());
    ASSERT_TRUE(Batch().NewLocationError().isEmpty()) << Batch().NewLocationError().toStdString();
    ASSERT_EQ(publish.Locations().Count(), 2);
    // The card's line counts the new location without a new sign-in or list load.
    EXPECT_EQ(publish.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets."));

    // Equipment created for a row is counted the same way.
    Equipment rig;
    rig.Id = 12;
    rig.Name = QStringLiteral("RedCat rig");
    // Appended to the local list only, so the service never hears of it. The count goes from 1 to
    // 2 here and falls back to 1 after the reload below, while the location made through the
    // service stays counted.
    publish.Equipments().Append(rig);
    EXPECT_EQ(publish.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 2 locations, 2 equipment sets."));

    // A fresh load counts what the service holds, the created location included.
    QSignalSpy lists(&publish, &PublishViewModel::ListsChanged);
    Await(publish.LoadListsAsync());
    ASSERT_EQ(lists.count(), 1);
    EXPECT_EQ(publish.AccountStatus(), QStringLiteral("Signed in as Vantorel user. 2 locations, 1 equipment sets."));
}

} // namespace
} // namespace vantorel::testing
