#pragma once

#include "engine/FrameResult.h"
#include "engine/measure/FrameAnalyzer.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/Command.h"
#include "viewmodels/FolderPickerViewModel.h"
#include "viewmodels/FrameRowListModel.h"
#include "viewmodels/NewFolderSearch.h"
#include "viewmodels/ObservableObject.h"
#include "viewmodels/PublishViewModel.h"
#include "viewmodels/RecentFolderItem.h"
#include "viewmodels/ScanRun.h"
#include "viewmodels/SessionRowListModel.h"

#include <QColor>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QMatrix4x4>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantorel {

class AppSettings;
class BackgroundPost;
class FrameRow;
class GuideStep;

class NinaSessionFiles;
class ScanCache;
class SessionRow;



// What a scan needs from outside, replaceable for tests: the folder listing, the per-frame step, the worker
// plan and the clock.
struct ScanServices {
    // The frame files of the folders (FrameFiles::List); throws IOException for a folder it cannot read.
    std::function<std::vector<std::string>(const std::vector<std::string>& folders, bool recursive,
                                           std::stop_token cancel)>
        List;
    // The per-frame step of a run, given the open scan cache (or none).
    std::function<FrameStep(const std::shared_ptr<ScanCache>& cache)> Step;
    // The threads of a phase whose first frame is `path`: frames measured at once and the parallelism of the
    // loops inside each frame. Called off the UI thread (it reads the frame's header).
    std::function<FrameAnalyzer::RunPlan(const std::string& path)> PlanRun;
    // Milliseconds of a clock that only moves forward (the time left is estimated from it).
    std::function<std::int64_t()> NowMs;
    // Adjusts the Upload tab's services before the tab is made (tests: a fast clock for the filing polls).
    std::function<void(BatchServices&)> AdjustBatch;

    static ScanServices Default();
};

// The root view model: the state and commands of the main window. Lives on the UI thread for the whole run;
// owns the scan cache, the frame and session tables and the scan's working state.
class MainViewModel : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main view model is created by the application")
    Q_PROPERTY(QString statusText READ StatusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool isError READ IsError NOTIFY isErrorChanged)
    Q_PROPERTY(bool isUploadSurface READ IsUploadSurface NOTIFY isUploadSurfaceChanged)
    Q_PROPERTY(double uiScale READ UiScale WRITE SetUiScale NOTIFY uiScaleChanged)
    Q_PROPERTY(bool welcomeVisible READ WelcomeVisible NOTIFY welcomeVisibleChanged)
    Q_PROPERTY(bool showWelcomeOnStartup READ ShowWelcomeOnStartup WRITE SetShowWelcomeOnStartup NOTIFY showWelcomeOnStartupChanged)
    Q_PROPERTY(bool isSettingsVisible READ IsSettingsVisible NOTIFY isSettingsVisibleChanged)
    Q_PROPERTY(bool keepScans READ KeepScans WRITE SetKeepScans NOTIFY keepScansChanged)
    Q_PROPERTY(QString storedScansSummary READ StoredScansSummary NOTIFY storedScansSummaryChanged)
    Q_PROPERTY(bool crashVisible READ CrashVisible NOTIFY crashVisibleChanged)
    Q_PROPERTY(QString crashTitle READ CrashTitle NOTIFY crashTitleChanged)
    Q_PROPERTY(QString crashMessage READ CrashMessage NOTIFY crashMessageChanged)
    Q_PROPERTY(QString crashReportPath READ CrashReportPath NOTIFY crashReportPathChanged)
    // Read by the view when it copies the report; read from the file each time, so it announces nothing.
    Q_PROPERTY(QString crashReportText READ CrashReportText)
    Q_PROPERTY(bool isConfirmVisible READ IsConfirmVisible NOTIFY isConfirmVisibleChanged)
    Q_PROPERTY(QString confirmTitle READ ConfirmTitle NOTIFY confirmTitleChanged)
    Q_PROPERTY(QString confirmMessage READ ConfirmMessage NOTIFY confirmMessageChanged)
    Q_PROPERTY(QString confirmActionText READ ConfirmActionText NOTIFY confirmActionTextChanged)
    Q_PROPERTY(bool isConfirmDestructive READ IsConfirmDestructive NOTIFY isConfirmDestructiveChanged)
    Q_PROPERTY(QString folderPath READ FolderPath WRITE SetFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(bool scanSubfolders READ ScanSubfolders WRITE SetScanSubfolders NOTIFY scanSubfoldersChanged)
    Q_PROPERTY(bool measureStars READ MeasureStars WRITE SetMeasureStars NOTIFY measureStarsChanged)
    Q_PROPERTY(bool showEveryFrame READ ShowEveryFrame WRITE SetShowEveryFrame NOTIFY showEveryFrameChanged)
    Q_PROPERTY(bool isRunning READ IsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isCancelling READ IsCancelling NOTIFY isCancellingChanged)
    Q_PROPERTY(double progress READ Progress NOTIFY progressChanged)
    Q_PROPERTY(QString frameSummary READ FrameSummary NOTIFY frameSummaryChanged)
    Q_PROPERTY(bool askForSessionFiles READ AskForSessionFiles WRITE SetAskForSessionFiles NOTIFY askForSessionFilesChanged)
    Q_PROPERTY(QString sessionFilesText READ SessionFilesText NOTIFY sessionFilesTextChanged)
    Q_PROPERTY(bool isAskingSessionFiles READ IsAskingSessionFiles NOTIFY isAskingSessionFilesChanged)
    Q_PROPERTY(bool guideVisible READ GuideVisible NOTIFY guideVisibleChanged)
    Q_PROPERTY(bool guideCollapsed READ GuideCollapsed NOTIFY guideCollapsedChanged)
    Q_PROPERTY(QString guideProgress READ GuideProgress NOTIFY guideProgressChanged)
    Q_PROPERTY(bool guideComplete READ GuideComplete NOTIFY guideCompleteChanged)
    Q_PROPERTY(QList<QObject*> guideSteps READ GuideStepList CONSTANT)
    Q_PROPERTY(bool isPreviewVisible READ IsPreviewVisible NOTIFY isPreviewVisibleChanged)
    Q_PROPERTY(QString previewTitle READ PreviewTitle NOTIFY previewTitleChanged)
    Q_PROPERTY(QString previewSummary READ PreviewSummary NOTIFY previewSummaryChanged)
    Q_PROPERTY(QString previewJson READ PreviewJson NOTIFY previewJsonChanged)
    Q_PROPERTY(QString newFoldersText READ NewFoldersText NOTIFY newFoldersTextChanged)
    Q_PROPERTY(QColor statusBrush READ StatusBrush NOTIFY statusBrushChanged)
    Q_PROPERTY(bool isFramesSurface READ IsFramesSurface NOTIFY isFramesSurfaceChanged)
    Q_PROPERTY(QMatrix4x4 uiScaleTransform READ UiScaleTransform NOTIFY uiScaleTransformChanged)
    Q_PROPERTY(bool canChangeKeepScans READ CanChangeKeepScans NOTIFY canChangeKeepScansChanged)
    Q_PROPERTY(bool hasRecentFolders READ HasRecentFolders NOTIFY hasRecentFoldersChanged)
    Q_PROPERTY(QString bulkHint READ BulkHint NOTIFY bulkHintChanged)
    Q_PROPERTY(QString applyLocationText READ ApplyLocationText NOTIFY applyLocationTextChanged)
    Q_PROPERTY(QString applyEquipmentText READ ApplyEquipmentText NOTIFY applyEquipmentTextChanged)
    Q_PROPERTY(bool hasSessionFilesText READ HasSessionFilesText NOTIFY hasSessionFilesTextChanged)
    Q_PROPERTY(bool hasNewFolders READ HasNewFolders NOTIFY hasNewFoldersChanged)
    Q_PROPERTY(bool hasFrames READ HasFrames NOTIFY hasFramesChanged)

    Q_PROPERTY(vantorel::AsyncCommand* scanCommand READ ScanCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* cancelCommand READ CancelCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* clearScanCommand READ ClearScanCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* showFramesCommand READ ShowFramesCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* showUploadCommand READ ShowUploadCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* includeAnywayCommand READ IncludeAnywayCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* leaveOutCommand READ LeaveOutCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* applyLocationCommand READ ApplyLocationCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* applyEquipmentCommand READ ApplyEquipmentCommand CONSTANT)
    Q_PROPERTY(vantorel::AsyncCommand* openSettingsCommand READ OpenSettingsCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* closeSettingsCommand READ CloseSettingsCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* deleteStoredScansCommand READ DeleteStoredScansCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* closeCrashCommand READ CloseCrashCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* openCrashFolderCommand READ OpenCrashFolderCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* confirmCommand READ ConfirmCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* cancelConfirmCommand READ CancelConfirmCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* dismissWelcomeCommand READ DismissWelcomeCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* getStartedCommand READ GetStartedCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* toggleGuideCommand READ ToggleGuideCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* closeGuideCommand READ CloseGuideCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* collapseGuideCommand READ CollapseGuideCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* previewUploadCommand READ PreviewUploadCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* closePreviewCommand READ ClosePreviewCommand CONSTANT)
    Q_PROPERTY(vantorel::AsyncCommand* scanNewFoldersCommand READ ScanNewFoldersCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* dismissNewFoldersCommand READ DismissNewFoldersCommand CONSTANT)
    Q_PROPERTY(vantorel::AsyncCommand* chooseSessionFilesCommand READ ChooseSessionFilesCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* dismissSessionFilesCommand READ DismissSessionFilesCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* neverAskSessionFilesCommand READ NeverAskSessionFilesCommand CONSTANT)
    Q_PROPERTY(vantorel::FrameRowListModel* rows READ Rows NOTIFY rowsChanged)
    Q_PROPERTY(vantorel::PublishViewModel* publish READ Publish CONSTANT)
    Q_PROPERTY(vantorel::BatchViewModel* batch READ Batch CONSTANT)
    Q_PROPERTY(vantorel::SessionRowListModel* sessions READ Sessions NOTIFY sessionsChanged)
    Q_PROPERTY(QVariantList uiScaleOptions READ UiScaleOptionsList CONSTANT)
    Q_PROPERTY(vantorel::RecentFolderListModel* recentFolders READ RecentFolders CONSTANT)
    Q_PROPERTY(vantorel::FolderPickerViewModel* folderPicker READ FolderPicker CONSTANT)

public:
    // The status line's colours.
    static inline const QColor ErrorBrush = QColor::fromRgba(0xFFF85149);
    static inline const QColor NormalBrush = QColor::fromRgba(0xFFA9B4C0);
    // The scan's timing and batching.
    static constexpr int DrainIntervalMs = 150;
    static constexpr int RowsPerTick = 400;

    // Builds the view model over the process-wide settings. `services` replaces what a scan uses (tests).
    explicit MainViewModel(QObject* parent = nullptr);
    MainViewModel(ScanServices services, QObject* parent);
    ~MainViewModel() override;

    AppSettings& Settings() const { return *m_settings; }
    // The open scan cache, or none (scans not kept, or it could not be opened).
    std::shared_ptr<::vantorel::ScanCache> ScanCache() const { return m_scanCache; }

    // ---- Hooks the main view sets (each may stay unset) ----
    std::function<QCoro::Task<void>()> BrowseFolder;
    std::function<QCoro::Task<QStringList>(const QString& title)> PickFolders;
    std::function<void(QObject* batchRow)> RevealBatchRow;
    // The local time now (replaceable for tests): the age of recent scans is measured against it.
    std::function<DateTime()> LocalNow = [] { return DateTime::Now(); };
    // The clock the new-folder search's time limit is measured with (replaceable for tests).
    NewFolderSearch::Clock SearchClock = [] { return std::chrono::steady_clock::now(); };

    // ---- Properties ----
    QString StatusText() const { return m_statusText; }
    bool IsError() const { return m_isError; }
    bool IsUploadSurface() const { return m_isUploadSurface; }
    double UiScale() const { return m_uiScale; }
    bool WelcomeVisible() const { return m_welcomeVisible; }
    bool ShowWelcomeOnStartup() const { return m_showWelcomeOnStartup; }
    bool IsSettingsVisible() const { return m_isSettingsVisible; }
    bool KeepScans() const { return m_keepScans; }
    QString StoredScansSummary() const { return m_storedScansSummary; }
    bool CrashVisible() const { return m_crashVisible; }
    QString CrashTitle() const { return m_crashTitle; }
    QString CrashMessage() const { return m_crashMessage; }
    QString CrashReportPath() const { return m_crashReportPath; }
    bool IsConfirmVisible() const { return m_isConfirmVisible; }
    QString ConfirmTitle() const { return m_confirmTitle; }
    QString ConfirmMessage() const { return m_confirmMessage; }
    QString ConfirmActionText() const { return m_confirmActionText; }
    bool IsConfirmDestructive() const { return m_isConfirmDestructive; }
    QString FolderPath() const { return m_folderPath; }
    bool ScanSubfolders() const { return m_scanSubfolders; }
    bool MeasureStars() const { return m_measureStars; }
    bool ShowEveryFrame() const { return m_showEveryFrame; }
    bool IsRunning() const { return m_isRunning; }
    bool IsCancelling() const { return m_isCancelling; }
    double Progress() const { return m_progress; }
    QString FrameSummary() const { return m_frameSummary; }
    bool AskForSessionFiles() const { return m_askForSessionFiles; }
    QString SessionFilesText() const { return m_sessionFilesText; }
    bool IsAskingSessionFiles() const { return m_isAskingSessionFiles; }
    bool GuideVisible() const { return m_guideVisible; }
    bool GuideCollapsed() const { return m_guideCollapsed; }
    QString GuideProgress() const { return m_guideProgress; }
    bool GuideComplete() const { return m_guideComplete; }
    bool IsPreviewVisible() const { return m_isPreviewVisible; }
    QString PreviewTitle() const { return m_previewTitle; }
    QString PreviewSummary() const { return m_previewSummary; }
    QString PreviewJson() const { return m_previewJson; }
    QString NewFoldersText() const { return m_newFoldersText; }
    QColor StatusBrush() const { return m_isError ? ErrorBrush : NormalBrush; }
    bool IsFramesSurface() const { return !m_isUploadSurface; }
    QMatrix4x4 UiScaleTransform() const { return ScaleMatrix(m_uiScale); }
    bool CanChangeKeepScans() const { return !m_isRunning; }
    bool HasRecentFolders() const { return m_recentFolders && m_recentFolders->Count() > 0; }
    QString BulkHint() const;
    QString ApplyLocationText() const;
    QString ApplyEquipmentText() const;
    bool HasSessionFilesText() const { return !m_sessionFilesText.isEmpty(); }
    bool HasNewFolders() const { return !m_newFolders.isEmpty(); }
    bool HasFrames() const { return !m_allRows.empty(); }

    void SetStatusText(const QString& value);
    void SetIsError(bool value);
    void SetIsUploadSurface(bool value);
    void SetUiScale(double value);
    void SetWelcomeVisible(bool value);
    void SetShowWelcomeOnStartup(bool value);
    void SetIsSettingsVisible(bool value);
    void SetKeepScans(bool value);
    void SetStoredScansSummary(const QString& value);
    void SetCrashVisible(bool value);
    void SetCrashTitle(const QString& value);
    void SetCrashMessage(const QString& value);
    void SetCrashReportPath(const QString& value);
    void SetIsConfirmVisible(bool value);
    void SetConfirmTitle(const QString& value);
    void SetConfirmMessage(const QString& value);
    void SetConfirmActionText(const QString& value);
    void SetIsConfirmDestructive(bool value);
    void SetFolderPath(const QString& value);
    void SetScanSubfolders(bool value);
    void SetMeasureStars(bool value);
    void SetShowEveryFrame(bool value);
    void SetIsRunning(bool value);
    void SetIsCancelling(bool value);
    void SetProgress(double value);
    void SetFrameSummary(const QString& value);
    void SetAskForSessionFiles(bool value);
    void SetSessionFilesText(const QString& value);
    void SetIsAskingSessionFiles(bool value);
    void SetGuideVisible(bool value);
    void SetGuideCollapsed(bool value);
    void SetGuideProgress(const QString& value);
    void SetGuideComplete(bool value);
    void SetIsPreviewVisible(bool value);
    void SetPreviewTitle(const QString& value);
    void SetPreviewSummary(const QString& value);
    void SetPreviewJson(const QString& value);
    void SetNewFoldersText(const QString& value);

    FrameRowListModel* Rows() const { return m_rowsModel; }
    // The account view model, made during construction and kept for the program's life.
    PublishViewModel* Publish() const { return m_publish; }
    // The Upload tab.
    BatchViewModel* Batch() const { return m_batch; }
    SessionRowListModel* Sessions() const { return m_sessionsModel; }
    const std::vector<double>& UiScaleOptions() const { return m_uiScaleOptions; }
    QVariantList UiScaleOptionsList() const;

    // ---- State and surfaces ----
    void SetStatus(const QString& text, bool isError);
    Q_INVOKABLE void ShowFrames();
    Q_INVOKABLE void ShowUpload();
    // A scale picked for the window's screen: shown but not saved; nothing once the user has picked one.
    void ApplyAutoUiScale(double scale);
    void DismissWelcome();
    void GetStarted();

    // ---- Scan ----
    QCoro::Task<void> ScanAsync();
    // Resumes once `work` or `cancelled` has finished, whichever comes first, and leaves nothing attached to
    // either future: each goes with its last copy, and the work's result with it, even when the work ends after
    // the wait. (QtFuture::whenAny leaves continuations on both that hold each other and the result for good.)
    // Awaited on the UI thread.
    template <class T>
    static QCoro::Task<void> FirstFinished(QFuture<T> work, QFuture<void> cancelled);
    void Cancel();
    void ClearScan();
    bool CanClearScan() const;
    // Moves queued results into rows: at most RowsPerTick new rows, or everything with `all`.
    void DrainPending(bool all);
    // The time-left suffix of the progress text.
    QString TimeLeft() const;
    void UpdateSummary();
    void RebuildSessions();

    // Stops the workers of every scan run and waits for them (each finishes at most the frame in its hands).
    // Called before the scan cache is disposed or cleared and before the program ends.
    void StopScanWorkers();
    // StopScanWorkers, then disposes the scan cache (waiting at most 5 s for its writes) and forgets it.
    void CloseScanCache();

    // The scan's working state (read by later parts and by tests).
    const std::vector<std::shared_ptr<FrameRow>>& AllRows() const { return m_allRows; }
    const std::set<std::string>& CalibrationPaths() const { return m_calibrationPaths; }
    PendingResultQueue& PendingResults() const { return *m_pendingResults; }
    int ScanGeneration() const { return m_scanGeneration; }
    // The current (or last) measuring phase, or none.
    std::shared_ptr<ScanRun> CurrentRun() const { return m_run; }
    // Every run whose workers may still be busy.
    std::size_t LiveRunCount();

    // ---- Recent folders ----
    RecentFolderListModel* RecentFolders() const { return m_recentFolders; }
    // The add-multiple-folders overlay's view model; its accepted folders go to ApplyPickedFolders.
    FolderPickerViewModel* FolderPicker() const { return m_folderPicker; }
    // Rebuilds the flyout's list from the settings (the view calls it as the flyout opens).
    Q_INVOKABLE void RefreshRecentFolders();
    // Records a scan of a folder list at the top of the remembered list and saves it.
    void RememberRecent(const QString& folders, bool subfolders, int frames);
    // Loads a remembered entry (a RecentFolderItem) into the folder choice.
    Q_INVOKABLE void OpenRecent(QObject* item);
    // Removes a remembered entry (a RecentFolderItem) from the settings and the list.
    Q_INVOKABLE void ForgetRecent(QObject* item);
    // Adds folders accepted in the folder picker to the folder choice, with subfolders off.
    void ApplyPickedFolders(const QStringList& folders);

    // ---- New-folder search ----
    // Looks once for folders that gained frames under the newest tree scanned with subfolders.
    QCoro::Task<void> CheckForNewFoldersAsync();
    const QStringList& NewFolders() const { return m_newFolders; }
    const std::optional<RecentFolder>& NewFoldersSource() const { return m_newFoldersSource; }
    // Scans started so far in this run (a scan asked for while another runs does not start).
    int ScansStarted() const { return m_scansStarted; }

    // ---- Bodies that belong to the settings, guide, preview, folder and session-file features ----
    QCoro::Task<void> OpenSettingsAsync();
    void CloseSettings();
    void DeleteStoredScans();
    bool CanDeleteStoredScans() const;
    void CloseCrash();
    void OpenCrashFolder();
    void Confirm();
    void CancelConfirm();
    void RequestConfirm(const QString& title, const QString& message, std::function<void()> action,
                        const QString& actionText, bool destructive);
    // Recomputes the stored-scans summary from the open cache, or from the files on disk when there is none.
    QCoro::Task<void> RefreshStoredScansAsync();
    // Shows the crash overlay for the reports the UI thread survived and for the pending one of the last run.
    void StartCrashReports();
    void ShowCrash(const QString& reportPath, const QString& title, const QString& message);
    // The shown report's whole text, or its path when the file cannot be read (the view copies it).
    Q_INVOKABLE QString CrashReportText() const;
    // Opens a folder in the system's file manager; false when the system could not (replaceable for tests).
    std::function<bool(const QString& folder)> OpenFolder;
    // ---- Getting-started guide ----
    // Builds the five steps, reads the saved setting, follows the view models and evaluates the guide once.
    void StartGuide();
    // Asks for one RefreshGuide after input and normal work; calls before it runs add nothing.
    void QueueGuideRefresh();
    // Recomputes every step from the program's state, then GuideComplete and GuideProgress.
    void RefreshGuide();
    // The first Upload-tab row, in grid order, with a flag; none when every row is fine.
    BatchGroupRow* NextRowToFix() const;
    const std::vector<GuideStep*>& GuideSteps() const noexcept { return m_guideSteps; }
    QList<QObject*> GuideStepList() const;
    bool GuideRefreshQueued() const noexcept;
    void ToggleGuide();
    void CloseGuide();
    void CollapseGuide();
    void OpenGuide();

    // ---- Upload preview ----
    // Shows what one Upload-tab row would send: the selected row, else the first ready row, else the first row.
    void PreviewUpload();
    void ClosePreview();
    // A JSON text re-written with two blanks of indentation per level, one member or element per line, keeping
    // the members' order and the numbers' texts. Throws InvalidDataException for a text that is not JSON.
    static QString Indent(const QString& json);
    QCoro::Task<void> ScanNewFoldersAsync();
    void DismissNewFolders();
    QCoro::Task<void> ChooseSessionFilesAsync();
    void DismissSessionFiles();
    void NeverAskSessionFiles();
    // The light rows without an error, in table order.
    std::vector<std::shared_ptr<FrameRow>> SessionLights() const;
    // The NINA session-file search that ends every scan.
    QCoro::Task<void> FindSessionFilesAsync();
    // Loads the session files of `folders` and attaches their records to `rows`; the number of rows that got one.
    QCoro::Task<int> LoadSessionFilesAsync(QStringList folders, std::vector<std::shared_ptr<FrameRow>> rows);
    // The NINA index the upload records read (none until session files matched the frames).
    std::shared_ptr<const NinaSessionFiles> NinaFiles() const { return m_ninaFiles; }
    // Moves on whenever the frame table is emptied or a new scan begins; background results of an older table
    // are dropped.
    int TableEpoch() const { return m_tableEpoch; }
    // ---- Frame inclusion (MainViewModelInclusion.cpp) ----
    // The frames grid's selection (row objects of the table), handed over whenever it changes.
    Q_INVOKABLE void setFrameSelection(const QVariantList& rows);
    void SetFrameSelection(std::vector<std::shared_ptr<FrameRow>> rows);
    const std::vector<std::shared_ptr<FrameRow>>& SelectedFrames() const { return m_selectedFrames; }
    // Includes the selected left-out frames anyway (true) or leaves force-included ones out again (false).
    void SetForceInclude(bool include);
    void IncludeAnyway();
    void LeaveOut();
    bool CanIncludeAnyway() const;
    bool CanLeaveOut() const;
    // ---- The Upload tab's bulk card (MainViewModelBulk.cpp) ----
    // The rows selected in the Upload grid (BatchGroupRow objects), handed over at every change of the selection.
    void SetBatchSelection(const QVariantList& rows);
    Q_INVOKABLE void setBatchSelection(const QVariantList& rows);
    const std::vector<std::shared_ptr<BatchGroupRow>>& SelectedBatchRows() const { return m_selectedBatchRows; }
    // The rows a bulk pick goes to: the selected rows, or with none selected every row without one.
    std::vector<std::shared_ptr<BatchGroupRow>> LocationTargets() const;
    std::vector<std::shared_ptr<BatchGroupRow>> EquipmentTargets() const;
    // "1 row", "12 rows" (a plain integer).
    static QString RowCount(qint64 n);
    void ApplyLocation();
    void ApplyEquipment();
    // Asks for one recomputation of the Upload tab's bulk texts, coalesced with the requests before it runs: one
    // step posted behind all pending input and normal work.
    void QueueRefreshBulk();
    bool BulkRefreshQueued() const;
    // Drops selected rows that are no longer shown, announces the bulk texts and re-asks the apply commands.
    void RefreshBulk();
    bool CanApplyLocation() const;
    bool CanApplyEquipment() const;

signals:
    void statusTextChanged();
    void isErrorChanged();
    void isUploadSurfaceChanged();
    void uiScaleChanged();
    void welcomeVisibleChanged();
    void showWelcomeOnStartupChanged();
    void isSettingsVisibleChanged();
    void keepScansChanged();
    void storedScansSummaryChanged();
    void crashVisibleChanged();
    void crashTitleChanged();
    void crashMessageChanged();
    void crashReportPathChanged();
    void isConfirmVisibleChanged();
    void confirmTitleChanged();
    void confirmMessageChanged();
    void confirmActionTextChanged();
    void isConfirmDestructiveChanged();
    void folderPathChanged();
    void scanSubfoldersChanged();
    void measureStarsChanged();
    void showEveryFrameChanged();
    void isRunningChanged();
    void isCancellingChanged();
    void progressChanged();
    void frameSummaryChanged();
    void askForSessionFilesChanged();
    void sessionFilesTextChanged();
    void isAskingSessionFilesChanged();
    void guideVisibleChanged();
    void guideCollapsedChanged();
    void guideProgressChanged();
    void guideCompleteChanged();
    void isPreviewVisibleChanged();
    void previewTitleChanged();
    void previewSummaryChanged();
    void previewJsonChanged();
    void newFoldersTextChanged();
    void statusBrushChanged();
    void isFramesSurfaceChanged();
    void uiScaleTransformChanged();
    void canChangeKeepScansChanged();
    void hasRecentFoldersChanged();
    void bulkHintChanged();
    void applyLocationTextChanged();
    void applyEquipmentTextChanged();
    void hasSessionFilesTextChanged();
    void hasNewFoldersChanged();
    void hasFramesChanged();
    void rowsChanged();
    void sessionsChanged();

private:
    static QMatrix4x4 ScaleMatrix(double scale);
    void Construct();
    void OnUiScaleChanged();
    void OnKeepScansChanged();
    void OnScanSubfoldersChanged();
    void OnMeasureStarsChanged();
    // Replaces the frame table's shown rows with AllRows (a reset of the model and the Rows notice).
    void ReplaceRows();
    void StopWithMessage(const QString& text, bool isError);
    // An error that escaped the scan: the scan must not stay marked as running.
    void AbandonScan(std::exception_ptr error);
    QString FinalSummary(bool cancelled, int measuring, int newRows, int lightRows, int unreadable,
                         int knownCalibration, int products, int rowsKept) const;
    Command* Relay(Command*& slot, std::function<void()> body, std::function<bool()> canExecute = {});
    AsyncCommand* Async(AsyncCommand*& slot, std::function<QCoro::Task<void>()> body);
    void PruneRuns();
    struct NinaLoadOutcome {
        bool Stale = false;      // the table changed while the files were read: nothing was attached
        bool IndexEmpty = true;  // no image record in the folders
        int Matched = 0;
    };
    QCoro::Task<NinaLoadOutcome> LoadSessionFilesCoreAsync(QStringList folders,
                                                           std::vector<std::shared_ptr<FrameRow>> rows);
    void SetNinaFiles(std::shared_ptr<const NinaSessionFiles> files);
    // The Upload tab over the account: its lists, sign-in state and tags, uploads through its client.
    void MakeBatch();
    // Hands the Upload tab a fresh copy of the light rows (none once the table is empty) and regroups them.
    void RebuildBatch();
    QCoro::Task<void> DeleteStoredScansAsync();

public:
    // ---- Commands (each made on first read) ----
    AsyncCommand* ScanCommand();
    Command* CancelCommand();
    Command* ClearScanCommand();
    Command* ShowFramesCommand();
    Command* ShowUploadCommand();
    Command* IncludeAnywayCommand();
    Command* LeaveOutCommand();
    Command* ApplyLocationCommand();
    Command* ApplyEquipmentCommand();
    AsyncCommand* OpenSettingsCommand();
    Command* CloseSettingsCommand();
    Command* DeleteStoredScansCommand();
    Command* CloseCrashCommand();
    Command* OpenCrashFolderCommand();
    Command* ConfirmCommand();
    Command* CancelConfirmCommand();
    Command* DismissWelcomeCommand();
    Command* GetStartedCommand();
    Command* ToggleGuideCommand();
    Command* CloseGuideCommand();
    Command* CollapseGuideCommand();
    Command* PreviewUploadCommand();
    Command* ClosePreviewCommand();
    AsyncCommand* ScanNewFoldersCommand();
    Command* DismissNewFoldersCommand();
    AsyncCommand* ChooseSessionFilesCommand();
    Command* DismissSessionFilesCommand();
    Command* NeverAskSessionFilesCommand();

private:
    QString m_statusText = QStringLiteral("Choose a folder of FITS or XISF frames and press Scan.");
    bool m_isError = false;
    bool m_isUploadSurface = false;
    double m_uiScale = 1.0;
    bool m_welcomeVisible = true;
    bool m_showWelcomeOnStartup = true;
    bool m_isSettingsVisible = false;
    bool m_keepScans = true;
    QString m_storedScansSummary = QString();
    bool m_crashVisible = false;
    QString m_crashTitle = QString();
    QString m_crashMessage = QString();
    QString m_crashReportPath = QString();
    bool m_isConfirmVisible = false;
    QString m_confirmTitle = QString();
    QString m_confirmMessage = QString();
    QString m_confirmActionText = QStringLiteral("Create");
    bool m_isConfirmDestructive = false;
    QString m_folderPath = QString();
    bool m_scanSubfolders = true;
    bool m_measureStars = true;
    bool m_showEveryFrame = false;
    bool m_isRunning = false;
    bool m_isCancelling = false;
    double m_progress = 0.0;
    QString m_frameSummary = QString();
    bool m_askForSessionFiles = true;
    QString m_sessionFilesText = QString();
    bool m_isAskingSessionFiles = false;
    bool m_guideVisible = false;
    bool m_guideCollapsed = false;
    QString m_guideProgress = QString();
    bool m_guideComplete = false;
    bool m_isPreviewVisible = false;
    QString m_previewTitle = QString();
    QString m_previewSummary = QString();
    QString m_previewJson = QString();
    QString m_newFoldersText = QString();

    AsyncCommand* m_scanCommand = nullptr;
    Command* m_cancelCommand = nullptr;
    Command* m_clearScanCommand = nullptr;
    Command* m_showFramesCommand = nullptr;
    Command* m_showUploadCommand = nullptr;
    Command* m_includeAnywayCommand = nullptr;
    Command* m_leaveOutCommand = nullptr;
    Command* m_applyLocationCommand = nullptr;
    Command* m_applyEquipmentCommand = nullptr;
    AsyncCommand* m_openSettingsCommand = nullptr;
    Command* m_closeSettingsCommand = nullptr;
    Command* m_deleteStoredScansCommand = nullptr;
    Command* m_closeCrashCommand = nullptr;
    Command* m_openCrashFolderCommand = nullptr;
    Command* m_confirmCommand = nullptr;
    Command* m_cancelConfirmCommand = nullptr;
    Command* m_dismissWelcomeCommand = nullptr;
    Command* m_getStartedCommand = nullptr;
    Command* m_toggleGuideCommand = nullptr;
    Command* m_closeGuideCommand = nullptr;
    Command* m_collapseGuideCommand = nullptr;
    Command* m_previewUploadCommand = nullptr;
    Command* m_closePreviewCommand = nullptr;
    AsyncCommand* m_scanNewFoldersCommand = nullptr;
    Command* m_dismissNewFoldersCommand = nullptr;
    AsyncCommand* m_chooseSessionFilesCommand = nullptr;
    Command* m_dismissSessionFilesCommand = nullptr;
    Command* m_neverAskSessionFilesCommand = nullptr;
    AppSettings* m_settings = nullptr;
    std::shared_ptr<::vantorel::ScanCache> m_scanCache;
    ScanServices m_services;
    std::vector<double> m_uiScaleOptions{1.0, 1.25, 1.5, 1.75, 2.0};
    bool m_applyingAutoScale = false;
    // The Upload grid's selection as last handed over (less rows a rebuild took away) and the bulk refresh.
    std::vector<std::shared_ptr<BatchGroupRow>> m_selectedBatchRows;
    bool m_refreshingBulk = false;
    BackgroundPost* m_bulkRefresh = nullptr;

    // The tables and the scan's working state.
    FrameRowListModel* m_rowsModel = nullptr;
    PublishViewModel* m_publish = nullptr;
    BatchViewModel* m_batch = nullptr;
    SessionRowListModel* m_sessionsModel = nullptr;
    RecentFolderListModel* m_recentFolders = nullptr;
    FolderPickerViewModel* m_folderPicker = nullptr;
    std::vector<std::shared_ptr<FrameRow>> m_allRows;
    std::set<std::string> m_calibrationPaths;
    std::unordered_map<std::string, std::shared_ptr<FrameRow>> m_rowsByPath;
    std::shared_ptr<PendingResultQueue> m_pendingResults = std::make_shared<PendingResultQueue>();
    int m_scanGeneration = 0;
    std::shared_ptr<std::stop_source> m_scanCancellation;
    class CancelSignal;
    std::shared_ptr<CancelSignal> m_cancelSignal;
    QPointer<QTimer> m_drainTimer;
    std::shared_ptr<ScanRun> m_run;
    std::vector<std::shared_ptr<ScanRun>> m_runs; // runs whose workers may still be busy
    int m_framesTotal = 0;
    int m_calibrationSkipped = 0;
    std::int64_t m_scanStartedMs = 0;
    std::function<void()> m_pendingConfirmAction;
    std::vector<std::shared_ptr<FrameRow>> m_selectedFrames;
    std::shared_ptr<const NinaSessionFiles> m_ninaFiles;
    int m_tableEpoch = 0;
    int m_scansStarted = 0;
    QStringList m_newFolders;
    std::optional<RecentFolder> m_newFoldersSource;
    std::shared_ptr<void> m_crashSubscription; // ends the crash-report subscription with the view model
    std::vector<GuideStep*> m_guideSteps;
    BackgroundPost* m_guideRefresh = nullptr;
};

template <class T>
QCoro::Task<void> MainViewModel::FirstFinished(QFuture<T> work, QFuture<void> cancelled) {
    if (work.isFinished() || cancelled.isFinished())
        co_return;
    // Two watchers on this thread finish the wake, the first one only; each lets go of its future as it goes at
    // the end of the wait, so nothing stays on either future.
    QPromise<void> wake;
    wake.start();
    bool woken = false;
    const auto finish = [&wake, &woken] {
        if (woken)
            return;
        woken = true;
        wake.finish();
    };
    QFutureWatcher<T> workWatcher;
    QFutureWatcher<void> cancelWatcher;
    QObject::connect(&workWatcher, &QFutureWatcherBase::finished, &workWatcher, finish);
    QObject::connect(&cancelWatcher, &QFutureWatcherBase::finished, &cancelWatcher, finish);
    workWatcher.setFuture(work);
    cancelWatcher.setFuture(cancelled);
    co_await wake.future();
}

} // namespace vantorel
