// The getting-started guide of the main view model: five steps from a folder of frames to a first upload,
// re-evaluated from the program's state after the main, account and upload view models change.

#include "viewmodels/MainViewModel.h"

#include "common/QtText.h"
#include "sessions/FrameRow.h"
#include "state/AppSettings.h"
#include "state/FrameFiles.h"
#include "viewmodels/BackgroundPost.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/DisplayFormat.h"
#include "viewmodels/GuideStep.h"

#include <algorithm>

namespace vantorel {
namespace {

// The main view model's properties whose changes can move the guide on.
bool WatchedByGuide(const QString& name) {
    // The match is on the exact property name, so a property renamed elsewhere would silently stop
    // moving the guide on.
    return name == QLatin1String("FolderPath") || name == QLatin1String("IsRunning") ||
           name == QLatin1String("HasFrames") || name == QLatin1String("IsUploadSurface");
}

} // namespace

// Runs its body once: a filled step list makes a later call return, since a second pass would
// connect every notice twice. The account and upload view models must already exist, because the
// connections and the closing refresh use them.
void MainViewModel::StartGuide() {
    if (!m_guideSteps.empty())
        return;
    m_guideRefresh = new BackgroundPost([this] { RefreshGuide(); }, this);

    auto* browse = new AsyncCommand(
        [this]() -> QCoro::Task<void> {
            SetIsUploadSurface(false);
            if (!BrowseFolder)
                co_return;
            // The coroutine keeps its own copy of the hook while the dialog is open. A coroutine
            // lambda reads its captures from the callable object, so replacing BrowseFolder during
            // the wait would otherwise destroy captures still in use.
            const std::function<QCoro::Task<void>()> hook = BrowseFolder;
            QCoro::Task<void> dialog = hook();
            co_await std::move(dialog);
        },
        this);
    auto* scan = new RelayCommand(
        [this] {
            SetIsUploadSurface(false);
            ScanCommand()->execute();
        },
        {}, this);
    auto* signIn = new RelayCommand(
        [this] {
            SetIsUploadSurface(true);
            Command* command = m_publish->SignInCommand();
            // When sign-in can't run at the moment, the press still switches to the Upload tab and
            // does nothing more.
            if (command->CanExecute())
                command->execute();
        },
        {}, this);
    auto* match = new RelayCommand(
        [this] {
            // Works in two presses: the first only opens the Upload tab, the next reveals the row
            // to fix. RefreshGuide picks the button's caption from the same flag, so the two must
            // change together.
            if (!m_isUploadSurface) {
                SetIsUploadSurface(true);
                return;
            }
            BatchGroupRow* row = NextRowToFix();
            if (row && RevealBatchRow)
                RevealBatchRow(row);
        },
        {}, this);
    auto* upload = new RelayCommand(
        [this] {
            SetIsUploadSurface(true);
            Command* command = m_batch->UploadReadyCommand();
            if (command->CanExecute())
                command->execute();
        },
        {}, this);

    // The order is fixed: RefreshGuide reaches the steps by index and does nothing unless there
    // are exactly five. Adding, removing or moving a step means changing both places.
    m_guideSteps = {
        new GuideStep(1, QStringLiteral("Choose your session folders"), browse, this),
        new GuideStep(2, QStringLiteral("Scan the frames"), scan, this),
        new GuideStep(3, QStringLiteral("Sign in to Vantorel"), signIn, this),
        new GuideStep(4, QStringLiteral("Match locations and equipment"), match, this),
        new GuideStep(5, QStringLiteral("Upload"), upload, this),
    };

    SetGuideVisible(m_settings->ShowGettingStarted);

    // The main view model's notices are filtered by name, while the two connections below take
    // every property change of their sender. Each one only queues a refresh, so a burst doesn't
    // recompute the guide once per notice.
    connect(this, &ObservableObject::propertyChanged, this, [this](const QString& name) {
        if (WatchedByGuide(name))
            QueueGuideRefresh();
    });
    connect(m_publish, &ObservableObject::propertyChanged, this, [this] { QueueGuideRefresh(); });
    connect(m_batch, &ObservableObject::propertyChanged, this, [this] { QueueGuideRefresh(); });

    // Called directly rather than queued, so the steps have their texts and states as soon as this
    // returns.
    RefreshGuide();
}

QList<QObject*> MainViewModel::GuideStepList() const {
    QList<QObject*> steps;
    for (GuideStep* step : m_guideSteps)
        steps << step;
    return steps;
}

void MainViewModel::QueueGuideRefresh() {
    // There is nothing to queue on until StartGuide has made the post, so earlier calls are
    // ignored.
    if (m_guideRefresh)
        m_guideRefresh->Request();
}

bool MainViewModel::GuideRefreshQueued() const noexcept {
    return m_guideRefresh && m_guideRefresh->IsPending();
}

// Takes the first row in list order whose flag has text, or null when none has. The pointer is
// borrowed from the list's row handle, so use it at once instead of storing it across a rebuild.
BatchGroupRow* MainViewModel::NextRowToFix() const {
    for (const BatchGroupRowPtr& row : m_batch->Groups()->Rows())
        if (!row->Flag().isEmpty())
            return row.get();
    return nullptr;
}

// Recomputes every step from current state and remembers nothing from the last pass, so it can be
// called at any time and a finished step can become unfinished again.
void MainViewModel::RefreshGuide() {
    if (m_guideSteps.size() != 5)
        return;
    GuideStep& folders = *m_guideSteps[0];
    GuideStep& scan = *m_guideSteps[1];
    GuideStep& signIn = *m_guideSteps[2];
    GuideStep& match = *m_guideSteps[3];
    GuideStep& upload = *m_guideSteps[4];
    const bool signedIn = m_publish->IsSignedIn();

    signIn.SetIsDone(signedIn);
    signIn.SetDetail(signedIn ? m_publish->AccountStatus()
                              : QStringLiteral("Uploads go to your Vantorel account, and the scanned sessions are "
                                               "matched against its locations and equipment. Signing in opens your "
                                               "browser; come back here once it says you are signed in."));
    signIn.SetActionText(signedIn ? QString() : QStringLiteral("Sign in"));

    const auto folderCount = static_cast<long long>(FrameFiles::SplitFolders(ToUtf8(m_folderPath)).size());
    // Rows already in the table count as a chosen folder even if the path is now empty: 0 folders
    // with 12 rows still marks the step done.
    const bool foldersDone = folderCount > 0 || !m_allRows.empty();
    folders.SetIsDone(foldersDone);
    if (!foldersDone)
        folders.SetDetail(QStringLiteral("A folder of FITS or XISF light frames - one night or many. Turn on "
                                         "Subfolders (the tree button) to take the folders inside it too, or use Add "
                                         "multiple (the list button) to tick several sessions."));
    else if (folderCount > 1)
        folders.SetDetail(QString::number(folderCount) + QStringLiteral(" folders chosen."));
    else
        folders.SetDetail(QStringLiteral("Folder chosen."));
    folders.SetActionText(foldersDone ? QString() : QStringLiteral("Browse…"));

    long long lights = 0;
    bool uploaded = false;
    for (const auto& row : m_allRows) {
        // Failed rows and frames that aren't lights stay out of the count: of 10 rows with 2
        // errors and 3 darks, 5 count.
        if (!row->Result().Error && row->Result().IsLightFrame())
            ++lights;
        // A single synced row is enough to finish the upload step.
        uploaded = uploaded || row->IsSynced();
    }
    // Lights found midway through a scan don't finish the step; it waits until the run ends.
    const bool scanDone = lights > 0 && !m_isRunning;
    scan.SetIsDone(scanDone);
    if (m_isRunning)
        scan.SetDetail(QStringLiteral("Scanning - the frames appear in the table as they are measured."));
    else if (lights > 0)
        scan.SetDetail(DisplayFormat::Count(lights) + QStringLiteral(" light frame") +
                       (lights == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" measured."));
    else if (!m_allRows.empty())
        scan.SetDetail(QStringLiteral("No light frames were found - darks, flats and stacks are skipped. Try "
                                      "another folder."));
    else
        scan.SetDetail(QStringLiteral("Measures the stars in every light frame (HFR, FWHM, eccentricity) on this "
                                      "computer. Darks, flats and stacked files are skipped."));
    scan.SetActionText(scanDone || m_isRunning ? QString() : QStringLiteral("Scan"));

    const int total = m_batch->Groups()->Count();
    const int ready = m_batch->ReadyCount();
    // One ready row is enough, so the remaining rows don't hold the guide back: 3 ready out of 8
    // reads "3 of 8 rows ready to upload."
    const bool matchDone = ready > 0;
    match.SetIsDone(matchDone);
    // The cases go in order of what blocks the user first: not signed in, then no rows, then rows
    // that need a pick.
    if (matchDone) {
        match.SetDetail(QString::number(ready) + QStringLiteral(" of ") + QString::number(total) +
                        QStringLiteral(" row") + (total == 1 ? QString() : QStringLiteral("s")) +
                        QStringLiteral(" ready to upload."));
    } else if (!signedIn) {
        match.SetDetail(
            QStringLiteral("Sign in first: the rows are matched against your Vantorel locations and equipment."));
    } else if (total == 0) {
        match.SetDetail(QStringLiteral("Scan first: the Upload tab lists one row per target, night and rig."));
    } else {
        QString hint;
        // The next row is named only while the Upload tab is showing, where the user can act on
        // it.
        if (m_isUploadSurface)
            if (const BatchGroupRow* row = NextRowToFix())
                hint = QStringLiteral(" Next: ") + row->TargetLabel() + QStringLiteral(" - ") + row->Flag() +
                       QStringLiteral(".");
        match.SetDetail(QStringLiteral("On the Upload tab, each row is one target, night and rig. Most are matched "
                                       "from the FITS headers; pick a location and equipment where one is missing, "
                                       "or press Create… to add it to Vantorel.") +
                        hint);
    }
    if (!matchDone && total > 0 && signedIn)
        match.SetActionText(m_isUploadSurface ? QStringLiteral("Show the next row") : QStringLiteral("Open Upload"));
    else
        match.SetActionText(QString());

    const bool uploading = m_batch->IsUploading();
    upload.SetIsDone(uploaded);
    if (uploading)
        upload.SetDetail(QStringLiteral("Uploading…"));
    else if (uploaded)
        upload.SetDetail(
            QStringLiteral("Uploaded. Vantorel files the frames in a minute or two; the Status column follows it."));
    else
        upload.SetDetail(QStringLiteral("Tick the rows to send and press Upload. Only the measurements and header "
                                        "details go up - never the images."));
    // The button borrows the upload view model's own caption, and appears only with ready rows, no
    // upload running and nothing synced yet.
    upload.SetActionText(!uploaded && !uploading && ready > 0 ? m_batch->UploadButtonText() : QString());

    // The current step is the first unfinished one, not the one after the last finished. With
    // steps 1, 2 and 4 done, step 3 is current and the progress reads "3 of 5".
    const auto current =
        std::find_if(m_guideSteps.begin(), m_guideSteps.end(), [](const GuideStep* step) { return !step->IsDone(); });
    // Every step is set, which also clears the mark on the former current step. When all are done
    // the search gives the end position, so none is marked.
    for (auto it = m_guideSteps.begin(); it != m_guideSteps.end(); ++it)
        (*it)->SetIsCurrent(it == current);
    const bool complete = current == m_guideSteps.end();
    SetGuideComplete(complete);
    const auto done = std::count_if(m_guideSteps.begin(), m_guideSteps.end(),
                                    [](const GuideStep* step) { return step->IsDone(); });
    SetGuideProgress(complete ? QStringLiteral("All done")
                              : QString::number(done) + QStringLiteral(" of ") +
                                    QString::number(m_guideSteps.size()));
}

void MainViewModel::ToggleGuide() {
    // A collapsed guide counts as not open, so toggling expands it instead of hiding it.
    if (!m_guideVisible || m_guideCollapsed) {
        OpenGuide();
        return;
    }
    // Hides the guide without touching the saved setting, unlike CloseGuide, so StartGuide shows
    // it again in the next session.
    SetGuideVisible(false);
}

void MainViewModel::OpenGuide() {
    SetGuideVisible(true);
    SetGuideCollapsed(false);
    // Settings are written only when the stored choice really changes, not on each opening.
    if (!m_settings->ShowGettingStarted) {
        m_settings->ShowGettingStarted = true;
        m_settings->Save();
    }
    RefreshGuide();
}

void MainViewModel::CloseGuide() {
    SetGuideVisible(false);
    m_settings->ShowGettingStarted = false;
    m_settings->Save();
}

// Flips the state, so the same call also expands the guide. Nothing is saved here, and OpenGuide
// always expands it.
void MainViewModel::CollapseGuide() {
    SetGuideCollapsed(!m_guideCollapsed);
}

} // namespace vantorel
