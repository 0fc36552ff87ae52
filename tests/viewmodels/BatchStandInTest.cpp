#include "viewmodels/BatchViewModel.h"

#include "BatchStandInFixture.h"
#include "service/UploadLedger.h"
#include "sessions/FrameRow.h"
#include "tests/viewmodels/FastPolls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantorel {
namespace {

using namespace vantorel::testing;

// One account whose records match the test nights: a location 1.5 km from the backyard, one far away, the
// rig's equipment and the target's project.
const char* const Seed = R"({"accounts": [
  {"username": "ann", "apiToken": "ann-api-token",
   "locations": [{"id": 1, "name": "Backyard", "description": null, "latitude": 52.2297, "longitude": 21.0322,
                  "altitude": 100},
                 {"id": 2, "name": "Dark site", "description": null, "latitude": 40.0, "longitude": -3.0,
                  "altitude": 900}],
   "equipments": [{"id": 11, "name": "Esprit rig", "telescope": "Esprit 100", "camera": "ZWO ASI2600MM Pro",
                   "focuser": null, "filterWheel": null, "mount": null, "focalLength": 550, "pixelSize": 3.76,
                   "sensorWidth": 23.49, "sensorHeight": 15.7}],
   "projects": [{"id": 31, "name": "M31", "targetName": "M31", "ra": 10.68, "dec": 41.27, "locationId": 1,
                 "equipmentId": 11, "status": "active", "collaboration": false, "owned": true,
                 "totalExposureTime": 0, "mosaicIds": [], "panelIds": [], "frameCount": 0}]}
 ]})";

// The program's arrangement against the stand-in, the upload tags set and the filing polls' waits passing at once.
class BatchStandInTest : public BatchStandInFixture {
protected:
    // The tags are one comma-separated string; the first test expects them in the upload body as
    // two separate values, "widefield" and "test run", without the space after the comma.
    BatchStandInTest() : BatchStandInFixture(Seed) { labels = QStringLiteral("widefield, test run"); }

    // Both seeded locations must have loaded. A failed assertion here makes gtest skip the test
    // body, so a sign-in or loading problem isn't mistaken for an upload fault.
    void SetUp() override {
        BatchStandInFixture::SetUp();
        ASSERT_EQ(locations.size(), 2);
    }
    // Hides the base function of the same name rather than overriding it, so the fast polls apply
    // only where the call is made through this class, as in Open and the restart check.
    BatchServices Services() {
        BatchServices services = BatchStandInFixture::Services();
        UseFastPolls(services, clock);
        return services;
    }
    // Fill reads the night's rows once, so frames have to be added before this call.
    void Open() {
        Make(Services());
        Fill();
    }
    // Matches the start of the target, not the whole of it, because the location and equipment ids
    // follow in the query. The recorded order is kept, so index 1 is the second upload.
    std::vector<nlohmann::json> Uploads() const {
        std::vector<nlohmann::json> uploads;
        for (auto& request : service->Requests())
            if (request["target"].get<std::string>().rfind("/api/v1/nina/upload/bulk", 0) == 0)
                uploads.push_back(request);
        return uploads;
    }
    // Counts a last line that has no newline: "a\nb" and "a\nb\n" both give 2, and an empty body
    // gives 0. The tests compare this with the number of frames sent.
    static int LineCount(const nlohmann::json& request) {
        const std::string body = request["body"].get<std::string>();
        int lines = 0;
        for (char c : body)
            lines += c == '\n' ? 1 : 0;
        return lines + (!body.empty() && body.back() != '\n' ? 1 : 0);
    }

    // Handed to the fast polls each time services are built, including those for the second view
    // model in a test.
    std::chrono::steady_clock::time_point clock{};
};

TEST_F(BatchStandInTest, TwelveFramesGoUpInOneRequestAndAreFiled) {
    night.AddMany(12, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Open();
    ASSERT_EQ(vm->Groups()->Count(), 1);
    BatchGroupRowPtr row = vm->Groups()->Rows().front();
    ASSERT_TRUE(row->SelectedLocation());
    EXPECT_EQ(row->SelectedLocation()->Id, 1);
    ASSERT_TRUE(row->SelectedEquipment());
    EXPECT_EQ(row->SelectedEquipment()->Id, 11);
    if (row->Group()->NeedsConfirmation)
        row->SetSelectedEquipment(row->SelectedEquipment()); // the user confirms by picking it again
    // The flag is written straight into the group, so the row has to be told separately before its
    // status text is read.
    row->Group()->NeedsConfirmation = false;
    row->NotifyFlagChanged();
    EXPECT_EQ(row->DisplayStatus(), QStringLiteral("ready - into existing project"));

    ASSERT_TRUE(vm->UploadReadyCommand()->CanExecute());
    vm->UploadReadyCommand()->execute();
    EXPECT_FALSE(vm->UploadReadyCommand()->CanExecute()); // refused while the run is going
    // The command returns while the run is still going, so the event loop is turned until the last
    // footer line arrives. The interim line ends in "meanwhile." and can't satisfy this condition.
    WaitFor([&] { return !footer.isEmpty() && footer.last().endsWith(QStringLiteral("filed on Vantorel.")); });
    // value() gives an empty string when the index is out of range, so a missing interim line
    // fails the comparison instead of reading outside the list.
    EXPECT_EQ(footer.value(footer.size() - 2),
              QStringLiteral("Uploaded 1 group - Vantorel is still filing 1 of them into your projects; you can "
                             "carry on meanwhile."));
    EXPECT_EQ(footer.last(), QStringLiteral("Uploaded 1 group and filed on Vantorel."));
    EXPECT_EQ(row->Status(), QStringLiteral("Uploaded 12 and filed on Vantorel."));

    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(LineCount(uploads[0]), 12);
    const std::string target = uploads[0]["target"].get<std::string>();
    EXPECT_NE(target.find("location=1&equipment=11"), std::string::npos) << target;
    const std::string body = uploads[0]["body"].get<std::string>();
    EXPECT_NE(body.find("\"widefield\""), std::string::npos);
    EXPECT_NE(body.find("\"test run\""), std::string::npos);

    // The next run on the same home folder shows the session as uploaded and leaves it unticked.
    TestNight again;
    again.AddMany(12, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    // The shared ledger outlives the first view model, unlike in a real restart, so it is
    // invalidated before the second one consults it.
    UploadLedger::Shared().Invalidate();
    BatchViewModel restarted(Services(), AppSettings::Current());
    restarted.OnListsChanged();
    restarted.SetFrames(again.Rows());
    restarted.Rebuild();
    ASSERT_EQ(restarted.Groups()->Count(), 1);
    // Only the beginning is compared, as the text goes on after "uploaded on ".
    EXPECT_TRUE(restarted.Groups()->Rows().front()->Status().startsWith(
        QStringLiteral("Already on Vantorel - uploaded on ")));
    EXPECT_FALSE(restarted.Groups()->Rows().front()->IsIncluded());
}

// Name becomes part of the gtest test name, so it must be unique and made of letters and digits
// only.
struct ProgressCase {
    std::string Name;
    std::vector<std::pair<int, std::string>> Answers; // (status, body) of the first polls, then the stand-in's own
    QString RowStatus;
    QString Footer;
};

class BatchStandInProgressTest : public BatchStandInTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(BatchStandInProgressTest, FilingFollowsTheService) {
    const ProgressCase& c = GetParam();
    night.AddMany(6, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Open();
    BatchGroupRowPtr row = vm->Groups()->Rows().front();
    row->Group()->NeedsConfirmation = false;
    row->NotifyFlagChanged();
    ASSERT_TRUE(row->IsReady());
    // Each canned answer serves a single poll. They are registered before the upload starts, so
    // the run's first polls meet them.
    for (const auto& [status, body] : c.Answers)
        service->Fault({{"path", "/api/v1/nina/staging/progress"}, {"status", status}, {"body", body}, {"times", 1}});
    RunSync(vm->UploadReadyAsync());
    EXPECT_EQ(row->Status(), c.RowStatus);
    EXPECT_EQ(vm->UploadStatus(), c.Footer);
}

// The canned totals match the six frames uploaded. In the last case the first answer still has 2
// pending (3 + 1 + 2 = 6), so polling must go on; the second has none (5 + 1 = 6) and gives "filed
// 5 of 6, 1 failed". Absent counts must not read as pending or failed. After the 500 the row still
// reports the upload, but neither text may claim filing.
INSTANTIATE_TEST_SUITE_P(
    Answers, BatchStandInProgressTest,
    ::testing::Values(
        ProgressCase{"NullAnswerThenFiled", {{200, "null"}}, QStringLiteral("Uploaded 6 and filed on Vantorel."),
                     QStringLiteral("Uploaded 1 group and filed on Vantorel.")},
        ProgressCase{"MissingKeysMeanFiled",
                     {{200, R"({"success":true,"total":6,"counts":{"completed":6}})"}},
                     QStringLiteral("Uploaded 6 and filed on Vantorel."),
                     QStringLiteral("Uploaded 1 group and filed on Vantorel.")},
        ProgressCase{"NoCountsAtAll",
                     {{200, R"({"success":true,"total":6})"}},
                     QStringLiteral("Uploaded 6 and filed on Vantorel."),
                     QStringLiteral("Uploaded 1 group and filed on Vantorel.")},
        ProgressCase{"ServerErrorStopsWithoutFiled",
                     {{500, R"({"success":false,"message":"database down"})"}},
                     QStringLiteral("Uploaded 6 frames. (staging poll failed: The server returned 500 InternalServerError: "
                                    "{\"success\":false,\"message\":\"database down\"})"),
                     QStringLiteral("Uploaded 1 group.")},
        ProgressCase{"FailuresWhilePending",
                     {{200, R"({"success":true,"total":6,"counts":{"completed":3,"failed":1,"pending":2}})"},
                      {200, R"({"success":true,"total":6,"counts":{"completed":5,"failed":1}})"}},
                     QStringLiteral("Uploaded 6 - Vantorel has filed 5 of 6, 1 failed. Upload again to retry the "
                                    "failed frames."),
                     QStringLiteral("Uploaded 1 group; 1 had frames Vantorel could not file - upload again to retry "
                                    "them.")}),
    [](const auto& info) { return info.param.Name; });

// Failed filing must undo the record of the upload: the frames' notes read "light" and the
// account's ledger entry is empty, so a second run on the same row sends all five again, with no
// new confirmation.
TEST_F(BatchStandInTest, UnfiledFramesLeaveTheLedgerAndAreSentAgain) {
    night.AddMany(5, "fail-filing", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Open();
    BatchGroupRowPtr row = vm->Groups()->Rows().front();
    row->Group()->NeedsConfirmation = false;
    row->NotifyFlagChanged();
    RunSync(vm->UploadReadyAsync());
    EXPECT_TRUE(row->FilingFailed);
    EXPECT_TRUE(row->Status().endsWith(QStringLiteral(" Upload again to retry the failed frames.")));
    for (const auto& frame : night.Rows())
        EXPECT_EQ(frame->SyncNote(), QStringLiteral("light"));
    UploadLedger::Shared().Invalidate();
    EXPECT_TRUE(UploadLedger::Shared().Known(service->BaseUrl(), auth->Username().value_or(QString()))->isEmpty());

    RunSync(vm->UploadReadyAsync());
    EXPECT_EQ(Uploads().size(), 2u);
    EXPECT_EQ(LineCount(Uploads()[1]), 5);
}

} // namespace
} // namespace vantorel
