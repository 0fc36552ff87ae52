#pragma once

#include "service/NinaUploadRequest.h"
#include "sessions/NinaSessionFiles.h"
#include "sessions/PlaceLookup.h"
#include "sessions/ServiceRecords.h"
#include "viewmodels/BatchGroupListModel.h"
#include "viewmodels/BatchGroupRow.h"
#include "viewmodels/Command.h"
#include "viewmodels/ObservableObject.h"
#include "viewmodels/ProjectChoiceModel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel {

class AppSettings;
class FrameRow;
class VantorelClient;

// A service answer as the Upload tab sees it: the value (none when the service sent none) and an error text
// (none on success).
template <class T> using BatchAnswer = std::pair<std::optional<T>, std::optional<QString>>;

// What the Upload tab needs of the signed-in account and of the clock. The main view model fills it from the
// account view model; tests fill it with a client of the local stand-in and a fast clock.
struct BatchServices {
    std::function<bool()> IsSignedIn;
    std::function<QList<Location>()> Locations;
    std::function<QList<Equipment>()> Equipments;
    std::function<QList<Project>()> Projects;
    std::function<QString()> Labels;   // the upload tags text
    std::function<QString()> ApiToken; // empty when signed out
    std::function<QString()> Username; // empty when unknown
    std::function<QString()> BaseUrl;  // the server address in use
    std::function<QCoro::Task<BatchAnswer<BulkUploadResponse>>(std::vector<NinaUploadRequest> lines,
                                                               std::int64_t locationId, std::int64_t equipmentId)>
        UploadBulkAsync;
    std::function<QCoro::Task<BatchAnswer<StagingProgressResponse>>(QString batchId)> GetStagingProgressAsync;
    // Creating missing records on the service, and the place-name search of the new-location dialog.
    std::function<QCoro::Task<BatchAnswer<Location>>(CreateLocationRequest request)> CreateLocationAsync;
    std::function<QCoro::Task<BatchAnswer<Equipment>>(CreateEquipmentRequest request)> CreateEquipmentAsync;
    std::function<QCoro::Task<PlaceLookupResult>(QString query)> FindPlaceAsync;
    // Append a record just created on the service to the account's list (left to the caller, like Locations).
    std::function<void(const Location&)> AddLocation;
    std::function<void(const Equipment&)> AddEquipment;
    // The filing polls' wait and clock (a monotonic clock in production).
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> SleepAsync;
    std::function<std::chrono::steady_clock::time_point()> Now;

    // The service half: uploads, filing progress and record creation through the client, the upload account from
    // its sign-in state, the place search, waits on a timer and the monotonic clock. The account's lists (and
    // appending to them), IsSignedIn and Labels are left to the caller. The client must outlive the services.
    static BatchServices ForClient(VantorelClient& client);
};

// The Upload tab: the scanned light frames grouped into upload sessions, matched to the account's locations,
// equipment and projects, with the user's corrections remembered in the settings; the upload of the ready rows
// one after another, and the filing polls that follow each accepted upload.
//
// Everything runs on the UI thread. An upload run and its polls hold the rows and frames they were given (shared
// pointers), so they go on writing to them after a rebuild, a cleared scan or a new scan.
class BatchViewModel : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The upload view model belongs to the main view model")
    Q_PROPERTY(vantorel::BatchGroupListModel* groups READ Groups CONSTANT)
    Q_PROPERTY(vantorel::ProjectChoiceModel* projectChoices READ ProjectChoices CONSTANT)
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged)
    Q_PROPERTY(QString summary READ Summary NOTIFY summaryChanged)
    Q_PROPERTY(QString uploadStatus READ UploadStatus WRITE SetUploadStatus NOTIFY uploadStatusChanged)
    Q_PROPERTY(bool isUploading READ IsUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(int readyCount READ ReadyCount NOTIFY readyCountChanged)
    Q_PROPERTY(int projectsToConfirm READ ProjectsToConfirm NOTIFY projectsToConfirmChanged)
    Q_PROPERTY(bool hasProjectsToConfirm READ HasProjectsToConfirm NOTIFY hasProjectsToConfirmChanged)
    Q_PROPERTY(QString confirmProjectsText READ ConfirmProjectsText NOTIFY confirmProjectsTextChanged)
    Q_PROPERTY(QString uploadButtonText READ UploadButtonText NOTIFY uploadButtonTextChanged)
    Q_PROPERTY(vantorel::Command* confirmAllProjectsCommand READ ConfirmAllProjectsCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* rescanCommand READ RescanCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* uploadReadyCommand READ UploadReadyCommand CONSTANT)
    Q_PROPERTY(int selectedGroupCount READ SelectedGroupCount NOTIFY selectedGroupCountChanged)
    Q_PROPERTY(bool hasSelection READ HasSelection NOTIFY selectedGroupCountChanged)
    Q_PROPERTY(int bulkLocationIndex READ BulkLocationIndex NOTIFY bulkLocationChanged)
    Q_PROPERTY(QString bulkLocationText READ BulkLocationText NOTIFY bulkLocationChanged)
    Q_PROPERTY(int bulkEquipmentIndex READ BulkEquipmentIndex NOTIFY bulkEquipmentChanged)
    Q_PROPERTY(QString bulkEquipmentText READ BulkEquipmentText NOTIFY bulkEquipmentChanged)
    Q_PROPERTY(vantorel::Command* mergeSelectedCommand READ MergeSelectedCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* applyBulkLocationCommand READ ApplyBulkLocationCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* applyBulkEquipmentCommand READ ApplyBulkEquipmentCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* tickSelectedCommand READ TickSelectedCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* untickSelectedCommand READ UntickSelectedCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* includeAllCommand READ IncludeAllCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* includeNoneCommand READ IncludeNoneCommand CONSTANT)
    // Creating missing records and the new-location dialog.
    Q_PROPERTY(vantorel::Command* createRecordsCommand READ CreateRecordsCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* newLocationForSelectionCommand READ NewLocationForSelectionCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* findNewLocationCommand READ FindNewLocationCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* createNewLocationCommand READ CreateNewLocationCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* cancelNewLocationCommand READ CancelNewLocationCommand CONSTANT)
    Q_PROPERTY(bool isNewLocationVisible READ IsNewLocationVisible NOTIFY isNewLocationVisibleChanged)
    Q_PROPERTY(QString newLocationName READ NewLocationName WRITE SetNewLocationName NOTIFY newLocationNameChanged)
    Q_PROPERTY(QString newLocationLatitude READ NewLocationLatitude WRITE SetNewLocationLatitude NOTIFY
                   newLocationLatitudeChanged)
    Q_PROPERTY(QString newLocationLongitude READ NewLocationLongitude WRITE SetNewLocationLongitude NOTIFY
                   newLocationLongitudeChanged)
    Q_PROPERTY(QString newLocationElevation READ NewLocationElevation WRITE SetNewLocationElevation NOTIFY
                   newLocationElevationChanged)
    Q_PROPERTY(QString newLocationFor READ NewLocationFor NOTIFY newLocationForChanged)
    Q_PROPERTY(QString newLocationFound READ NewLocationFound NOTIFY newLocationFoundChanged)
    Q_PROPERTY(QString newLocationError READ NewLocationError NOTIFY newLocationErrorChanged)
    Q_PROPERTY(bool canAlsoCreateEquipment READ CanAlsoCreateEquipment NOTIFY canAlsoCreateEquipmentChanged)
    Q_PROPERTY(bool newLocationAlsoEquipment READ NewLocationAlsoEquipment WRITE SetNewLocationAlsoEquipment NOTIFY
                   newLocationAlsoEquipmentChanged)
    Q_PROPERTY(QString newLocationEquipmentText READ NewLocationEquipmentText NOTIFY newLocationEquipmentTextChanged)
    Q_PROPERTY(bool isCreatingLocation READ IsCreatingLocation NOTIFY isCreatingLocationChanged)

public:
    static inline const QString StartStatus =
        QStringLiteral("Scan a folder, then match its sessions to your Vantorel locations and equipment here.");
    // How far a session's site may lie from a location that matches it.
    static constexpr double MatchRadiusKm = 50.0;
    // The filing polls: one request every 3 s, for at most 30 minutes after the upload.
    static constexpr std::chrono::milliseconds PollInterval{3000};
    static constexpr std::chrono::minutes PollLimit{30};

    // How a filing poll ended.
    enum class Filing { Filed, Failed, Unknown };

    BatchViewModel(BatchServices services, AppSettings& settings, QObject* parent = nullptr);
    ~BatchViewModel() override;

    // The scan's light frames (a fresh copy each time; none after the scan is cleared).
    const std::vector<std::shared_ptr<FrameRow>>& Frames() const noexcept { return m_frames; }
    void SetFrames(std::vector<std::shared_ptr<FrameRow>> frames);
    // The NINA session-file index that the upload lines take data from, or none.
    void SetNinaFiles(std::shared_ptr<const NinaSessionFiles> files) { m_ninaFiles = std::move(files); }
    const std::shared_ptr<const NinaSessionFiles>& NinaFiles() const noexcept { return m_ninaFiles; }

    // Asks the user before records are created on the service: a title, a message and the action to run on
    // "Create". Unset, nothing is asked and nothing is created.
    std::function<void(const QString& title, const QString& message, std::function<void()> action)> ConfirmCreate;

    BatchGroupListModel* Groups() const noexcept { return m_groups; }
    ProjectChoiceModel* ProjectChoices() const noexcept { return m_projectChoices; }
    const QMap<QString, QString>& Merges() const noexcept { return m_merges; }
    bool SpreadSuppressed() const noexcept { return m_spreadSuppressed; }

    QString Status() const { return m_status; }
    QString Summary() const { return m_summary; }
    QString UploadStatus() const { return m_uploadStatus; }
    void SetUploadStatus(const QString& value);
    bool IsUploading() const noexcept { return m_isUploading; }

    int ReadyCount() const;
    int ProjectsToConfirm() const;
    bool HasProjectsToConfirm() const { return ProjectsToConfirm() > 0; }
    QString ConfirmProjectsText() const;
    QString UploadButtonText() const;

    Command* ConfirmAllProjectsCommand();
    Command* RescanCommand();
    Command* UploadReadyCommand();
    bool CanUpload() const { return !m_isUploading && ReadyCount() > 0; }

    void Rebuild();
    void Rescan() { Rebuild(); }
    void Rematch();
    void RematchRows();
    void RefreshProjectChoices();
    void MatchProject(BatchGroupRow& row);
    void ApplyRememberedGear(const QList<BatchGroupPtr>& sessions);
    void SpreadEquipment(BatchGroupRow* row);
    void RememberTarget(const QString& from, const QString& to);
    void ConfirmAllProjects();
    void RefreshCounts();
    // The account's lists were reloaded or emptied.
    void OnListsChanged();

    // ---- Merging (BatchViewModelMerge.cpp) ----
    // A merged session's key begins with this; an ordinary session's key never does.
    static inline const QString MergeKeyPrefix = QStringLiteral("merge:");
    // "merge:" and a new random 128-bit identifier as 32 lower-case hexadecimal digits.
    static QString NewMergeKey();
    // One session made of `members` (not empty), in their order, under `key`.
    static BatchGroupPtr Combine(const QList<BatchGroupPtr>& members, const QString& key);
    // The sessions with every remembered merge applied: members of a merge become one combined session, placed
    // where its first member was.
    QList<BatchGroupPtr> ApplyMerges(const QList<BatchGroupPtr>& sessions) const;
    // Replaces the selected rows (two or more) by one merged row and remembers the merge for later rebuilds.
    void MergeSelected();
    Command* MergeSelectedCommand();

    // ---- Selection, bulk picks and ticks (BatchViewModelBulk.cpp) ----
    const std::vector<BatchGroupRowPtr>& SelectedRows() const noexcept { return m_selectedRows; }
    // The rows selected in the grid, in the given order.
    void SetSelection(std::vector<BatchGroupRowPtr> rows);
    int SelectedGroupCount() const noexcept { return m_selectedGroupCount; }
    bool HasSelection() const noexcept { return m_selectedGroupCount > 0; }
    bool CanMerge() const noexcept { return m_selectedGroupCount >= 2; }
    bool CanApplyBulkLocation() const noexcept { return HasSelection() && m_bulkLocation.has_value(); }
    bool CanApplyBulkEquipment() const noexcept { return HasSelection() && m_bulkEquipment.has_value(); }

    // The location and equipment picked in the bulk card. They stay picked across rebuilds and list reloads.
    const std::optional<Location>& BulkLocation() const noexcept { return m_bulkLocation; }
    void SetBulkLocation(const std::optional<Location>& value);
    const std::optional<Equipment>& BulkEquipment() const noexcept { return m_bulkEquipment; }
    void SetBulkEquipment(const std::optional<Equipment>& value);
    // The bulk pickers: the pick's index in the account's list (-1 when none or no longer listed), its text, and
    // the write-back by index (an index outside the list is ignored).
    int BulkLocationIndex() const;
    QString BulkLocationText() const;
    int BulkEquipmentIndex() const;
    QString BulkEquipmentText() const;
    Q_INVOKABLE void pickBulkLocation(int index);
    Q_INVOKABLE void pickBulkEquipment(int index);

    void ApplyBulkLocation();
    void ApplyBulkEquipment();
    void TickSelected();
    void UntickSelected();
    void IncludeAll();
    void IncludeNone();
    Command* ApplyBulkLocationCommand();
    Command* ApplyBulkEquipmentCommand();
    Command* TickSelectedCommand();
    Command* UntickSelectedCommand();
    Command* IncludeAllCommand();
    Command* IncludeNoneCommand();

    // The upload run and its parts.
    QCoro::Task<void> UploadReadyAsync();
    // Uploads one row; yields the row's filing poll (already running) when one was started.
    QCoro::Task<std::optional<QCoro::Task<Filing>>> UploadGroupAsync(BatchGroupRowPtr row, QStringList labels);
    // `ledgerNote` (why the upload was not written to the ledger, or empty) stays on the row's final status.
    QCoro::Task<Filing> PollStagingAsync(BatchGroupRowPtr row, QString batchId, int total,
                                         std::vector<std::shared_ptr<FrameRow>> frames, QString server,
                                         QString account, QString ledgerNote = QString());
    bool MarkUploaded();
    void NoteUploaded(BatchGroupRow& row);
    // (ok, server, account): ok while a token and a user name are known.
    std::tuple<bool, QString, QString> UploadAccount() const;

    // ---- Creating missing locations and equipment (asked through ConfirmCreate) ----
    // Runs with a row (a BatchGroupRow of the grid) as its parameter.
    Command* CreateRecordsCommand();
    // Opens the new-location dialog for a row without a location, or asks to create its missing equipment.
    void CreateRecords(const BatchGroupRowPtr& row);
    // Creates what the row lacks on the service, chooses the new records on it and matches every row again.
    QCoro::Task<void> CreateRecordsAsync(BatchGroupRowPtr row);
    // The grid's rows see the account's current lists in their pickers.
    void RefreshRowLists();

    // ---- The new-location dialog ----
    bool IsNewLocationVisible() const noexcept { return m_isNewLocationVisible; }
    QString NewLocationName() const { return m_newLocationName; }
    void SetNewLocationName(const QString& value);
    QString NewLocationLatitude() const { return m_newLocationLatitude; }
    void SetNewLocationLatitude(const QString& value);
    QString NewLocationLongitude() const { return m_newLocationLongitude; }
    void SetNewLocationLongitude(const QString& value);
    QString NewLocationElevation() const { return m_newLocationElevation; }
    void SetNewLocationElevation(const QString& value);
    QString NewLocationFor() const { return m_newLocationFor; }
    QString NewLocationFound() const { return m_newLocationFound; }
    QString NewLocationError() const { return m_newLocationError; }
    bool CanAlsoCreateEquipment() const noexcept { return m_canAlsoCreateEquipment; }
    bool NewLocationAlsoEquipment() const noexcept { return m_newLocationAlsoEquipment; }
    void SetNewLocationAlsoEquipment(bool value);
    QString NewLocationEquipmentText() const { return m_newLocationEquipmentText; }
    bool IsCreatingLocation() const noexcept { return m_busyWithLocation > 0; }
    // A look-up or a creation started (+1) or ended (-1); IsCreatingLocation holds while any runs.
    void AddLocationWork(int delta);
    // The rows the dialog was last opened for.
    const std::vector<BatchGroupRowPtr>& NewLocationRows() const noexcept { return m_newLocationRows; }
    const std::optional<QString>& PendingPlaceholderName() const noexcept { return m_pendingPlaceholderName; }

    // Opens the dialog for the rows selected in the grid.
    Command* NewLocationForSelectionCommand();
    Command* FindNewLocationCommand();
    Command* CreateNewLocationCommand();
    Command* CancelNewLocationCommand();
    // Prefills the dialog from the rows' sessions and shows it.
    void OpenNewLocation(const std::vector<BatchGroupRowPtr>& rows);
    void CancelNewLocation();
    // Decimal degrees, or degrees, minutes and seconds with a sign or a hemisphere letter; none when the text is
    // not an angle of at most `limit` degrees. Only finite values are accepted.
    static std::optional<double> ParseAngle(const QString& text, double limit);
    // Looks the name field up as a place; true when a place was found and its coordinates were filled in.
    QCoro::Task<bool> LookUpAsync();
    QCoro::Task<void> FindNewLocationAsync();
    QCoro::Task<void> CreateNewLocationAsync();

signals:
    void statusChanged();
    void summaryChanged();
    void uploadStatusChanged();
    void isUploadingChanged();
    void readyCountChanged();
    void projectsToConfirmChanged();
    void hasProjectsToConfirmChanged();
    void confirmProjectsTextChanged();
    void uploadButtonTextChanged();
    void selectedGroupCountChanged();
    void bulkLocationChanged();
    void bulkEquipmentChanged();
    void isNewLocationVisibleChanged();
    void newLocationNameChanged();
    void newLocationLatitudeChanged();
    void newLocationLongitudeChanged();
    void newLocationElevationChanged();
    void newLocationForChanged();
    void newLocationFoundChanged();
    void newLocationErrorChanged();
    void canAlsoCreateEquipmentChanged();
    void newLocationAlsoEquipmentChanged();
    void newLocationEquipmentTextChanged();
    void isCreatingLocationChanged();

private:
    // Keeps SpreadEquipment quiet for its lifetime; restores the previous state however the scope ends.
    class SuppressSpread {
    public:
        explicit SuppressSpread(BatchViewModel& owner) : m_owner(owner), m_before(owner.m_spreadSuppressed) {
            m_owner.m_spreadSuppressed = true;
        }
        ~SuppressSpread() { m_owner.m_spreadSuppressed = m_before; }
        SuppressSpread(const SuppressSpread&) = delete;
        SuppressSpread& operator=(const SuppressSpread&) = delete;

    private:
        BatchViewModel& m_owner;
        bool m_before;
    };

    void SetStatus(const QString& value);
    // Points a new row's hooks and project list at this view model.
    void WireRow(BatchGroupRow& row);
    // The account's lists as matching sees them (empty while signed out).
    QList<Location> AccountLocations() const;
    QList<Equipment> AccountEquipments() const;
    void SetSelectedGroupCount(int value);
    void SetRowsIncluded(const std::vector<BatchGroupRowPtr>& rows, bool included);
    void SetSummary(const QString& value);
    void SetIsUploading(bool value);
    QList<FrameRow*> RawFrames() const;
    QString RebuildStatus(int rows) const;
    std::shared_ptr<FrameRow> SharedFrame(const FrameRow* frame) const;
    BatchGroupRowPtr SharedRow(const QObject* row) const;
    void SetIsNewLocationVisible(bool value);
    void SetNewLocationFor(const QString& value);
    void SetNewLocationFound(const QString& value);
    void SetNewLocationError(const QString& value);
    void SetCanAlsoCreateEquipment(bool value);
    void SetNewLocationEquipmentText(const QString& value);

    BatchServices m_services;
    AppSettings& m_settings;
    std::vector<std::shared_ptr<FrameRow>> m_frames;
    std::shared_ptr<const NinaSessionFiles> m_ninaFiles;
    BatchGroupListModel* m_groups = nullptr;
    ProjectChoiceModel* m_projectChoices = nullptr;
    QMap<QString, QString> m_merges;
    bool m_spreadSuppressed = false;
    QString m_status = StartStatus;
    QString m_summary;
    QString m_uploadStatus;
    bool m_isUploading = false;
    std::optional<std::pair<QString, QString>> m_ledgerPair;
    Command* m_confirmAllProjectsCommand = nullptr;
    Command* m_rescanCommand = nullptr;
    Command* m_uploadReadyCommand = nullptr;
    std::vector<BatchGroupRowPtr> m_selectedRows;
    int m_selectedGroupCount = 0;
    std::optional<Location> m_bulkLocation;
    std::optional<Equipment> m_bulkEquipment;
    Command* m_mergeSelectedCommand = nullptr;
    Command* m_applyBulkLocationCommand = nullptr;
    Command* m_applyBulkEquipmentCommand = nullptr;
    Command* m_tickSelectedCommand = nullptr;
    Command* m_untickSelectedCommand = nullptr;
    Command* m_includeAllCommand = nullptr;
    Command* m_includeNoneCommand = nullptr;

    Command* m_createRecordsCommand = nullptr;
    Command* m_newLocationForSelectionCommand = nullptr;
    Command* m_findNewLocationCommand = nullptr;
    Command* m_createNewLocationCommand = nullptr;
    Command* m_cancelNewLocationCommand = nullptr;
    bool m_isNewLocationVisible = false;
    QString m_newLocationName;
    QString m_newLocationLatitude;
    QString m_newLocationLongitude;
    QString m_newLocationElevation;
    QString m_newLocationFor;
    QString m_newLocationFound;
    QString m_newLocationError;
    bool m_canAlsoCreateEquipment = false;
    bool m_newLocationAlsoEquipment = false;
    QString m_newLocationEquipmentText;
    int m_busyWithLocation = 0;
    std::vector<BatchGroupRowPtr> m_newLocationRows;
    std::optional<QString> m_pendingPlaceholderName;
    // Counts the dialog's openings, so that work started for one opening never writes into a later one.
    quint64 m_newLocationOpening = 0;
};

} // namespace vantorel
