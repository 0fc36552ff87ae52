/*
 * Runs the scan behind the main window and keeps the frame table, the session table, the status
 * line and the Upload tab in step with it. ScanAsync lists files on a background task, filters
 * them, hands the rest to a ScanRun and waits for either the workers or a cancel. Workers push
 * results into a shared queue, which a timer drains into rows through DrainPending. A generation
 * number tells the current scan's results from those of abandoned ones. Construct must come before
 * any other use, since it makes the models, settings pointer and child view models that the other
 * methods rely on.
 */
#include "viewmodels/MainViewModel.h"

#include "common/Errors.h"
#include "common/QtText.h"
#include "engine/measure/FrameAnalyzer.h"
#include "engine/measure/MachineResources.h"
#include "engine/measure/ParallelLimit.h"
#include "sessions/FrameRow.h"
#include "state/AppSettings.h"
#include "state/FrameFiles.h"
#include "state/ScanCache.h"
#include "viewmodels/DisplayFormat.h"
#include "viewmodels/SessionRow.h"
#include "viewmodels/UiFailures.h"

#include <QFuture>
#include <QUnhandledException>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace vantorel {
namespace {

// "n frame" or "n frames", with thousands separators.
QString Frames(long long count) {
    return DisplayFormat::Count(count) + (count == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
}

bool FolderExists(const std::string& folder) {
    // The error_code overload keeps an unreachable drive or a denied path from throwing; such a
    // folder counts as not found and is named in ScanAsync's message.
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::u8path(folder), error);
}

// A background task's failure as it was thrown (QtConcurrent wraps exceptions that are not QExceptions).
std::exception_ptr UnwrapTaskFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        // The wrapper can hold no inner exception; the wrapper itself is then passed on, so the
        // caller never rethrows a null pointer.
        return wrapped.exception() ? wrapped.exception() : error;
    } catch (...) {
        return error;
    }
}

// A listing failure that the scan reports in the status line: input/output and access errors of a folder.
bool IsListingFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VantorelError& failure) {
        // Other kinds of VantorelError are not listing failures: ScanAsync rethrows them, and they
        // end in AbandonScan instead of the status line.
        return failure.Kind() == FailureKind::InputOutput;
    } catch (const std::filesystem::filesystem_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

// A steady clock does not jump when the system time is set, so the elapsed time in TimeLeft cannot
// turn negative or leap ahead. The value has meaning only as a difference between two readings.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Finished when a scan is cancelled or has ended, whichever comes first; finished once only (a second finish
// of a QPromise runs its continuations again).
class MainViewModel::CancelSignal {
public:
    // The promise is started at once, so its future counts as running and unfinished until Finish
    // is called.
    CancelSignal() { m_promise.start(); }
    QFuture<void> Future() { return m_promise.future(); }
    void Finish() {
        // Several paths may finish the same signal: Cancel finishes it, and the ScanAsync it wakes
        // then does so again through StopWithMessage or at its own end. The flag is a plain bool
        // without a lock, so the calls must come from one thread.
        if (m_finished)
            return;
        m_finished = true;
        m_promise.finish();
    }

private:
    QPromise<void> m_promise;
    bool m_finished = false;
};

// The real services behind a scan. List and PlanRun are called on background tasks by ScanAsync,
// so a replacement must not touch the view model or other objects of the interface thread. Step
// and NowMs are called from the view model's own code.
ScanServices ScanServices::Default() {
    ScanServices services;
    services.List = [](const std::vector<std::string>& folders, bool recursive, std::stop_token cancel) {
        return FrameFiles::List(folders, recursive, std::move(cancel));
    };
    services.Step = [](const std::shared_ptr<vantorel::ScanCache>& cache) { return FrameStep::ForCache(cache); };
    services.PlanRun = [](const std::string& path) {
        return FrameAnalyzer::PlanRun(FrameAnalyzer::PeekFrame(path), 1, MachineResources::Current());
    };
    services.NowMs = &SteadyMs;
    return services;
}

MainViewModel::MainViewModel(QObject* parent) : MainViewModel(ScanServices::Default(), parent) {}

// Each service left empty is filled from the defaults, so a caller can replace just one. Passing
// only NowMs, for example, gives a scan with real listing and planning but a controlled clock.
MainViewModel::MainViewModel(ScanServices services, QObject* parent)
    : ObservableObject(parent), m_services(std::move(services)) {
    const ScanServices defaults = ScanServices::Default();
    if (!m_services.List)
        m_services.List = defaults.List;
    if (!m_services.Step)
        m_services.Step = defaults.Step;
    if (!m_services.PlanRun)
        m_services.PlanRun = defaults.PlanRun;
    if (!m_services.NowMs)
        m_services.NowMs = defaults.NowMs;
    Construct();
    UiFailures::StartDetached(m_publish->StartAsync());
}

// QObject deletes the remaining children after this body has run, so the two steps whose order
// matters are done here by hand. The first one blocks until the scan workers have left.
MainViewModel::~MainViewModel() {
    // Workers never outlive the cache they write to, nor find a view model gone: they hold only their run.
    StopScanWorkers();
    // The Upload tab goes before the account whose client and lists it uses.
    delete m_batch;
    m_batch = nullptr;
}

// Builds the parts in order of dependence: the table models and settings first, then the account,
// then the Upload tab and the folder picker. The connections to m_publish and m_batch need both
// objects to exist.
void MainViewModel::Construct() {
    m_rowsModel = new FrameRowListModel(this);
    m_sessionsModel = new SessionRowListModel(this);
    m_recentFolders = new RecentFolderListModel(this);

    m_settings = &AppSettings::Current();

    // The account: the service client and the sync settings now; the stored credential is read by StartAsync,
    // which the constructor starts once construction is over.
    m_publish = new PublishViewModel(this);

    // Backing fields straight from the settings: no notices, no hooks, no saving.
    m_scanSubfolders = m_settings->ScanSubfolders;
    // Going through SetUiScale with a differing stored value would run OnUiScaleChanged, mark the
    // scale as picked and thereby turn ApplyAutoUiScale into a no-op.
    m_uiScale = m_settings->UiScale;
    m_keepScans = m_settings->KeepScans;
    m_measureStars = m_settings->MeasureStars;
    // One setting feeds two fields that part ways later: whether the welcome is on screen now, and
    // whether it is wanted at the next start. DismissWelcome hides the first and saves the second.
    m_welcomeVisible = m_settings->ShowWelcome;
    m_showWelcomeOnStartup = m_settings->ShowWelcome;
    m_askForSessionFiles = m_settings->AskForSessionFiles;

    // Without KeepScans the pointer stays null. Runs are then made without a cache, and
    // FinalSummary words the advice after a cancelled scan differently.
    if (m_keepScans)
        m_scanCache = std::shared_ptr<vantorel::ScanCache>(vantorel::ScanCache::TryOpen());

    MakeBatch();
    m_folderPicker =
        new FolderPickerViewModel(*m_settings, [this](const QStringList& folders) { ApplyPickedFolders(folders); }, this);
    // A sign-in handed back by the browser brings the user to the Upload surface.
    connect(m_publish, &PublishViewModel::SignedIn, this, [this] { UiFailures::Guard([this] { ShowUpload(); }); });
    // Every notice of the Upload tab may change the bulk texts; the end of an upload changes what the session
    // table shows.
    connect(m_batch, &ObservableObject::propertyChanged, this, [this](const QString& name) {
        UiFailures::Guard([&] {
            QueueRefreshBulk();
            // The notice carries just the property's name, so the flag is read back to tell the
            // end of an upload from its start; the start does not rebuild the session table.
            if (name == QLatin1String("IsUploading") && !m_batch->IsUploading())
                RebuildSessions();
        });
    });
    StartCrashReports();
    StartGuide();
    UiFailures::StartDetached(CheckForNewFoldersAsync());
}

QVariantList MainViewModel::UiScaleOptionsList() const {
    QVariantList options;
    for (double option : m_uiScaleOptions)
        options << option;
    return options;
}

QMatrix4x4 MainViewModel::ScaleMatrix(double scale) {
    QMatrix4x4 matrix;
    // The two-argument scale leaves depth alone: 1.25 gives the diagonal 1.25, 1.25, 1, 1.
    matrix.scale(static_cast<float>(scale), static_cast<float>(scale));
    return matrix;
}

// ---- Property setters ----

void MainViewModel::SetStatusText(const QString& value) {
    SetProperty(m_statusText, value, &MainViewModel::statusTextChanged, "StatusText");
}

void MainViewModel::SetIsError(bool value) {
    // A false result means the value was already the same, and the setter stops there. StatusBrush
    // has no setter of its own, so this is where its notice has to come from.
    if (!SetProperty(m_isError, value, &MainViewModel::isErrorChanged, "IsError"))
        return;
    Announce(&MainViewModel::statusBrushChanged, "StatusBrush");
}

void MainViewModel::SetIsUploadSurface(bool value) {
    if (!SetProperty(m_isUploadSurface, value, &MainViewModel::isUploadSurfaceChanged, "IsUploadSurface"))
        return;
    Announce(&MainViewModel::isFramesSurfaceChanged, "IsFramesSurface");
}

void MainViewModel::SetUiScale(double value) {
    UiFailures::Guard([&] {
        // Both the user's choice and ApplyAutoUiScale arrive here. The hook OnUiScaleChanged does
        // the saving and tells the two apart by m_applyingAutoScale.
        if (!SetProperty(m_uiScale, value, &MainViewModel::uiScaleChanged, "UiScale", [this] { OnUiScaleChanged(); }))
            return;
        Announce(&MainViewModel::uiScaleTransformChanged, "UiScaleTransform");
    });
}

void MainViewModel::SetWelcomeVisible(bool value) {
    SetProperty(m_welcomeVisible, value, &MainViewModel::welcomeVisibleChanged, "WelcomeVisible");
}

// Unlike the settings with a hook, this one is not saved here. The choice reaches the settings
// when DismissWelcome runs, so ticking it back and forth writes nothing.
void MainViewModel::SetShowWelcomeOnStartup(bool value) {
    UiFailures::Guard([&] {
        SetProperty(m_showWelcomeOnStartup, value, &MainViewModel::showWelcomeOnStartupChanged, "ShowWelcomeOnStartup");
    });
}

void MainViewModel::SetIsSettingsVisible(bool value) {
    SetProperty(m_isSettingsVisible, value, &MainViewModel::isSettingsVisibleChanged, "IsSettingsVisible");
}

void MainViewModel::SetKeepScans(bool value) {
    UiFailures::Guard([&] {
        if (!SetProperty(m_keepScans, value, &MainViewModel::keepScansChanged, "KeepScans", [this] { OnKeepScansChanged(); }))
            return;
    });
}

void MainViewModel::SetStoredScansSummary(const QString& value) {
    SetProperty(m_storedScansSummary, value, &MainViewModel::storedScansSummaryChanged, "StoredScansSummary");
}

void MainViewModel::SetCrashVisible(bool value) {
    SetProperty(m_crashVisible, value, &MainViewModel::crashVisibleChanged, "CrashVisible");
}

void MainViewModel::SetCrashTitle(const QString& value) {
    SetProperty(m_crashTitle, value, &MainViewModel::crashTitleChanged, "CrashTitle");
}

void MainViewModel::SetCrashMessage(const QString& value) {
    SetProperty(m_crashMessage, value, &MainViewModel::crashMessageChanged, "CrashMessage");
}

void MainViewModel::SetCrashReportPath(const QString& value) {
    SetProperty(m_crashReportPath, value, &MainViewModel::crashReportPathChanged, "CrashReportPath");
}

void MainViewModel::SetIsConfirmVisible(bool value) {
    SetProperty(m_isConfirmVisible, value, &MainViewModel::isConfirmVisibleChanged, "IsConfirmVisible");
}

void MainViewModel::SetConfirmTitle(const QString& value) {
    SetProperty(m_confirmTitle, value, &MainViewModel::confirmTitleChanged, "ConfirmTitle");
}

void MainViewModel::SetConfirmMessage(const QString& value) {
    SetProperty(m_confirmMessage, value, &MainViewModel::confirmMessageChanged, "ConfirmMessage");
}

void MainViewModel::SetConfirmActionText(const QString& value) {
    SetProperty(m_confirmActionText, value, &MainViewModel::confirmActionTextChanged, "ConfirmActionText");
}

void MainViewModel::SetIsConfirmDestructive(bool value) {
    SetProperty(m_isConfirmDestructive, value, &MainViewModel::isConfirmDestructiveChanged, "IsConfirmDestructive");
}

void MainViewModel::SetFolderPath(const QString& value) {
    UiFailures::Guard([&] {
        SetProperty(m_folderPath, value, &MainViewModel::folderPathChanged, "FolderPath");
    });
}

void MainViewModel::SetScanSubfolders(bool value) {
    UiFailures::Guard([&] {
        if (!SetProperty(m_scanSubfolders, value, &MainViewModel::scanSubfoldersChanged, "ScanSubfolders", [this] { OnScanSubfoldersChanged(); }))
            return;
    });
}

void MainViewModel::SetMeasureStars(bool value) {
    UiFailures::Guard([&] {
        if (!SetProperty(m_measureStars, value, &MainViewModel::measureStarsChanged, "MeasureStars", [this] { OnMeasureStarsChanged(); }))
            return;
    });
}

void MainViewModel::SetShowEveryFrame(bool value) {
    UiFailures::Guard([&] {
        SetProperty(m_showEveryFrame, value, &MainViewModel::showEveryFrameChanged, "ShowEveryFrame");
    });
}

// The central switch for what a running scan blocks. CanClearScan depends on this flag, so its
// command has to be asked again whenever the flag changes, or its button would keep the old state.
void MainViewModel::SetIsRunning(bool value) {
    if (!SetProperty(m_isRunning, value, &MainViewModel::isRunningChanged, "IsRunning"))
        return;
    Announce(&MainViewModel::canChangeKeepScansChanged, "CanChangeKeepScans");
    // Commands are made on first request by Relay. A null pointer means nobody has asked for this
    // one yet, so there is no button to tell.
    if (m_clearScanCommand)
        m_clearScanCommand->RaiseCanExecuteChanged();
    if (m_deleteStoredScansCommand)
        m_deleteStoredScansCommand->RaiseCanExecuteChanged();
}

void MainViewModel::SetIsCancelling(bool value) {
    SetProperty(m_isCancelling, value, &MainViewModel::isCancellingChanged, "IsCancelling");
}

void MainViewModel::SetProgress(double value) {
    SetProperty(m_progress, value, &MainViewModel::progressChanged, "Progress");
}

void MainViewModel::SetFrameSummary(const QString& value) {
    SetProperty(m_frameSummary, value, &MainViewModel::frameSummaryChanged, "FrameSummary");
}

void MainViewModel::SetAskForSessionFiles(bool value) {
    UiFailures::Guard([&] {
        // The early return keeps an unchanged value from writing the settings again. The setting
        // is saved before the property changes, so a handler of the notice already finds the new
        // value in the settings.
        if (m_askForSessionFiles == value)
            return;
        m_settings->AskForSessionFiles = value;
        m_settings->Save();
        SetProperty(m_askForSessionFiles, value, &MainViewModel::askForSessionFilesChanged, "AskForSessionFiles");
    });
}

void MainViewModel::SetSessionFilesText(const QString& value) {
    if (!SetProperty(m_sessionFilesText, value, &MainViewModel::sessionFilesTextChanged, "SessionFilesText"))
        return;
    // Announced on each change of the text, even from one filled text to another, where the
    // computed value stays the same.
    Announce(&MainViewModel::hasSessionFilesTextChanged, "HasSessionFilesText");
}

void MainViewModel::SetIsAskingSessionFiles(bool value) {
    SetProperty(m_isAskingSessionFiles, value, &MainViewModel::isAskingSessionFilesChanged, "IsAskingSessionFiles");
}

void MainViewModel::SetGuideVisible(bool value) {
    SetProperty(m_guideVisible, value, &MainViewModel::guideVisibleChanged, "GuideVisible");
}

void MainViewModel::SetGuideCollapsed(bool value) {
    SetProperty(m_guideCollapsed, value, &MainViewModel::guideCollapsedChanged, "GuideCollapsed");
}

void MainViewModel::SetGuideProgress(const QString& value) {
    SetProperty(m_guideProgress, value, &MainViewModel::guideProgressChanged, "GuideProgress");
}

void MainViewModel::SetGuideComplete(bool value) {
    SetProperty(m_guideComplete, value, &MainViewModel::guideCompleteChanged, "GuideComplete");
}

void MainViewModel::SetIsPreviewVisible(bool value) {
    SetProperty(m_isPreviewVisible, value, &MainViewModel::isPreviewVisibleChanged, "IsPreviewVisible");
}

void MainViewModel::SetPreviewTitle(const QString& value) {
    SetProperty(m_previewTitle, value, &MainViewModel::previewTitleChanged, "PreviewTitle");
}

void MainViewModel::SetPreviewSummary(const QString& value) {
    SetProperty(m_previewSummary, value, &MainViewModel::previewSummaryChanged, "PreviewSummary");
}

void MainViewModel::SetPreviewJson(const QString& value) {
    SetProperty(m_previewJson, value, &MainViewModel::previewJsonChanged, "PreviewJson");
}

void MainViewModel::SetNewFoldersText(const QString& value) {
    SetProperty(m_newFoldersText, value, &MainViewModel::newFoldersTextChanged, "NewFoldersText");
}

// ---- Change hooks ----

void MainViewModel::OnUiScaleChanged() {
    // An automatically chosen scale must not be saved: UiScalePicked would become true, and later
    // automatic adjustments, such as for another screen, would be ignored.
    if (m_applyingAutoScale)
        return;
    m_settings->UiScale = m_uiScale;
    m_settings->UiScalePicked = true;
    m_settings->Save();
}

void MainViewModel::OnScanSubfoldersChanged() {
    m_settings->ScanSubfolders = m_scanSubfolders;
    m_settings->Save();
}

void MainViewModel::OnMeasureStarsChanged() {
    m_settings->MeasureStars = m_measureStars;
    m_settings->Save();
}

// ---- State and surfaces ----

void MainViewModel::SetStatus(const QString& text, bool isError) {
    SetStatusText(text);
    SetIsError(isError);
}

void MainViewModel::ShowFrames() {
    SetIsUploadSurface(false);
}

void MainViewModel::ShowUpload() {
    SetIsUploadSurface(true);
}

void MainViewModel::ApplyAutoUiScale(double scale) {
    // A scale the user picked wins over the automatic one. SetUiScale(1.5) by hand sets
    // UiScalePicked through the hook, and from then on a call with 1.25 changes nothing.
    if (m_settings->UiScalePicked)
        return;
    m_applyingAutoScale = true;
    // The destructor clears the flag on each way out, an exception included. A flag left set would
    // make OnUiScaleChanged ignore the user's own choices.
    struct Reset {
        bool& Flag;
        ~Reset() { Flag = false; }
    } reset{m_applyingAutoScale};
    SetUiScale(scale);
}

void MainViewModel::DismissWelcome() {
    // Saved before the welcome is hidden. This is the single point here where the startup choice
    // is written, so closing the welcome by another route would leave it unsaved.
    m_settings->ShowWelcome = m_showWelcomeOnStartup;
    m_settings->Save();
    SetWelcomeVisible(false);
}

void MainViewModel::GetStarted() {
    DismissWelcome();
    OpenGuide();
}

// ---- Commands ----

Command* MainViewModel::Relay(Command*& slot, std::function<void()> body, std::function<bool()> canExecute) {
    // The first call makes the command and stores it in the accessor's slot; later calls return it
    // and drop the body and condition they were given. QML therefore sees one stable object per
    // command. The parent deletes it along with the view model, which keeps the captured this
    // valid for the command's lifetime.
    if (!slot)
        slot = new RelayCommand(std::move(body), std::move(canExecute), this);
    return slot;
}

AsyncCommand* MainViewModel::Async(AsyncCommand*& slot, std::function<QCoro::Task<void>()> body) {
    // Works like Relay but takes no condition, so a body that must not overlap with other work
    // checks for itself, as ScanAsync does with m_isRunning.
    if (!slot)
        slot = new AsyncCommand(std::move(body), this);
    return slot;
}

AsyncCommand* MainViewModel::ScanCommand() { return Async(m_scanCommand, [this] { return ScanAsync(); }); }
Command* MainViewModel::CancelCommand() { return Relay(m_cancelCommand, [this] { Cancel(); }); }
Command* MainViewModel::ClearScanCommand() {
    // The condition is not watched. Code that changes m_isRunning or m_allRows must call
    // RaiseCanExecuteChanged, as SetIsRunning, ReplaceRows and DrainPending do.
    return Relay(m_clearScanCommand, [this] { ClearScan(); }, [this] { return CanClearScan(); });
}
Command* MainViewModel::ShowFramesCommand() { return Relay(m_showFramesCommand, [this] { ShowFrames(); }); }
Command* MainViewModel::ShowUploadCommand() { return Relay(m_showUploadCommand, [this] { ShowUpload(); }); }
Command* MainViewModel::IncludeAnywayCommand() {
    return Relay(m_includeAnywayCommand, [this] { IncludeAnyway(); }, [this] { return CanIncludeAnyway(); });
}
Command* MainViewModel::LeaveOutCommand() {
    return Relay(m_leaveOutCommand, [this] { LeaveOut(); }, [this] { return CanLeaveOut(); });
}
Command* MainViewModel::ApplyLocationCommand() {
    return Relay(m_applyLocationCommand, [this] { ApplyLocation(); }, [this] { return CanApplyLocation(); });
}
Command* MainViewModel::ApplyEquipmentCommand() {
    return Relay(m_applyEquipmentCommand, [this] { ApplyEquipment(); }, [this] { return CanApplyEquipment(); });
}
AsyncCommand* MainViewModel::OpenSettingsCommand() {
    return Async(m_openSettingsCommand, [this] { return OpenSettingsAsync(); });
}
Command* MainViewModel::CloseSettingsCommand() { return Relay(m_closeSettingsCommand, [this] { CloseSettings(); }); }
Command* MainViewModel::DeleteStoredScansCommand() {
    return Relay(m_deleteStoredScansCommand, [this] { DeleteStoredScans(); }, [this] { return CanDeleteStoredScans(); });
}
Command* MainViewModel::CloseCrashCommand() { return Relay(m_closeCrashCommand, [this] { CloseCrash(); }); }
Command* MainViewModel::OpenCrashFolderCommand() {
    return Relay(m_openCrashFolderCommand, [this] { OpenCrashFolder(); });
}
Command* MainViewModel::ConfirmCommand() { return Relay(m_confirmCommand, [this] { Confirm(); }); }
Command* MainViewModel::CancelConfirmCommand() { return Relay(m_cancelConfirmCommand, [this] { CancelConfirm(); }); }
Command* MainViewModel::DismissWelcomeCommand() {
    return Relay(m_dismissWelcomeCommand, [this] { DismissWelcome(); });
}
Command* MainViewModel::GetStartedCommand() { return Relay(m_getStartedCommand, [this] { GetStarted(); }); }
Command* MainViewModel::ToggleGuideCommand() { return Relay(m_toggleGuideCommand, [this] { ToggleGuide(); }); }
Command* MainViewModel::CloseGuideCommand() { return Relay(m_closeGuideCommand, [this] { CloseGuide(); }); }
Command* MainViewModel::CollapseGuideCommand() { return Relay(m_collapseGuideCommand, [this] { CollapseGuide(); }); }
Command* MainViewModel::PreviewUploadCommand() { return Relay(m_previewUploadCommand, [this] { PreviewUpload(); }); }
Command* MainViewModel::ClosePreviewCommand() { return Relay(m_closePreviewCommand, [this] { ClosePreview(); }); }
AsyncCommand* MainViewModel::ScanNewFoldersCommand() {
    return Async(m_scanNewFoldersCommand, [this] { return ScanNewFoldersAsync(); });
}
Command* MainViewModel::DismissNewFoldersCommand() {
    return Relay(m_dismissNewFoldersCommand, [this] { DismissNewFolders(); });
}
AsyncCommand* MainViewModel::ChooseSessionFilesCommand() {
    return Async(m_chooseSessionFilesCommand, [this] { return ChooseSessionFilesAsync(); });
}
Command* MainViewModel::DismissSessionFilesCommand() {
    return Relay(m_dismissSessionFilesCommand, [this] { DismissSessionFiles(); });
}
Command* MainViewModel::NeverAskSessionFilesCommand() {
    return Relay(m_neverAskSessionFilesCommand, [this] { NeverAskSessionFiles(); });
}

// ---- Scan ----

QCoro::Task<void> MainViewModel::ScanAsync() {
    // Nothing suspends between this test and SetIsRunning(true), so a second call cannot slip in
    // between. From the first co_await on, the flag turns further calls away.
    if (m_isRunning)
        co_return;
    try {
        const std::vector<std::string> folders = FrameFiles::SplitFolders(ToUtf8(m_folderPath));
        QStringList missing;
        for (const auto& folder : folders)
            if (!FolderExists(folder))
                missing << ToQString(folder);
        // Refusals come before any state is touched: the table, the last run and its cancellation
        // stay as they were, and no StopWithMessage is needed.
        if (folders.empty()) {
            SetStatus(QStringLiteral("Choose a folder first."), true);
            co_return;
        }
        if (!missing.isEmpty()) {
            SetStatus(QStringLiteral("Folder not found: ") + missing.join(QStringLiteral("; ")), true);
            co_return;
        }

        QStringList shownFolders;
        for (const auto& folder : folders)
            shownFolders << ToQString(folder);
        const QString folderText = shownFolders.join(QStringLiteral("; "));
        const bool subfolders = m_scanSubfolders;
        // Made anew for each scan, because a stop_source that was once asked to stop stays so. The
        // same holds for the signal below, which finishes once. Local shared copies keep both
        // alive in this coroutine whatever happens to the members.
        auto cancellation = std::make_shared<std::stop_source>();
        m_scanCancellation = cancellation;
        auto cancelSignal = std::make_shared<CancelSignal>();
        m_cancelSignal = cancelSignal;
        QFuture<void> cancelled = cancelSignal->Future();

        ++m_tableEpoch;
        ++m_scansStarted;
        SetIsCancelling(false);
        SetIsRunning(true);
        SetProgress(0);
        SetStatus(subfolders ? QStringLiteral("Looking for FITS and XISF frames in the folders and their subfolders…")
                             : QStringLiteral("Looking for FITS and XISF frames…"),
                  false);

        // Listing, on a background task; a cancel ends the wait at once and abandons the task.
        auto lister = m_services.List;
        // The task captures copies and no this: after a cancel it may still be listing when the
        // coroutine, or even the view model, is gone.
        const std::stop_token listingToken = cancellation->get_token();
        QFuture<std::vector<std::string>> listing = QtConcurrent::run(
            [lister, folders, subfolders, listingToken] { return lister(folders, subfolders, listingToken); });
        co_await FirstFinished(listing, cancelled);
        // Tested before result() is called. After a cancel the listing may be unfinished, and
        // result() would block the interface until it ended.
        if (cancellation->stop_requested()) {
            StopWithMessage(QStringLiteral("Cancelled while looking for frames - nothing was scanned."), false);
            co_return;
        }
        std::vector<std::string> files;
        try {
            // result() rethrows what the task threw. Expected folder errors become a status
            // message; anything else is thrown on to the outer handler and AbandonScan.
            files = listing.result();
        } catch (...) {
            const std::exception_ptr error = UnwrapTaskFailure(std::current_exception());
            if (!IsListingFailure(error))
                std::rethrow_exception(error);
            StopWithMessage(QStringLiteral("Could not list the folder: ") + MessageOf(error), true);
            co_return;
        }

        int products = 0;
        // Processing products leave the list before the empty test, so a folder that holds nothing
        // else is reported as having no frames.
        std::erase_if(files, [&](const std::string& path) {
            const bool product = FrameFiles::IsProcessingProduct(path);
            products += product ? 1 : 0;
            return product;
        });
        // Path order makes the work order independent of how the file system lists, and fixes
        // which file becomes firstFile for the planner.
        std::sort(files.begin(), files.end());

        // Remembered before the known files are filtered out, so the count is what the folder
        // holds: with 100 frames of which 90 are in the table already, 100 is stored.
        if (!files.empty())
            RememberRecent(folderText, subfolders, static_cast<int>(files.size()));

        if (files.empty()) {
            StopWithMessage(folders.size() == 1 ? QStringLiteral("No FITS or XISF frames in that folder.")
                                                : QStringLiteral("No FITS or XISF frames in those folders."),
                            true);
            co_return;
        }

        int knownCalibration = 0;
        // Calibration frames get no row, so m_calibrationPaths is the memory that they were read
        // before. Without it each scan would read them again.
        std::erase_if(files, [&](const std::string& path) {
            const bool known = m_calibrationPaths.count(path) > 0;
            knownCalibration += known ? 1 : 0;
            return known;
        });
        if (files.empty()) {
            StopWithMessage(QStringLiteral("Only calibration frames (darks, flats, bias) there - nothing to upload."),
                            false);
            co_return;
        }

        std::set<std::string> readPaths;
        // Rows with an error are left out on purpose: an unreadable file stays in the list and is
        // tried again, while a frame read successfully is skipped.
        for (const auto& row : m_allRows)
            if (!row->Result().Error)
                readPaths.insert(row->Result().Path);
        int already = 0;
        std::erase_if(files, [&](const std::string& path) {
            const bool read = readPaths.count(path) > 0;
            already += read ? 1 : 0;
            return read;
        });
        if (files.empty()) {
            StopWithMessage(QStringLiteral("Already scanned - all ") + QString::number(already) +
                                (already == 1 ? QStringLiteral(" frame is") : QStringLiteral(" frames are")) +
                                QStringLiteral(" in the table. Clear to scan afresh."),
                            false);
            co_return;
        }

        const std::set<std::string> measuring(files.begin(), files.end());
        m_rowsByPath.clear();
        // Frames read successfully have left the list by now, so these are the unreadable rows
        // about to be retried. DrainPending swaps each for its new result; until then the old row
        // stays in the table.
        for (const auto& row : m_allRows)
            if (measuring.count(row->Result().Path))
                m_rowsByPath[row->Result().Path] = row;
        // Rows this scan does not touch. With 12 rows of which 2 are retried, 10 are kept.
        const int rowsKept = static_cast<int>(m_allRows.size() - m_rowsByPath.size());
        const int toMeasure = static_cast<int>(files.size());

        SetStatus(QStringLiteral("Measuring ") + DisplayFormat::Count(toMeasure) + QStringLiteral(" frames…"), false);
        m_pendingResults->Clear();
        m_calibrationSkipped = 0;
        // Clearing the queue is not enough: workers of a cancelled scan may still be finishing a
        // frame and push its result later. DrainPending drops such results by their older
        // generation.
        const int generation = ++m_scanGeneration;
        const bool measureFlag = m_measureStars;
        m_scanStartedMs = m_services.NowMs();
        m_framesTotal = toMeasure;
        // Copied now because the next statement moves the list into the run.
        const std::string firstFile = files.front();
        auto run = std::make_shared<ScanRun>(std::move(files), generation, measureFlag, m_scanCache, m_pendingResults,
                                             m_services.Step(m_scanCache));
        // m_run is the latest run, while m_runs also holds cancelled ones whose workers are still
        // leaving, so StopScanWorkers can wait for them too. Pruning comes before the push because
        // it drops runs without live workers, and this one has not been started.
        m_run = run;
        PruneRuns();
        m_runs.push_back(run);

        if (m_drainTimer)
            m_drainTimer->deleteLater();
        m_drainTimer = new QTimer(this);
        // Rows reach the table in batches on this tick instead of one notice per frame, and
        // workers never touch the models themselves.
        m_drainTimer->setInterval(DrainIntervalMs);
        connect(m_drainTimer, &QTimer::timeout, this, [this] { UiFailures::Guard([this] { DrainPending(false); }); });
        m_drainTimer->start();

        // Measuring: the last worker out fulfils the promise; a cancel ends the wait without waiting for them.
        auto workersDone = std::make_shared<QPromise<void>>();
        // The workers' callback shares ownership of the promise. After a cancel this coroutine
        // moves on, and the last worker can still finish the promise later.
        workersDone->start();
        QFuture<void> measured = workersDone->future();
        // The run's threads, planned from the first frame's header and the process's limits on a background task.
        // The loops inside the frames keep to the plan until the last worker has left, so the pool never starts a
        // thread the process limits would refuse.
        auto planner = m_services.PlanRun;
        QFuture<std::pair<int, std::shared_ptr<const ParallelLimit>>> planning = QtConcurrent::run([planner, firstFile] {
            const FrameAnalyzer::RunPlan plan = planner(firstFile);
            return std::make_pair(plan.Workers,
                                  std::make_shared<const ParallelLimit>(plan.InFrameThreads, MachineResources::Current()));
        });
        // This wait is not cut short by a cancel. One that arrives meanwhile takes effect at the
        // next statement: a stop_callback built on an already stopped token runs at once, so the
        // run is told to stop before it starts.
        const std::pair<int, std::shared_ptr<const ParallelLimit>> plan = co_await planning;
        auto stopOnCancel = std::make_shared<std::stop_callback<std::function<void()>>>(
            cancellation->get_token(), std::function<void()>([run] { run->RequestStop(); }));
        ScanRun::Start(run, plan.first, [workersDone, limit = plan.second] { workersDone->finish(); });
        // After a cancel this returns while workers may still be busy with their current frames.
        // They stay listed in m_runs, and what they push from here on is left for the next scan to
        // discard.
        co_await FirstFinished(measured, cancelled);
        const bool wasCancelled = cancellation->stop_requested();

        // Finish.
        if (m_drainTimer) {
            m_drainTimer->stop();
            m_drainTimer->deleteLater();
        }
        // Takes everything still queued, without the limit per tick. It must precede the counts
        // below, which would otherwise miss the last frames.
        DrainPending(true);
        // Retried rows whose new result never came, as after a cancel. They are still in m_allRows
        // and must not count as new, so their number is taken before the map is cleared.
        const int oldRowsWaiting = static_cast<int>(m_rowsByPath.size());
        m_rowsByPath.clear();
        // Results arrive in the order workers finish. Sorting by path gives the same table for the
        // same files, and the reset that follows shows the new order at once.
        std::stable_sort(m_allRows.begin(), m_allRows.end(),
                         [](const auto& a, const auto& b) { return a->Result().Path < b->Result().Path; });
        ReplaceRows();
        std::vector<std::shared_ptr<FrameRow>> lightRows;
        // Unreadable rows stay in the table but are not handed to the account. RebuildBatch
        // follows SetFrames so that it starts from the new frames.
        for (const auto& row : m_allRows)
            if (!row->Result().Error && row->Result().IsLightFrame())
                lightRows.push_back(row);
        m_publish->SetFrames(std::move(lightRows));
        RebuildBatch();
        UpdateSummary();
        SetIsRunning(false);
        SetIsCancelling(false);

        int unreadable = 0;
        int lights = 0;
        for (const auto& row : m_allRows) {
            if (row->Result().Error)
                ++unreadable;
            else if (row->Result().IsLightFrame())
                ++lights;
        }
        // With 10 rows kept and 5 files to measure, 2 of them retries, a cancel after 3 results
        // that include one retry leaves 10 + 1 + 3 = 14 rows. The scan then reports 14 - 10 - 1 =
        // 3 new rows.
        const int newRows = static_cast<int>(m_allRows.size()) - rowsKept - oldRowsWaiting;
        RebuildSessions();
        SetStatus(FinalSummary(wasCancelled, toMeasure, newRows, lights, unreadable, knownCalibration, products, rowsKept),
                  false);
        // When nobody cancelled, the signal is still open here; finishing it releases whatever is
        // still waiting on its future.
        cancelSignal->Finish();
        // Runs after the scan is marked as ended, so commands blocked by a running scan are
        // available again while this is awaited.
        co_await FindSessionFilesAsync();
    } catch (...) {
        AbandonScan(std::current_exception());
    }
}

QString MainViewModel::FinalSummary(bool cancelled, int measuring, int newRows, int lightRows, int unreadable,
                                    int knownCalibration, int products, int rowsKept) const {
    // The opening words depend on the case, and a cancel comes first: "Stopped after 3 frames of
    // 5" is used even when older rows were kept. "Measured" or "Read the headers of" appears when
    // the table held no other rows, and "Added" when it did.
    const std::shared_ptr<ScanRun> run = m_run;
    const int done = run ? run->FramesDone.load() : 0;
    const int known = run ? run->FramesKnown.load() : 0;
    QStringList parts;
    if (cancelled)
        parts << QStringLiteral("Stopped after ") + Frames(newRows) + QStringLiteral(" of ") + DisplayFormat::Count(measuring);
    else if (rowsKept == 0)
        parts << (run && run->MeasureStars ? QStringLiteral("Measured") : QStringLiteral("Read the headers of")) +
                     QStringLiteral(" ") + DisplayFormat::Count(lightRows) +
                     (lightRows == 1 ? QStringLiteral(" light frame") : QStringLiteral(" light frames"));
    else
        parts << QStringLiteral("Added ") + Frames(newRows) + QStringLiteral(" - ") + DisplayFormat::Count(lightRows) +
                     QStringLiteral(" light frames in all");
    // With 123 frames done and 80 known this gives "43 new, 80 known from earlier scans". Equal
    // numbers give the shorter text, and without known frames the part is left out.
    if (known > 0)
        parts << (done == known ? QStringLiteral("all known from earlier scans")
                                : DisplayFormat::Count(done - known) + QStringLiteral(" new, ") +
                                      DisplayFormat::Count(known) + QStringLiteral(" known from earlier scans"));
    if (unreadable > 0)
        parts << DisplayFormat::Count(unreadable) + QStringLiteral(" could not be read");
    // Adds the calibration frames found by this run to those ScanAsync left out beforehand, so a
    // repeated scan reports the same total.
    const int calibration = m_calibrationSkipped + knownCalibration;
    if (calibration > 0)
        parts << DisplayFormat::Count(calibration) +
                     (calibration == 1 ? QStringLiteral(" calibration frame") : QStringLiteral(" calibration frames")) +
                     QStringLiteral(" (darks, flats, bias) skipped");
    if (products > 0)
        parts << DisplayFormat::Count(products) + QStringLiteral(" stacked or processed files skipped");
    QString text = parts.join(QStringLiteral(" · "));
    // Only with a cache can the text promise that finished frames are not read again. A completed
    // scan just gets its full stop.
    if (!cancelled)
        text += QStringLiteral(".");
    else if (m_scanCache)
        text += QStringLiteral(". Scan again to carry on - the finished frames are not read again.");
    else
        text += QStringLiteral(". Scan again to finish the rest.");
    return text;
}

// The common way out for a scan that ends before measuring. After a cancel the signal has been
// finished already, and CancelSignal ignores the second call.
void MainViewModel::StopWithMessage(const QString& text, bool isError) {
    SetIsRunning(false);
    SetIsCancelling(false);
    SetStatus(text, isError);
    if (m_cancelSignal)
        m_cancelSignal->Finish();
}

void MainViewModel::AbandonScan(std::exception_ptr error) {
    // Called from ScanAsync's handler at whatever point it failed, so each member is tested. The
    // timer must stop or it would go on draining a dead scan, and the workers are asked to stop
    // but not waited for, which would block the interface.
    if (m_drainTimer)
        m_drainTimer->stop();
    if (m_run)
        m_run->RequestStop();
    SetIsRunning(false);
    SetIsCancelling(false);
    if (m_cancelSignal)
        m_cancelSignal->Finish();
    UiFailures::Report(error);
}

void MainViewModel::Cancel() {
    if (!m_isRunning || !m_scanCancellation)
        return;
    // Set before the text, since DrainPending leaves the status alone while cancelling. Otherwise
    // the next tick would overwrite "Stopping…" with the frame count.
    SetIsCancelling(true);
    SetStatus(QStringLiteral("Stopping…"), false);
    // The stop is requested before the signal is finished: finishing wakes ScanAsync, which checks
    // stop_requested to tell a cancel from a normal end.
    m_scanCancellation->request_stop();
    if (m_cancelSignal)
        m_cancelSignal->Finish();
}

bool MainViewModel::CanClearScan() const {
    return !m_isRunning && !m_allRows.empty();
}

void MainViewModel::ClearScan() {
    m_allRows.clear();
    // Forgotten together with the rows, so the next scan of the same folder reads its calibration
    // frames afresh too.
    m_calibrationPaths.clear();
    m_sessionsModel->Reset({});
    Announce(&MainViewModel::sessionsChanged, "Sessions");
    ReplaceRows();
    m_publish->SetFrames({});
    // Raised here as well as at the start of a scan, so a change of epoch tells that the table has
    // moved on.
    ++m_tableEpoch;
    SetNinaFiles(nullptr);
    RebuildBatch();
    DismissSessionFiles();
    UpdateSummary();
    ClearScanCommand()->RaiseCanExecuteChanged();
    SetStatus(QStringLiteral("Cleared. Choose a folder and press Scan."), false);
}

void MainViewModel::ReplaceRows() {
    // The clear command reads the table, so it is asked again before the table's notice.
    if (m_clearScanCommand)
        m_clearScanCommand->RaiseCanExecuteChanged();
    // The model gets its own vector of shared pointers. Later changes to m_allRows do not show in
    // the table until the model is told, as Append and Remove do in DrainPending.
    m_rowsModel->Reset(m_allRows);
    Announce(&MainViewModel::rowsChanged, "Rows");
}

void MainViewModel::DrainPending(bool all) {
    std::vector<std::shared_ptr<FrameRow>> batch;
    // The limit counts rows added, not results taken: dropped and calibration results do not use
    // it up. With all set, the loop runs until the queue is empty.
    while (all || static_cast<int>(batch.size()) < RowsPerTick) {
        std::optional<PendingResult> item = m_pendingResults->TryPop();
        if (!item)
            break;
        if (item->Generation != m_scanGeneration)
            continue;
        const std::string path = item->Result.Path;
        if (const auto old = m_rowsByPath.find(path); old != m_rowsByPath.end()) {
            // This copy keeps the row alive while it leaves the map, m_allRows and the model. It
            // also has to be taken before the erase, which invalidates the iterator.
            const std::shared_ptr<FrameRow> replaced = old->second;
            m_rowsByPath.erase(old);
            std::erase(m_allRows, replaced);
            if (m_rowsModel->Remove(replaced.get())) {
                if (m_clearScanCommand)
                    m_clearScanCommand->RaiseCanExecuteChanged();
                Announce(&MainViewModel::rowsChanged, "Rows");
            }
        }
        // A result with an error becomes a row whatever its frame type, so the user sees the
        // failure. A readable calibration frame gets none; if it was an unreadable row before,
        // that row has just been removed.
        if (!item->Result.Error && !item->Result.IsLightFrame()) {
            ++m_calibrationSkipped;
            m_calibrationPaths.insert(path);
            continue;
        }
        auto row = std::make_shared<FrameRow>(std::move(item->Result));
        m_allRows.push_back(row);
        batch.push_back(std::move(row));
    }
    const bool added = !batch.empty();
    // One insert for the whole tick. The clear command is asked again first, because m_allRows may
    // have just stopped being empty.
    if (added) {
        if (m_clearScanCommand)
            m_clearScanCommand->RaiseCanExecuteChanged();
        m_rowsModel->Append(std::move(batch));
        Announce(&MainViewModel::rowsChanged, "Rows");
    }

    const std::shared_ptr<ScanRun> run = m_run;
    // The counters are atomics that workers raise while this runs, so progress follows frames done
    // and may run ahead of the rows shown.
    const int done = run ? run->FramesDone.load() : 0;
    const int known = run ? run->FramesKnown.load() : 0;
    SetProgress(m_framesTotal < 1 ? 0.0 : done * 100.0 / m_framesTotal);
    // Silent once a cancel is under way, to keep its message. In the last drain of a completed
    // scan the text is still written, and ScanAsync then replaces it with the summary.
    if (m_isRunning && !m_isCancelling) {
        QString text = (m_measureStars ? QStringLiteral("Measuring") : QStringLiteral("Reading")) +
                       QStringLiteral(" frames… ") + DisplayFormat::Count(done) + QStringLiteral(" of ") +
                       DisplayFormat::Count(m_framesTotal);
        if (known > 0)
            text += QStringLiteral(" (") + DisplayFormat::Count(known) + QStringLiteral(" known from earlier scans)");
        text += TimeLeft();
        SetStatus(text, false);
    }
    if (added)
        UpdateSummary();
}

QString MainViewModel::TimeLeft() const {
    const std::shared_ptr<ScanRun> run = m_run;
    const int done = run ? run->FramesDone.load() : 0;
    const double elapsedMs = double(m_services.NowMs() - m_scanStartedMs);
    const int remaining = m_framesTotal - done;
    // Early averages swing too much to show, so there is no estimate before 10 frames and 5
    // seconds. This also keeps the division below away from zero.
    if (done < 10 || elapsedMs < 5000 || remaining <= 0)
        return {};
    // 50 of 200 frames in 20 s is 0.4 s a frame, so 150 more take 60 s. That is no longer under a
    // minute and shows as "about 1 min left". Minutes are rounded up, and 5400 s shows as 1.5
    // hours.
    const double estimateSeconds = elapsedMs / 1000.0 / done * remaining;
    if (estimateSeconds < 60)
        return QStringLiteral(" · under a minute left");
    if (estimateSeconds < 3600)
        return QStringLiteral(" · about ") + QString::number(static_cast<long long>(std::ceil(estimateSeconds / 60))) +
               QStringLiteral(" min left");
    return QStringLiteral(" · about ") + DisplayFormat::Decimals(estimateSeconds / 3600, 1) + QStringLiteral(" h left");
}

void MainViewModel::UpdateSummary() {
    // Announced without comparing, since HasFrames has no stored value to compare with. Both
    // signals are needed: the named one for listeners of propertyChanged, the other for QML
    // bindings.
    emit propertyChanged(QStringLiteral("HasFrames"));
    emit hasFramesChanged();
    int lights = 0;
    int unreadable = 0;
    for (const auto& row : m_allRows) {
        if (row->Result().Error)
            ++unreadable;
        else if (row->Result().IsLightFrame())
            ++lights;
    }
    QString summary;
    // An empty table gives an empty text rather than "0 light frames".
    if (!m_allRows.empty()) {
        summary = DisplayFormat::Count(lights) + (lights == 1 ? QStringLiteral(" light frame") : QStringLiteral(" light frames"));
        if (unreadable > 0)
            summary += QStringLiteral(" · ") + DisplayFormat::Count(unreadable) + QStringLiteral(" unreadable");
    }
    SetFrameSummary(summary);
}

void MainViewModel::RebuildSessions() {
    // Built from the whole table each time, so this must follow changes to m_allRows; ScanAsync
    // calls it after sorting.
    m_sessionsModel->Reset(SessionRow::Build(m_allRows));
    Announce(&MainViewModel::sessionsChanged, "Sessions");
}

void MainViewModel::PruneRuns() {
    std::erase_if(m_runs, [](const std::shared_ptr<ScanRun>& run) { return run->LiveWorkers() == 0; });
}

std::size_t MainViewModel::LiveRunCount() {
    // Pruned first, so the result counts runs with workers still at work, cancelled ones included.
    PruneRuns();
    return m_runs.size();
}

void MainViewModel::StopScanWorkers() {
    // All runs are asked to stop before the first wait, so they wind down side by side and the
    // total wait is about that of the slowest worker, not the sum. The call blocks until the last
    // one has left.
    for (const auto& run : m_runs)
        run->RequestStop();
    for (const auto& run : m_runs)
        run->WaitForWorkers();
    m_runs.clear();
}

void MainViewModel::CloseScanCache() {
    // Workers write to the cache, so they must be gone before it is disposed of. Dispose is called
    // explicitly because reset gives up just this reference, and others may still hold the cache.
    StopScanWorkers();
    if (m_scanCache) {
        m_scanCache->Dispose();
        m_scanCache.reset();
    }
}

// ---- Bodies of the settings, crash, confirmation, guide, preview, bulk, new-folder and session-file
// features: empty until those features are built. ----


} // namespace vantorel
