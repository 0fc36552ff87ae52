/*
 * Drives BatchViewModel through whole uploads without a network or real waiting. A ScriptedService
 * gives the view model callbacks that pop prepared answers and advance a fake clock, and RunSync
 * turns the event loop until the upload task ends. The usual order is to add frames to Night, call
 * Make, call Rebuild, fill the scripts and then run. The checks compare the row's status, the
 * footer, the synced marks and the upload ledger, and the parameterised suites cover how an upload
 * or its filing can end.
 */
#include "viewmodels/BatchViewModel.h"

#include "BatchTestNight.h"
#include "ViewModelTestSupport.h"
#include "common/DateTime.h"
#include "common/QtText.h"
#include "service/UploadLedger.h"
#include "sessions/FrameRow.h"
#include "state/AppSettings.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace vantorel {
namespace {

using namespace vantorel::testing;

// Runs the event loop until the task ends; a minute without an end fails instead of hanging.
template <class T> T RunSync(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr failure;
    std::optional<T> value;
    // The lambda captures nothing and takes the task as a parameter, because a coroutine keeps its
    // parameters in its frame, while captures would be lost with the temporary closure. The three
    // references point at locals of RunSync, which waits below for the flag.
    [](QCoro::Task<T> inner, bool& finished, std::exception_ptr& error, std::optional<T>& result) -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    }(std::move(task), done, failure, value);
    QDeadlineTimer limit(std::chrono::minutes(1));
    while (!done && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_TRUE(done) << "the task did not end within a minute";
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

void RunSync(QCoro::Task<> task) {
    // std::optional<void> cannot exist, so the void task is wrapped in one that returns a dummy 0
    // and goes through the template above.
    RunSync([](QCoro::Task<> inner) -> QCoro::Task<int> {
        co_await std::move(inner);
        co_return 0;
    }(std::move(task)));
}

void RunEventsUntil(const std::function<bool()>& condition) {
    QDeadlineTimer limit(std::chrono::minutes(1));
    while (!condition() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_TRUE(condition());
}

StagingProgressResponse Progress(std::int64_t total, QMap<QString, std::int64_t> counts) {
    StagingProgressResponse progress;
    progress.Success = true;
    progress.Total = total;
    progress.Counts = std::move(counts);
    return progress;
}

BulkUploadResponse Accepted(int received, const QString& batchId = QString(), int failed = 0) {
    BulkUploadResponse response;
    // One refused line makes the whole answer unsuccessful, though the received count stays as
    // given: Accepted(5, "b1", 2) has Success false, Received 5 and Failed 2.
    response.Success = failed == 0;
    response.Received = received;
    response.Failed = failed;
    if (!batchId.isEmpty())
        response.BatchId = batchId;
    return response;
}

// The account and the service as the Upload tab sees them: scripted answers, one per request, and a clock that
// moves only when the tab sleeps (each sleep gives the event loop a turn).
struct ScriptedService {
    // The callbacks read these fields at the moment they are called, so a test can change the
    // account or the labels in the middle of an upload.
    QString Token = QStringLiteral("token-1");
    QString User = QStringLiteral("ann");
    QString Server = QStringLiteral("http://127.0.0.1:8765/");
    QString Labels = QStringLiteral("narrowband, test");
    QList<Location> Locations = {MakeLocation(1, QStringLiteral("Backyard"), 52.23, 21.01)};
    QList<Equipment> Equipments = {MakeEquipment(11, QStringLiteral("Esprit rig"))};
    // Answers are used in request order and are not tied to a batch id. A request past the end
    // gets an error text, so it shows up in the row's status instead of hanging.
    std::deque<BatchAnswer<BulkUploadResponse>> Uploads;
    std::deque<BatchAnswer<StagingProgressResponse>> Polls;
    std::optional<BatchAnswer<StagingProgressResponse>> EveryPoll; // answers every poll when set
    struct Sent {
        int Lines = 0;
        std::int64_t Location = 0;
        std::int64_t Equipment = 0;
        QStringList Targets;
        std::optional<QStringList> Labels;
    };
    QList<Sent> SentUploads;
    int PollRequests = 0;
    std::chrono::steady_clock::time_point Clock{};
    // Called before each poll request is answered (tests change the world while a poll waits).
    std::function<void(int poll)> BeforePoll;

    // The callbacks hold a raw pointer to this object, so it must stay at the same address and
    // outlive any view model that was given the services.
    BatchServices Services() {
        BatchServices services;
        services.IsSignedIn = [this] { return !Token.isEmpty(); };
        services.Locations = [this] { return Locations; };
        services.Equipments = [this] { return Equipments; };
        services.Projects = [] { return QList<Project>(); };
        services.Labels = [this] { return Labels; };
        services.ApiToken = [this] { return Token; };
        services.Username = [this] { return User; };
        services.BaseUrl = [this] { return Server; };
        services.UploadBulkAsync = [this](std::vector<NinaUploadRequest> lines, std::int64_t location,
                                          std::int64_t equipment) -> QCoro::Task<BatchAnswer<BulkUploadResponse>> {
            Sent sent{static_cast<int>(lines.size()), location, equipment, {}, {}};
            for (const auto& line : lines)
                sent.Targets.append(line.AcquisitionMetaDataRecord.TargetName.value_or(QString()));
            if (!lines.empty())
                sent.Labels = lines.front().Labels;
            SentUploads.append(sent);
            co_await Turn();
            if (Uploads.empty())
                co_return BatchAnswer<BulkUploadResponse>{std::nullopt, QStringLiteral("no scripted answer")};
            auto answer = Uploads.front();
            Uploads.pop_front();
            co_return answer;
        };
        services.GetStagingProgressAsync = [this](QString) -> QCoro::Task<BatchAnswer<StagingProgressResponse>> {
            // Polls are numbered from 1. The hook runs before an answer is chosen, so it may also
            // change what this very poll returns.
            const int poll = ++PollRequests;
            if (BeforePoll)
                BeforePoll(poll);
            co_await Turn();
            if (EveryPoll)
                co_return BatchAnswer<StagingProgressResponse>(*EveryPoll); // a copy: co_return moves from lvalues
            if (Polls.empty())
                co_return BatchAnswer<StagingProgressResponse>{std::nullopt, QStringLiteral("no scripted answer")};
            auto answer = Polls.front();
            Polls.pop_front();
            co_return answer;
        };
        services.SleepAsync = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            // The clock jumps by the full duration at once, so a long wait costs event-loop turns
            // but no real time.
            Clock += duration;
            co_await Turn();
        };
        services.Now = [this] { return Clock; };
        return services;
    }

    // A zero timer fires only after control has gone back to the event loop. The coroutines
    // therefore really suspend, and queued events get a chance to run, as they would during real
    // requests.
    static QCoro::Task<void> Turn() {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }
};

class BatchUploadTest : public ViewModelTest {
protected:
    void Make() {
        Vm = std::make_unique<BatchViewModel>(Service.Services(), AppSettings::Current());
        // The uploading flag is stored with each text as it was when the signal came, which lets a
        // test see whether the command was already free at that step.
        QObject::connect(Vm.get(), &BatchViewModel::uploadStatusChanged, Vm.get(),
                         [this] { Footer.append({Vm->UploadStatus(), Vm->IsUploading()}); });
    }
    // A ready night: `frames` frames of one target at the backyard with rig A, matched and confirmed.
    void Night1(int frames, const char* target = "M 31", int firstMinute = 0) {
        // The first minute goes into the file names, so batches that start at different minutes
        // have different paths, such as n0_0.fits and n30_0.fits. The position stays the same
        // whatever the target; the name and the times differ.
        Night.AddMany(frames, std::string("n") + std::to_string(firstMinute),
                      RigA + Backyard + Sky(target, "10.68", "41.27"), firstMinute);
    }
    void Rebuild() {
        // Frames must be set before grouping. The loop then acts for the user: it picks equipment
        // where no match was made and confirms the row. NeedsConfirmation is assigned directly, so
        // the change is announced by hand.
        Vm->SetFrames(Night.Rows());
        Vm->Rebuild();
        for (const auto& row : Vm->Groups()->Rows()) {
            if (!row->SelectedEquipment())
                row->SetSelectedEquipment(Service.Equipments.front());
            row->Group()->NeedsConfirmation = false;
            row->NotifyFlagChanged();
        }
    }
    BatchGroupRow& Row(int i) const { return *Vm->Groups()->Rows().at(static_cast<std::size_t>(i)); }
    QStringList FooterTexts() const {
        QStringList texts;
        for (const auto& [text, uploading] : Footer)
            texts.append(text);
        return texts;
    }
    int Synced() const {
        int n = 0;
        for (const auto& frame : Night.Rows())
            n += frame->IsSynced() ? 1 : 0;
        return n;
    }
    qsizetype LedgerSize(const QString& account) const {
        UploadLedger::Shared().Invalidate();
        return UploadLedger::Shared().Known(Service.Server, account)->size();
    }

    // Members are destroyed in reverse order: Vm goes before Night and Service, so its callbacks
    // still point at a live service when it goes.
    ScriptedService Service;
    TestNight Night;
    std::unique_ptr<BatchViewModel> Vm;
    QList<QPair<QString, bool>> Footer;
};

// Two rows share one run: 5 frames from 21:00 and 6 from 21:30. Four footer texts are due: one per
// group as it is sent, one when the sending ends and one when the last poll is in. The first poll
// reports pending as 0 and the second leaves the key out; both mean that filing is over.
TEST_F(BatchUploadTest, TwoCleanRowsGiveTheFooterSequence) {
    Night1(5, "M 31");
    Night1(6, "M 42", 30);
    Make();
    Rebuild();
    ASSERT_EQ(Vm->ReadyCount(), 2);
    Service.Uploads = {{Accepted(5, QStringLiteral("b1")), std::nullopt},
                       {Accepted(6, QStringLiteral("b2")), std::nullopt}};
    Service.Polls = {{Progress(5, {{QStringLiteral("completed"), 5}, {QStringLiteral("pending"), 0}}), std::nullopt},
                     {Progress(6, {{QStringLiteral("completed"), 6}}), std::nullopt}};
    QSignalSpy uploading(Vm.get(), &BatchViewModel::isUploadingChanged);
    RunSync(Vm->UploadReadyAsync());

    ASSERT_EQ(Footer.size(), 4);
    EXPECT_EQ(Footer[0].first, QStringLiteral("Group 1/2: M31…"));
    EXPECT_EQ(Footer[1].first, QStringLiteral("Group 2/2: M42…"));
    EXPECT_EQ(Footer[2].first,
              QStringLiteral(
                  "Uploaded 2 groups - Vantorel is still filing 2 of them into your projects; you can carry on meanwhile."));
    EXPECT_EQ(Footer[3].first, QStringLiteral("Uploaded 2 groups and filed on Vantorel."));
    EXPECT_TRUE(Footer[1].second);
    EXPECT_FALSE(Footer[2].second); // the command is available again while the polls run
    EXPECT_EQ(uploading.count(), 2);
    EXPECT_EQ(Row(0).Status(), QStringLiteral("Uploaded 5 and filed on Vantorel."));
    EXPECT_EQ(Row(1).Status(), QStringLiteral("Uploaded 6 and filed on Vantorel."));
    EXPECT_EQ(Synced(), 11);
    EXPECT_EQ(LedgerSize(QStringLiteral("ann")), 11);
    ASSERT_EQ(Service.SentUploads.size(), 2);
    EXPECT_EQ(Service.SentUploads[0].Lines, 5);
    EXPECT_EQ(Service.SentUploads[0].Location, 1);
    EXPECT_EQ(Service.SentUploads[0].Equipment, 11);
    // The header's "M 31" is sent without its space, and the label setting is split at the comma
    // with the blank trimmed.
    EXPECT_EQ(Service.SentUploads[0].Targets.first(), QStringLiteral("M31"));
    ASSERT_TRUE(Service.SentUploads[0].Labels);
    EXPECT_EQ(*Service.SentUploads[0].Labels, (QStringList{QStringLiteral("narrowband"), QStringLiteral("test")}));
    // The rig is remembered with its equipment.
    const AppSettings saved = AppSettings::Load();
    ASSERT_TRUE(saved.GearEquipment.Find(ToUtf8(Row(0).Group()->GearIdentity)));
    EXPECT_EQ(*saved.GearEquipment.Find(ToUtf8(Row(0).Group()->GearIdentity)), 11);
}

// One way an upload can end. In an answer the first part is the body and the second the error:
// both empty means success without a body, a text in the second means failure. SyncedAfter is
// checked against the rows' marks and the ledger alike; 0 means the frames stay open for another
// upload.
struct OutcomeCase {
    std::string Name;
    int Frames = 5;
    std::vector<BatchAnswer<BulkUploadResponse>> Uploads;
    std::vector<BatchAnswer<StagingProgressResponse>> Polls;
    std::optional<BatchAnswer<StagingProgressResponse>> EveryPoll;
    QString RowStatus;
    QString FinalFooter;
    int SyncedAfter = 0;
    bool FilingFailed = false;
};

class BatchUploadOutcomeTest : public BatchUploadTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(BatchUploadOutcomeTest, RowAndFooterSayWhatHappened) {
    const OutcomeCase& c = GetParam();
    Night1(c.Frames);
    Make();
    Rebuild();
    ASSERT_EQ(Vm->ReadyCount(), 1);
    Service.Uploads.assign(c.Uploads.begin(), c.Uploads.end());
    Service.Polls.assign(c.Polls.begin(), c.Polls.end());
    Service.EveryPoll = c.EveryPoll;
    RunSync(Vm->UploadReadyAsync());
    EXPECT_EQ(Row(0).Status(), c.RowStatus);
    EXPECT_EQ(Vm->UploadStatus(), c.FinalFooter);
    EXPECT_EQ(Synced(), c.SyncedAfter);
    EXPECT_EQ(LedgerSize(QStringLiteral("ann")), c.SyncedAfter);
    EXPECT_EQ(Row(0).FilingFailed, c.FilingFailed);
    EXPECT_FALSE(Vm->IsUploading());
}

// The plain text is expected where filing was neither confirmed nor reported as failed, a refused
// upload included; the details stand in the row's own status.
const QString OneFiled = QStringLiteral("Uploaded 1 group and filed on Vantorel.");
const QString OnePlain = QStringLiteral("Uploaded 1 group.");
using Counts = QMap<QString, std::int64_t>;

// Polling goes on while the body is missing or frames are pending or processing. In
// FailuresWhilePendingThenFailed the first answer is 30 + 2 + 8 = 40, so two failures do not stop
// it; the second is 38 + 2 = 40 with nothing open, and all 40 frames lose their synced state, not
// just the two. A failed poll or the deadline leaves the frames synced, because the service did
// take them. TwoLinesRefused has a batch id but expects no poll: with none scripted, a request
// would put an error in the status.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BatchUploadOutcomeTest,
    ::testing::Values(
        OutcomeCase{"NoBatchId", 5, {{Accepted(5), std::nullopt}}, {}, {}, QStringLiteral("Uploaded 5 frames."),
                    OnePlain, 5},
        OutcomeCase{"EmptyBody", 5, {{std::nullopt, std::nullopt}}, {}, {}, QStringLiteral("Uploaded 5 frames."),
                    OnePlain, 5},
        OutcomeCase{"Refused",
                    5,
                    {{std::nullopt, QStringLiteral("The server returned 500 Internal Server Error.")}},
                    {},
                    {},
                    QStringLiteral("The server returned 500 Internal Server Error."),
                    OnePlain,
                    0},
        OutcomeCase{"TwoLinesRefused", 5, {{Accepted(5, QStringLiteral("b1"), 2), std::nullopt}}, {}, {},
                    QStringLiteral("Uploaded 5 frames (2 failed)."), OnePlain, 0},
        OutcomeCase{"ProgressWithoutPendingKeys",
                    5,
                    {{Accepted(5, QStringLiteral("b1")), std::nullopt}},
                    {{Progress(5, Counts{{QStringLiteral("completed"), 5}}), std::nullopt}},
                    {},
                    QStringLiteral("Uploaded 5 and filed on Vantorel."),
                    OneFiled,
                    5},
        OutcomeCase{"EmptyProgressThenFiled",
                    5,
                    {{Accepted(5, QStringLiteral("b1")), std::nullopt}},
                    {{std::nullopt, std::nullopt}, {Progress(5, Counts{}), std::nullopt}},
                    {},
                    QStringLiteral("Uploaded 5 and filed on Vantorel."),
                    OneFiled,
                    5},
        OutcomeCase{"FailuresWhilePendingThenFailed",
                    40,
                    {{Accepted(40, QStringLiteral("b1")), std::nullopt}},
                    {{Progress(40, Counts{{QStringLiteral("completed"), 30},
                                          {QStringLiteral("failed"), 2},
                                          {QStringLiteral("pending"), 8}}),
                      std::nullopt},
                     {Progress(40, Counts{{QStringLiteral("completed"), 38},
                                          {QStringLiteral("failed"), 2},
                                          {QStringLiteral("processing"), 0}}),
                      std::nullopt}},
                    {},
                    QStringLiteral("Uploaded 40 - Vantorel has filed 38 of 40, 2 failed. Upload again to retry the "
                                   "failed frames."),
                    QStringLiteral("Uploaded 1 group; 1 had frames Vantorel could not file - upload again to retry "
                                   "them."),
                    0,
                    true},
        OutcomeCase{"PollFailedIsNotFiled",
                    5,
                    {{Accepted(5, QStringLiteral("b1")), std::nullopt}},
                    {{std::nullopt, QStringLiteral("The server returned 502 Bad Gateway.")}},
                    {},
                    QStringLiteral("Uploaded 5 frames. (staging poll failed: The server returned 502 Bad Gateway.)"),
                    OnePlain,
                    5},
        OutcomeCase{"DeadlineIsNotFiled",
                    5,
                    {{Accepted(5, QStringLiteral("b1")), std::nullopt}},
                    {},
                    BatchAnswer<StagingProgressResponse>{
                        Progress(5, Counts{{QStringLiteral("completed"), 1}, {QStringLiteral("processing"), 4}}),
                        std::nullopt},
                    QStringLiteral("Uploaded 5 - Vantorel has filed 1 of 5. (staging still running after 30 minutes)"),
                    OnePlain,
                    5}),
    [](const auto& info) { return info.param.Name; });

// The service took the frames but the ledger could not be written: the next scan will offer them as new, so
// the row says so, also once the service has filed them.
struct LedgerFailureCase {
    std::string Name;
    std::vector<BatchAnswer<BulkUploadResponse>> Uploads;
    std::vector<BatchAnswer<StagingProgressResponse>> Polls;
    // The status the same answers give with a working ledger; the test expects the ledger's
    // message right after it.
    QString StatusStart;
};

// GoogleTest finds this function by argument lookup and prints the name; without it, a failing
// case would be shown as raw bytes.
void PrintTo(const LedgerFailureCase& c, std::ostream* out) {
    *out << c.Name;
}

class BatchUploadLedgerFailureTest : public BatchUploadTest, public ::testing::WithParamInterface<LedgerFailureCase> {};

TEST_P(BatchUploadLedgerFailureTest, TheRowSaysTheLedgerWasNotSaved) {
    const LedgerFailureCase& c = GetParam();
    Night1(5);
    Make();
    Rebuild();
    ASSERT_EQ(Vm->ReadyCount(), 1);
    // A folder where the ledger's file belongs: it cannot be opened.
    const std::string ledger = UploadLedger::FilePath();
    // An existing file has to go first, as a directory cannot be created at its path; removing one
    // that is not there is no error. The other two suffixes are the side files SQLite keeps next
    // to a database in write-ahead mode.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(ledger + suffix);
    std::filesystem::create_directories(ledger);
    UploadLedger::Shared().Invalidate();
    Service.Uploads.assign(c.Uploads.begin(), c.Uploads.end());
    Service.Polls.assign(c.Polls.begin(), c.Polls.end());
    RunSync(Vm->UploadReadyAsync());

    const QString status = Row(0).Status();
    EXPECT_TRUE(status.startsWith(c.StatusStart + QStringLiteral(" (upload ledger not saved: "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(")"))) << status.toStdString();
    // 28 is the 27 characters of the text above plus the closing bracket, so at least one
    // character of message must stand between them.
    EXPECT_GT(status.size(), c.StatusStart.size() + 28); // the ledger's own message follows
    EXPECT_FALSE(Vm->IsUploading());
}

// The cases combine the ledger failure with three endings: no poll, filing confirmed and filing
// failed. In the last two the poll rewrites the row's status, and the note must be carried over
// into the new text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BatchUploadLedgerFailureTest,
    ::testing::Values(
        LedgerFailureCase{"NoPoll", {{Accepted(5), std::nullopt}}, {}, QStringLiteral("Uploaded 5 frames.")},
        LedgerFailureCase{"FiledAfterwards",
                          {{Accepted(5, QStringLiteral("b1")), std::nullopt}},
                          {{Progress(5, {{QStringLiteral("completed"), 5}}), std::nullopt}},
                          QStringLiteral("Uploaded 5 and filed on Vantorel.")},
        LedgerFailureCase{"FilingFailed",
                          {{Accepted(5, QStringLiteral("b1")), std::nullopt}},
                          {{Progress(5, {{QStringLiteral("completed"), 3}, {QStringLiteral("failed"), 2}}),
                            std::nullopt}},
                          QStringLiteral("Uploaded 5 - Vantorel has filed 3 of 5, 2 failed. Upload again to retry "
                                         "the failed frames.")}),
    [](const auto& info) { return info.param.Name; });

// No frame ever leaves pending, so only the clock can end the run: 30 minutes are 1800 seconds,
// and 1800 / 3 = 600 polls. The clock moves only in SleepAsync, which makes the count exact;
// another interval or limit would change it.
TEST_F(BatchUploadTest, TheDeadlineIsThirtyMinutesOfThreeSecondPolls) {
    Night1(5);
    Make();
    Rebuild();
    Service.Uploads = {{Accepted(5, QStringLiteral("b1")), std::nullopt}};
    Service.EveryPoll = BatchAnswer<StagingProgressResponse>{
        Progress(5, Counts{{QStringLiteral("pending"), 5}}), std::nullopt};
    RunSync(Vm->UploadReadyAsync());
    EXPECT_EQ(Service.PollRequests, 600);
}

TEST_F(BatchUploadTest, NothingReadySendsNothing) {
    Night1(5);
    Make();
    Rebuild();
    // With its only row left out, the run must end before it turns the uploading flag on, hence no
    // change signal at all.
    Row(0).SetIsIncluded(false);
    QSignalSpy uploading(Vm.get(), &BatchViewModel::isUploadingChanged);
    RunSync(Vm->UploadReadyAsync());
    EXPECT_EQ(Vm->UploadStatus(), QStringLiteral("Nothing ready to upload."));
    EXPECT_EQ(uploading.count(), 0);
    EXPECT_TRUE(Service.SentUploads.isEmpty());
}

TEST_F(BatchUploadTest, AFrameWithoutSkyPositionSendsNothingOfTheRow) {
    Night1(4);
    // The late frame has the same rig, site and object but no RA or DEC, so it joins the four good
    // ones as the fifth. One frame that cannot be prepared holds back the whole row.
    Night.Add("/night/n0_late.fits", RigA + Backyard + HeaderEntries{{"OBJECT", "M 31"}}, "2024-01-15T21:30:00");
    Make();
    Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    ASSERT_EQ(Row(0).FrameCount(), 5);
    RunSync(Vm->UploadReadyAsync());
    EXPECT_EQ(Row(0).Status(),
              QStringLiteral("Could not prepare frames: FITS file has no RA/DEC, so it cannot be uploaded."));
    EXPECT_TRUE(Service.SentUploads.isEmpty());
    EXPECT_EQ(Vm->UploadStatus(), OnePlain);
}

TEST_F(BatchUploadTest, AlreadyUploadedRowHasNothingNew) {
    Night1(5);
    Make();
    Rebuild();
    // The marks are set after Rebuild, so the row is still included and finds only during the run
    // that no frame is left to send. Set earlier, they could be replaced by the grouping, as the
    // restart test below shows for another account.
    for (const auto& frame : Night.Rows())
        frame->SetSyncNote(QStringLiteral("synced"));
    RunSync(Vm->UploadReadyAsync());
    EXPECT_EQ(Row(0).Status(), QStringLiteral("Nothing new to upload."));
    EXPECT_EQ(Vm->UploadStatus(), OnePlain);
    EXPECT_TRUE(Service.SentUploads.isEmpty());
}

TEST_F(BatchUploadTest, RowWithoutLocationIsNotAssigned) {
    Night1(5);
    Make();
    Rebuild();
    Row(0).SetSelectedLocation(std::nullopt);
    // The group upload is called directly, so its own check of the assignment is what answers. The
    // empty result tells the caller that there is nothing to poll.
    auto poll = RunSync(Vm->UploadGroupAsync(Vm->Groups()->Rows().front(), {}));
    EXPECT_FALSE(poll);
    EXPECT_EQ(Row(0).Status(), QStringLiteral("Not assigned."));
}

TEST_F(BatchUploadTest, MixedRigIsUploadedButNotRemembered) {
    Night.AddMany(5, "a", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Night.AddMany(5, "b", RigB + Backyard + Sky("M 31", "10.68", "41.27"), 6);
    Make();
    Rebuild();
    BatchGroupRowPtr mixed;
    for (const auto& row : Vm->Groups()->Rows())
        if (row->Group()->MixedGear)
            mixed = row;
    if (!mixed) {
        // Grouping split the rigs; mark one session mixed as a merge of rigs would.
        mixed = Vm->Groups()->Rows().front();
        mixed->Group()->MixedGear = true;
    }
    // The accepted count is taken from the row, since it holds 5 frames if the rigs were split and
    // 10 if they were merged. The answer has no batch id, so no poll follows.
    Service.Uploads = {{Accepted(mixed->FrameCount()), std::nullopt}};
    RunSync(Vm->UploadGroupAsync(mixed, {}));
    EXPECT_EQ(mixed->Status(), QStringLiteral("Uploaded ") + QString::number(mixed->FrameCount()) +
                                   QStringLiteral(" frames."));
    EXPECT_TRUE(AppSettings::Load().GearEquipment.Empty());
}

// Ledger entries belong to a server and an account. The upload runs as ann, and the account
// becomes bob during the first poll. When the second poll reports 2 failed, all five of ann's
// entries must go and bob's five, under the same keys, must stay; a run that read the account
// again at the end would clear the wrong ones.
TEST_F(BatchUploadTest, FailedFilingForgetsOnlyTheUploadingAccountsLedger) {
    Night1(5);
    Make();
    Rebuild();
    // bob uploaded the same frames earlier under his own account.
    QStringList keys;
    for (const auto& frame : Night.Rows())
        keys.append(UploadLedger::Key(frame->Result()));
    ASSERT_FALSE(UploadLedger::Shared().RecordKeys(Service.Server, QStringLiteral("bob"), keys, QStringLiteral("M31")));
    Service.Uploads = {{Accepted(5, QStringLiteral("b1")), std::nullopt}};
    Service.Polls = {{Progress(5, Counts{{QStringLiteral("pending"), 5}}), std::nullopt},
                     {Progress(5, Counts{{QStringLiteral("completed"), 3}, {QStringLiteral("failed"), 2}}),
                      std::nullopt}};
    Service.BeforePoll = [this](int poll) {
        if (poll == 1) {
            // Ann's entries are already there at the first poll: they are written once the upload
            // is accepted, not when filing ends.
            EXPECT_EQ(LedgerSize(QStringLiteral("ann")), 5);
            Service.User = QStringLiteral("bob"); // the user switches accounts while the service files
        }
    };
    RunSync(Vm->UploadReadyAsync());
    EXPECT_TRUE(Row(0).FilingFailed);
    EXPECT_EQ(LedgerSize(QStringLiteral("ann")), 0);
    EXPECT_EQ(LedgerSize(QStringLiteral("bob")), 5);
}

TEST_F(BatchUploadTest, ARestartShowsTheRowAlreadyOnVantorelForTheSameAccountOnly) {
    Night1(12);
    Make();
    Rebuild();
    Service.Uploads = {{Accepted(12), std::nullopt}};
    RunSync(Vm->UploadReadyAsync());
    ASSERT_EQ(Row(0).Status(), QStringLiteral("Uploaded 12 frames."));

    // A new run of the program: fresh rows of the same files, the same home folder.
    TestNight again;
    // Same name, count and headers as Night1(12), so paths, times and sizes repeat: n0_0.fits to
    // n0_11.fits, sizes 1000 to 1011. The keys therefore match the entries saved by the first run.
    again.AddMany(12, "n0", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    UploadLedger::Shared().Invalidate();
    BatchViewModel restarted(Service.Services(), AppSettings::Current());
    restarted.SetFrames(again.Rows());
    restarted.Rebuild();
    ASSERT_EQ(restarted.Groups()->Count(), 1);
    const BatchGroupRow& row = *restarted.Groups()->Rows().front();
    const DateTime today = DateTime::Now();
    const QString date =
        QLocale().toString(QDate(today.Year(), today.Month(), today.Day()), QStringLiteral("d MMM yyyy"));
    EXPECT_EQ(row.Status(), QStringLiteral("Already on Vantorel - uploaded on ") + date + QStringLiteral("."));
    EXPECT_FALSE(row.IsIncluded());

    Service.User = QStringLiteral("bob");
    TestNight third;
    third.AddMany(12, "n0", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    // These notes stand for marks left from ann's time. Bob's ledger knows none of the frames, so
    // grouping has to take them back to "light", keep the row included and show no status.
    for (const auto& frame : third.Rows())
        frame->SetSyncNote(QStringLiteral("synced"));
    BatchViewModel other(Service.Services(), AppSettings::Current());
    other.SetFrames(third.Rows());
    other.Rebuild();
    for (const auto& frame : third.Rows())
        EXPECT_EQ(frame->SyncNote(), QStringLiteral("light"));
    EXPECT_TRUE(other.Groups()->Rows().front()->IsIncluded());
    EXPECT_EQ(other.Groups()->Rows().front()->Status(), QString());
}

TEST_F(BatchUploadTest, PartlyUploadedRowSaysHowMany) {
    Night1(5);
    Make();
    QStringList keys;
    // The two entries must exist before Rebuild, because grouping is what compares the frames with
    // the ledger. 5 - 2 = 3 frames remain, so the row stays included.
    for (int i = 0; i < 2; ++i)
        keys.append(UploadLedger::Key(Night.Rows()[static_cast<std::size_t>(i)]->Result()));
    ASSERT_FALSE(UploadLedger::Shared().RecordKeys(Service.Server, Service.User, keys, QStringLiteral("M31")));
    Rebuild();
    const DateTime today = DateTime::Now();
    const QString date =
        QLocale().toString(QDate(today.Year(), today.Month(), today.Day()), QStringLiteral("d MMM yyyy"));
    EXPECT_EQ(Row(0).Status(), QStringLiteral("2 of 5 frames already uploaded on ") + date +
                                   QStringLiteral(" - Upload sends the other 3."));
    EXPECT_TRUE(Row(0).IsIncluded());
}

TEST_F(BatchUploadTest, PollsOutliveRegroupAndClearedScan) {
    Night1(5);
    Make();
    Rebuild();
    Service.Uploads = {{Accepted(5, QStringLiteral("b1")), std::nullopt}};
    Service.Polls = {{Progress(5, Counts{{QStringLiteral("pending"), 5}}), std::nullopt},
                     {Progress(5, Counts{{QStringLiteral("completed"), 5}}), std::nullopt}};
    QString lastStatus;
    // A raw pointer, because a shared one would keep the row alive and its deletion could not be
    // seen. The status is caught by signal, as the grid no longer leads to the row after the first
    // poll.
    BatchGroupRow* first = Vm->Groups()->Rows().front().get();
    QObject::connect(first, &BatchGroupRow::statusChanged, Vm.get(), [&] { lastStatus = first->Status(); });
    bool deleted = false;
    QObject::connect(first, &QObject::destroyed, Vm.get(), [&] { deleted = true; });
    Service.BeforePoll = [this](int poll) {
        // All this happens while the first poll still waits for its answer. The grid lets go of
        // the row and Night drops its frames, so the run itself must keep what it needs until the
        // second poll reports 5 completed.
        if (poll == 1) {
            Vm->Rebuild(); // Regroup
            Vm->SetFrames({});
            Vm->Rebuild(); // the scan is cleared
            Night = TestNight();
        }
    };
    RunSync(Vm->UploadReadyAsync());
    // The old row, gone from the grid, took the poll's last word and is deleted once the run lets go of it.
    EXPECT_EQ(lastStatus, QStringLiteral("Uploaded 5 and filed on Vantorel."));
    // The run may end before the row is gone, so the loop is turned until its destroyed signal
    // arrives.
    RunEventsUntil([&] { return deleted; });
    EXPECT_EQ(Vm->UploadStatus(), OneFiled);
    EXPECT_EQ(Vm->Groups()->Count(), 0);
}

} // namespace
} // namespace vantorel
