// The getting-started guide: each step's notices and their order, the step texts and states that follow the
// program, the one coalesced refresh after a burst of changes, and which of show, hide and fold is saved.
#include "viewmodels/MainViewModel.h"

#include "sessions/FrameRow.h"
#include "state/AppSettings.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "tests/viewmodels/PublishTestSupport.h"
#include "viewmodels/GuideStep.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

namespace vantorel::testing {
namespace {

// Every named notice of an object, in order.
class NoticeLog {
public:
    // The connection is tied to m_context, so it ends with the log and the lambda cannot run on a
    // dead object. Names is declared before m_context and therefore outlives it during
    // destruction.
    explicit NoticeLog(ObservableObject* object) {
        QObject::connect(object, &ObservableObject::propertyChanged, &m_context,
                         [this](const QString& name) { Names << name; });
    }
    int Count(const QString& name) const { return static_cast<int>(Names.count(name)); }
    QStringList Names;

private:
    QObject m_context;
};

TEST(GuideStep, EachSetterAnnouncesItsPropertyThenWhatFollowsFromIt) {
    RelayCommand command([] {}, {}, nullptr);
    GuideStep step(2, QStringLiteral("Scan the frames"), &command);
    NoticeLog log(&step);
    EXPECT_TRUE(step.IsTodo());
    EXPECT_FALSE(step.HasAction());

    // The first text turns HasAction on, and that notice comes before ActionText. The second text
    // changes the caption alone, so HasAction is not announced again.
    step.SetActionText(QStringLiteral("Scan"));
    step.SetActionText(QStringLiteral("Scan now"));
    step.SetIsCurrent(true);
    step.SetIsDone(true);
    step.SetDetail(QStringLiteral("1 light frame measured."));
    // IsTodo and HasAction are announced when they turn over: done after current keeps IsTodo false.
    EXPECT_EQ(log.Names, (QStringList{"HasAction", "ActionText", "ActionText", "IsCurrent", "IsTodo", "IsDone",
                                      "Detail"}));
    EXPECT_TRUE(step.HasAction());
    EXPECT_FALSE(step.IsTodo());

    // Setting the values a step already holds must be silent, or each guide refresh would send
    // notices for unchanged steps.
    log.Names.clear();
    step.SetActionText(QStringLiteral("Scan now"));
    step.SetIsCurrent(true);
    step.SetIsDone(true);
    step.SetDetail(QStringLiteral("1 light frame measured."));
    EXPECT_TRUE(log.Names.isEmpty()) << log.Names.join(',').toStdString();

    // Dropping IsCurrent on a done step leaves IsTodo false, so it is not announced. Dropping
    // IsDone then makes the step neither current nor done, and IsTodo turns true. Emptying the
    // text turns HasAction off.
    step.SetIsCurrent(false);
    step.SetIsDone(false);
    step.SetActionText(QString());
    EXPECT_EQ(log.Names, (QStringList{"IsCurrent", "IsDone", "IsTodo", "HasAction", "ActionText"}));
    EXPECT_FALSE(step.HasAction());
    EXPECT_TRUE(step.IsTodo());
    EXPECT_EQ(step.Number(), 2);
    EXPECT_EQ(step.Title(), QStringLiteral("Scan the frames"));
    EXPECT_EQ(step.GetCommand(), &command);
}

class GuideTest : public MainViewModelFixture {
protected:
    // Takes the number shown to the user, which starts at 1: Step(1) reads index 0.
    GuideStep& Step(int number) { return *Vm().GuideSteps().at(number - 1); }
    // Runs the posted refresh (and whatever else is waiting).
    static void Settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
    // Replaces the fake's file list, so a repeated call does not add to the earlier one. Counting
    // from 10000 keeps the file names equally long. The final Settle is needed because the guide
    // is refreshed by a posted event, not by the scan call itself.
    void ScanLights(int count) {
        m_fake.Files.clear();
        for (int i = 0; i < count; ++i)
            m_fake.Files.push_back(Frame("light_" + std::to_string(10000 + i) + ".fits"));
        Vm().SetFolderPath(Folder());
        Await(Vm().ScanAsync());
        Settle();
    }
    // "D" done, "C" current, "T" to do, per step.
    QString States() {
        // Done is tested before current, so a step with both flags shows as D. "DDCTT" reads as
        // steps 1 and 2 done, step 3 current and the last two still to do.
        QString states;
        for (const GuideStep* step : Vm().GuideSteps())
            states += step->IsDone() ? QLatin1Char('D') : step->IsCurrent() ? QLatin1Char('C') : QLatin1Char('T');
        return states;
    }
};

TEST_F(GuideTest, AFirstStartShowsTheOpenGuideAtStepOne) {
    // An ASSERT, since the Step calls below would index past the end if there were fewer steps.
    ASSERT_EQ(Vm().GuideSteps().size(), 5u);
    EXPECT_TRUE(Vm().GuideVisible());
    EXPECT_FALSE(Vm().GuideCollapsed());
    EXPECT_EQ(Vm().GuideProgress(), QStringLiteral("0 of 5"));
    EXPECT_FALSE(Vm().GuideComplete());
    EXPECT_EQ(States(), QStringLiteral("CTTTT"));
    const QStringList titles{"Choose your session folders", "Scan the frames", "Sign in to Vantorel",
                             "Match locations and equipment", "Upload"};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(Step(n).Number(), n);
        EXPECT_EQ(Step(n).Title(), titles[n - 1]);
        EXPECT_NE(Step(n).GetCommand(), nullptr);
    }
    EXPECT_EQ(Step(1).ActionText(), QStringLiteral("Browse…"));
    EXPECT_EQ(Step(1).Detail(),
              QStringLiteral("A folder of FITS or XISF light frames - one night or many. Turn on Subfolders (the tree "
                             "button) to take the folders inside it too, or use Add multiple (the list button) to "
                             "tick several sessions."));
    EXPECT_EQ(Step(2).ActionText(), QStringLiteral("Scan"));
    EXPECT_EQ(Step(2).Detail(),
              QStringLiteral("Measures the stars in every light frame (HFR, FWHM, eccentricity) on this computer. "
                             "Darks, flats and stacked files are skipped."));
    EXPECT_EQ(Step(3).ActionText(), QStringLiteral("Sign in"));
    EXPECT_EQ(Step(3).Detail(),
              QStringLiteral("Uploads go to your Vantorel account, and the scanned sessions are matched against its "
                             "locations and equipment. Signing in opens your browser; come back here once it says "
                             "you are signed in."));
    // With neither an account nor rows, the matching step asks for the sign-in before it asks for
    // a scan.
    EXPECT_EQ(Step(4).Detail(),
              QStringLiteral("Sign in first: the rows are matched against your Vantorel locations and equipment."));
    // An empty caption means the step offers no action at the moment; its command exists all the
    // same, as the loop above checks.
    EXPECT_EQ(Step(4).ActionText(), QString());
    EXPECT_EQ(Step(5).Detail(), QStringLiteral("Tick the rows to send and press Upload. Only the measurements and "
                                               "header details go up - never the images."));
    EXPECT_EQ(Step(5).ActionText(), QString());
}

TEST_F(GuideTest, TheSavedSettingDecidesWhetherTheGuideStartsShown) {
    Vm();
    // Changed before the second view model is built, as that one has to pick it up at
    // construction. The setting governs visibility alone: the fold state and the progress are the
    // same as on a first start.
    AppSettings::Current().ShowGettingStarted = false;
    MainViewModel second(m_fake.Services(), nullptr);
    EXPECT_FALSE(second.GuideVisible());
    EXPECT_FALSE(second.GuideCollapsed());
    EXPECT_EQ(second.GuideProgress(), QStringLiteral("0 of 5"));
}

// One folder-box text and what step 1 should make of it. Folders is a function, not a string,
// because the parameters are created before a fixture exists and the test folder is known only
// inside the test. Name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct FolderCase {
    const char* Name;
    QString (*Folders)(const QString& folder);
    bool Done;
    const char* Detail;
};

// GuideTest descends from a plain fixture, so the parameter support has to be mixed in through
// WithParamInterface.
class GuideFolderStep : public GuideTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(GuideFolderStep, CountsTheChosenFolders) {
    const FolderCase& c = GetParam();
    Vm().SetFolderPath(c.Folders(Folder()));
    Settle();
    EXPECT_EQ(Step(1).IsDone(), c.Done);
    EXPECT_EQ(Step(1).Detail(), QString::fromUtf8(c.Detail));
    // A finished step withdraws its action, so the caption goes empty together with the change to
    // done.
    EXPECT_EQ(Step(1).ActionText(), c.Done ? QString() : QStringLiteral("Browse…"));
    EXPECT_EQ(Vm().GuideProgress(), c.Done ? QStringLiteral("1 of 5") : QStringLiteral("0 of 5"));
    EXPECT_EQ(States(), c.Done ? QStringLiteral("DCTTT") : QStringLiteral("CTTTT"));
}

// Semicolons and line breaks both separate folders. Blank pieces do not count: " ; ;" splits into
// nothing but blanks, which makes zero folders and leaves the step as it was at the start.
INSTANTIATE_TEST_SUITE_P(
    Guide, GuideFolderStep,
    ::testing::Values(
        FolderCase{"OneFolder", [](const QString& f) { return f; }, true, "Folder chosen."},
        FolderCase{"TwoFolders", [](const QString& f) { return f + ";" + f + "/b"; }, true, "2 folders chosen."},
        FolderCase{"TwelveFoldersOnLines",
                   [](const QString& f) {
                       QStringList list;
                       for (int i = 0; i < 12; ++i)
                           list << f + "/" + QString::number(i);
                       return list.join('\n');
                   },
                   true, "12 folders chosen."},
        FolderCase{"OnlySeparators", [](const QString&) { return QStringLiteral(" ; ;"); }, false,
                   "A folder of FITS or XISF light frames - one night or many. Turn on Subfolders (the tree button) "
                   "to take the folders inside it too, or use Add multiple (the list button) to tick several "
                   "sessions."}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.Name); });

TEST_F(GuideTest, OneLightFrameIsMeasuredInTheSingular) {
    ScanLights(1);
    EXPECT_TRUE(Step(2).IsDone());
    EXPECT_EQ(Step(2).Detail(), QStringLiteral("1 light frame measured."));
    EXPECT_EQ(Step(2).ActionText(), QString());
    EXPECT_EQ(States(), QStringLiteral("DDCTT"));
    // Progress is the number of done steps, here the folder and the scan.
    EXPECT_EQ(Vm().GuideProgress(), QStringLiteral("2 of 5"));
}

TEST_F(GuideTest, ManyLightFramesAreCountedWithThousandsSeparators) {
    // The count has to exceed 999 for a separator to appear at all.
    ScanLights(1234);
    EXPECT_EQ(Step(2).Detail(), QStringLiteral("1,234 light frames measured."));
}

TEST_F(GuideTest, ARunningScanIsNeitherDoneNorOffersItsAction) {
    ScanLights(2);
    // The step must be done first, so that the checks below show it falling back to current while
    // a scan runs.
    ASSERT_TRUE(Step(2).IsDone());
    m_fake.Files.push_back(Frame("light_late.fits"));
    // Blocked before the scan starts, so the fake holds this one file and the scan stays in
    // progress for as long as the test needs.
    m_fake.Blocked.insert(Frame("light_late.fits"));
    auto scan = Vm().ScanAsync();
    // Waits until the scan has reached the held file; before that, the running state might not be
    // there to look at.
    ASSERT_TRUE(WaitUntil([&] { return m_fake.BlockedCount() == 1; }));
    Settle();
    EXPECT_TRUE(Vm().IsRunning());
    EXPECT_FALSE(Step(2).IsDone());
    EXPECT_TRUE(Step(2).IsCurrent());
    EXPECT_EQ(Step(2).Detail(), QStringLiteral("Scanning - the frames appear in the table as they are measured."));
    EXPECT_EQ(Step(2).ActionText(), QString());
    // Has to come before Await, which would otherwise wait for a scan that cannot finish.
    m_fake.OpenGate();
    Await(std::move(scan));
    Settle();
    EXPECT_TRUE(Step(2).IsDone());
    // The two frames from the first scan plus the late one: the count covers the table, not just
    // the latest run.
    EXPECT_EQ(Step(2).Detail(), QStringLiteral("3 light frames measured."));
}

TEST_F(GuideTest, RowsWithoutALightFrameAskForAnotherFolder) {
    FrameResult broken;
    broken.Path = Frame("broken.fits");
    // A result with an error still gives a row but is no measured light frame, so the step stays
    // open and keeps offering Scan.
    broken.Error = "IOException: truncated";
    m_fake.Results[Frame("broken.fits")] = broken;
    m_fake.Files = {Frame("broken.fits")};
    Vm().SetFolderPath(Folder());
    Await(Vm().ScanAsync());
    Settle();
    EXPECT_FALSE(Step(2).IsDone());
    EXPECT_EQ(Step(2).Detail(), QStringLiteral("No light frames were found - darks, flats and stacks are skipped. "
                                               "Try another folder."));
    EXPECT_EQ(Step(2).ActionText(), QStringLiteral("Scan"));
}

// Step 1 counts as done with a folder in the box or with scanned rows in the table. Emptying the
// box leaves the rows, so the step stays done with the singular text. ClearScan then removes the
// rows as well, and the guide is back at its first step.
TEST_F(GuideTest, TheFolderStepStaysDoneWhenTheFolderBoxIsEmptiedAfterAScan) {
    ScanLights(3);
    Vm().SetFolderPath(QString());
    Settle();
    EXPECT_TRUE(Step(1).IsDone());
    EXPECT_EQ(Step(1).Detail(), QStringLiteral("Folder chosen."));
    Vm().ClearScan();
    Settle();
    EXPECT_FALSE(Step(1).IsDone());
    EXPECT_EQ(States(), QStringLiteral("CTTTT"));
}

TEST_F(GuideTest, ABurstOfNoticesGivesOneRefreshAfterNormalWork) {
    Vm();
    std::map<int, std::unique_ptr<NoticeLog>> logs;
    // Held by pointer because a NoticeLog contains a QObject and cannot be copied or moved.
    for (int n = 1; n <= 5; ++n)
        logs[n] = std::make_unique<NoticeLog>(&Step(n));
    QSignalSpy progress(&Vm(), &MainViewModel::guideProgressChanged);
    QSignalSpy complete(&Vm(), &MainViewModel::guideCompleteChanged);

    // The last pass decides what the refresh finds: i = 49 is odd, so the box holds two folders
    // and the upload surface is off.
    for (int i = 0; i < 50; ++i) {
        Vm().SetFolderPath(Folder() + (i % 2 ? QStringLiteral(";") + Folder() + QStringLiteral("/b") : QString()));
        Vm().SetIsUploadSurface(i % 2 == 0);
    }
    EXPECT_TRUE(Vm().GuideRefreshQueued());
    // Nothing is evaluated until the event loop runs; normal posted work runs before the refresh.
    EXPECT_TRUE(Step(1).Detail().startsWith(QStringLiteral("A folder")));
    // Starts as true so that the check below also fails if the posted lambda does not run at all.
    bool refreshedBeforeNormalWork = true;
    // Posted after the refresh was queued, at normal priority. With equal priorities the refresh
    // would run first and clear the flag; finding it still set shows that the refresh yields to
    // ordinary work.
    QMetaObject::invokeMethod(
        &Vm(), [&] { refreshedBeforeNormalWork = !Vm().GuideRefreshQueued(); }, Qt::QueuedConnection);
    Settle();
    EXPECT_FALSE(refreshedBeforeNormalWork);
    EXPECT_FALSE(Vm().GuideRefreshQueued());

    EXPECT_EQ(Step(1).Detail(), QStringLiteral("2 folders chosen."));
    // The text goes from "0 of 5" to "1 of 5" once, however many changes came before; the guide is
    // not complete, so that signal stays silent.
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(complete.count(), 0);
    for (const auto& [n, log] : logs)
        for (const QString& name : log->Names)
            EXPECT_EQ(log->Count(name), 1) << "step " << n << " " << name.toStdString();
    // IsTodo is missing for step 1 because it was current and then became done, false both times.
    // IsCurrent moves last, after the step's own state has been updated; step 2 then becomes
    // current and stops being to do.
    EXPECT_EQ(logs[1]->Names, (QStringList{"IsDone", "Detail", "HasAction", "ActionText", "IsCurrent"}));
    EXPECT_EQ(logs[2]->Names, (QStringList{"IsCurrent", "IsTodo"}));
    // The refresh's own notices ask for no further refresh.
    EXPECT_FALSE(Vm().GuideRefreshQueued());
}

TEST_F(GuideTest, OtherPropertiesOfTheMainViewModelAskForNoRefresh) {
    Vm();
    // Clears a refresh left over from start-up, which would make the check for an empty queue
    // fail.
    Settle();
    Vm().SetStatus(QStringLiteral("Something"), true);
    Vm().SetShowEveryFrame(true);
    Vm().SetGuideCollapsed(true);
    EXPECT_FALSE(Vm().GuideRefreshQueued());
    // The counter-check: a property the guide does depend on sets the flag, so the earlier false
    // means something.
    Vm().SetIsUploadSurface(true);
    EXPECT_TRUE(Vm().GuideRefreshQueued());
}

TEST_F(GuideTest, ShowingHidingAndFoldingSaveOnlyWhatTheyShould) {
    Vm();
    // F1 on an open guide hides it and leaves the setting on.
    Vm().ToggleGuide();
    EXPECT_FALSE(Vm().GuideVisible());
    // Load is asked here rather than Current, to check what was saved and not just what is held in
    // memory.
    EXPECT_TRUE(AppSettings::Load().ShowGettingStarted);
    // F1 again opens it.
    Vm().ToggleGuide();
    EXPECT_TRUE(Vm().GuideVisible());
    EXPECT_FALSE(Vm().GuideCollapsed());
    // Folding and unfolding save nothing.
    Vm().CollapseGuide();
    EXPECT_TRUE(Vm().GuideVisible());
    EXPECT_TRUE(Vm().GuideCollapsed());
    // F1 on a folded guide unfolds it.
    Vm().ToggleGuide();
    EXPECT_TRUE(Vm().GuideVisible());
    EXPECT_FALSE(Vm().GuideCollapsed());
    // The close button hides it and saves it off: the next start does not show it.
    Vm().CloseGuide();
    EXPECT_FALSE(Vm().GuideVisible());
    EXPECT_FALSE(AppSettings::Load().ShowGettingStarted);
    // Plays a restart: the saved settings replace those in memory before another view model is
    // built from them.
    AppSettings::Current() = AppSettings::Load();
    EXPECT_FALSE(MainViewModel(m_fake.Services(), nullptr).GuideVisible());
    // Folding a hidden guide only turns the flag over.
    Vm().CollapseGuide();
    EXPECT_FALSE(Vm().GuideVisible());
    EXPECT_TRUE(Vm().GuideCollapsed());
    // Opening it (the welcome card's get-started) unfolds it and saves it on again.
    Vm().GetStarted();
    EXPECT_TRUE(Vm().GuideVisible());
    EXPECT_FALSE(Vm().GuideCollapsed());
    EXPECT_TRUE(AppSettings::Load().ShowGettingStarted);
}

TEST_F(GuideTest, TheFirstStepSwitchesToTheFramesAndAwaitsTheFolderDialog) {
    int browsed = 0;
    // Starts on the other surface, so that the switch to the frames can be seen.
    Vm().SetIsUploadSurface(true);
    Command* browse = Step(1).GetCommand();
    browse->execute();
    EXPECT_TRUE(Vm().IsFramesSurface());

    // Stands for the open dialog: its future stays unfinished until the test calls finish. It is
    // shared because a QPromise cannot be copied and both the test and the hook need it.
    auto open = std::make_shared<QPromise<void>>();
    open->start();
    // Captures belong to the closure, not to the coroutine's frame, so this hook must not be
    // replaced while it is suspended at the co_await.
    Vm().BrowseFolder = [&, open]() -> QCoro::Task<void> {
        ++browsed;
        QFuture<void> closed = open->future();
        co_await closed;
        Vm().SetFolderPath(Folder());
    };
    browse->execute();
    EXPECT_EQ(browsed, 1);
    // The dialog is open: the step's command waits for it.
    EXPECT_FALSE(browse->CanExecute());
    // Executing a command that cannot execute must do nothing, so no second dialog opens.
    browse->execute();
    EXPECT_EQ(browsed, 1);
    open->finish();
    // The command becomes available again once the coroutine has resumed and ended, which may take
    // some turns of the event loop.
    ASSERT_TRUE(WaitUntil([&] { return browse->CanExecute(); }));
    Settle();
    EXPECT_TRUE(Step(1).IsDone());
}

TEST_F(GuideTest, TheScanStepSwitchesToTheFramesAndStartsTheScan) {
    m_fake.Files = {Frame("light_1.fits")};
    Vm().SetFolderPath(Folder());
    Vm().SetIsUploadSurface(true);
    Step(2).GetCommand()->execute();
    EXPECT_TRUE(Vm().IsFramesSurface());
    // Checked straight after execute: the scan starts within the call. It also guards the wait
    // below, which would pass at once if no scan had begun.
    EXPECT_EQ(Vm().ScansStarted(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Vm().IsRunning(); }));
    Settle();
    EXPECT_TRUE(Step(2).IsDone());
}

TEST_F(GuideTest, TheSignInStepShowsTheUploadSurface) {
    Step(3).GetCommand()->execute();
    EXPECT_TRUE(Vm().IsUploadSurface());
}

TEST_F(GuideTest, TheMatchStepFirstOnlyOpensTheUploadSurface) {
    // The first press only switches surfaces. The second finds the upload surface already open and
    // would reveal a row, but there is none to fix.
    int revealed = 0;
    Vm().RevealBatchRow = [&](QObject*) { ++revealed; };
    Step(4).GetCommand()->execute();
    EXPECT_TRUE(Vm().IsUploadSurface());
    // No row has a flag: nothing to reveal.
    Step(4).GetCommand()->execute();
    EXPECT_EQ(revealed, 0);
}

} // namespace
} // namespace vantorel::testing
