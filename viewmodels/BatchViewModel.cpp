/*
 * Turns the loaded frames into per-session groups, matches each group to a location, equipment and
 * project of the signed-in account, and uploads the groups that are ready. Rebuild makes the rows
 * from the frames; Rematch repeats the matching on existing rows when the account's lists change.
 * An upload runs from UploadReadyAsync through UploadGroupAsync for one group after another, then
 * PollStagingAsync follows the service's filing of each batch. The sync note on the frames and the
 * shared upload ledger record what was already sent, and both are corrected when filing fails.
 * Account data comes in through the BatchServices callbacks, so the view model never calls the
 * client directly.
 */
#include "viewmodels/BatchViewModel.h"

#include "common/CultureFormat.h"
#include "common/DateTime.h"
#include "service/UploadLedger.h"
#include "service/UploadPayloadBuilder.h"
#include "service/VantorelAuth.h"
#include "service/VantorelClient.h"
#include "sessions/BatchGroupBuilder.h"
#include "sessions/BatchGroupMatcher.h"
#include "sessions/FrameRow.h"
#include "sessions/ProjectMatcher.h"
#include "state/AppSettings.h"
#include "common/QtText.h"
#include "viewmodels/UiFailures.h"

#include <QDate>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>

namespace vantorel {
namespace {

// MarkUploaded compares notes with this exact text to tell its own mark from other notes, so code
// that marks or unmarks a frame must use these two constants.
const QString Synced = QStringLiteral("synced");
const QString Light = QStringLiteral("light");

// Only 1 is singular, so zero also gets the "s": "0 groups", "1 group", "2 groups".
QString Plural(qint64 n) {
    return n == 1 ? QString() : QStringLiteral("s");
}

// Formats with the default locale's digit grouping, for example 1234 as "1,234" in US English;
// QString::number, used in the summary, adds no separators.
QString Culture(qint64 n) {
    return QLocale().toString(n);
}

// A command whose body is a coroutine, with a rule for when it may run; like every asynchronous command it is
// also unavailable while its previous run has not finished.
class GuardedAsyncCommand final : public Command {
public:
    // The body is started anew for each run. The rule is asked on each CanExecute call, so whoever
    // changes what it depends on must raise the change signal.
    GuardedAsyncCommand(std::function<QCoro::Task<void>()> body, std::function<bool()> rule, QObject* parent)
        : Command(parent), m_body(std::move(body)), m_rule(std::move(rule)) {}

    bool CanExecute() const override {
        if (m_running)
            return false;
        // Starts as false so that a rule that does not run to its end under the guard leaves the
        // command unavailable.
        bool result = false;
        UiFailures::Guard([&] { result = m_rule(); });
        return result;
    }
    // Asks CanExecute again, so a call made while a run is in progress, or while the rule says no,
    // does nothing.
    void execute() override {
        if (CanExecute())
            UiFailures::StartUiTask(Run());
    }
    // Skips both the running check and the rule, which is how m_running can rise above one.
    void executeUnchecked() override { UiFailures::StartUiTask(Run()); }

private:
    // Counts the run before its first suspension, so a second click already finds the command
    // busy. The signal is raised only when the count goes from 0 to 1 and back from 1 to 0;
    // overlapping runs in between change nothing for the button.
    QCoro::Task<void> Run() {
        if (++m_running == 1)
            RaiseCanExecuteChanged();
        // A destructor lowers the count, so it is also lowered when the body ends with an
        // exception; otherwise the command would stay unavailable for good.
        struct Reset {
            GuardedAsyncCommand* Command;
            ~Reset() {
                if (--Command->m_running == 0)
                    Command->RaiseCanExecuteChanged();
            }
        } reset{this};
        co_await m_body();
    }

    std::function<QCoro::Task<void>()> m_body;
    std::function<bool()> m_rule;
    int m_running = 0; // runs in progress; more than one only when started unchecked
};

// The pointers stay valid only while the caller keeps the shared frames alive; the result owns
// nothing.
QList<FrameRow*> RawOf(const std::vector<std::shared_ptr<FrameRow>>& frames) {
    QList<FrameRow*> rows;
    rows.reserve(static_cast<qsizetype>(frames.size()));
    for (const auto& frame : frames)
        rows.append(frame.get());
    return rows;
}

// Gives an empty text when there was no failure, so callers can append the result to a status
// without testing it first.
QString LedgerNotSaved(const std::optional<QString>& failure) {
    return failure ? QStringLiteral(" (upload ledger not saved: ") + *failure + QStringLiteral(")") : QString();
}

// Turns a service result into a pair of value and error text. A non-empty error wins and the value
// is dropped. Both halves can be empty, when the service reported no error but sent no value, and
// callers have to handle that case too.
template <class T> BatchAnswer<T> AnswerOf(ServiceResult<std::optional<T>> result) {
    if (!result.Error.isEmpty())
        return {std::nullopt, result.Error};
    return {std::move(result.Value), std::nullopt};
}

// Coroutines of their own rather than capturing lambdas: a lambda coroutine reads its captures through the
// closure, which may be gone before the coroutine ends.
QCoro::Task<BatchAnswer<BulkUploadResponse>> UploadThrough(VantorelClient* client, std::vector<NinaUploadRequest> lines,
                                                          std::int64_t location, std::int64_t equipment) {
    co_return AnswerOf(co_await client->UploadBulkAsync(std::move(lines), location, equipment));
}

QCoro::Task<BatchAnswer<StagingProgressResponse>> ProgressThrough(VantorelClient* client, QString batchId) {
    co_return AnswerOf(co_await client->GetStagingProgressAsync(std::move(batchId)));
}

QCoro::Task<BatchAnswer<Location>> CreateLocationThrough(VantorelClient* client, CreateLocationRequest request) {
    QCoro::Task<ServiceResult<std::optional<Location>>> creating = client->CreateLocationAsync(std::move(request));
    ServiceResult<std::optional<Location>> result = co_await std::move(creating);
    co_return AnswerOf(std::move(result));
}

QCoro::Task<BatchAnswer<Equipment>> CreateEquipmentThrough(VantorelClient* client, CreateEquipmentRequest request) {
    QCoro::Task<ServiceResult<std::optional<Equipment>>> creating = client->CreateEquipmentAsync(std::move(request));
    ServiceResult<std::optional<Equipment>> result = co_await std::move(creating);
    co_return AnswerOf(std::move(result));
}

// The timer lives in the coroutine's own frame, so it exists until the wait is over. Starting it
// before the await loses nothing, because its timeout is delivered by the event loop.
QCoro::Task<void> SleepOnTimer(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

// The callbacks keep a plain pointer to the client, so the client must outlive the returned
// services and every copy of them. The sign-in test, the account lists and the labels are not
// filled in here; the caller supplies those.
BatchServices BatchServices::ForClient(VantorelClient& client) {
    BatchServices services;
    VantorelClient* c = &client;
    // Read from the client on each call, so a later sign-in or sign-out shows without building the
    // services again. A missing token or name becomes an empty string, which UploadAccount takes
    // as no account.
    services.ApiToken = [c] { return c->Auth().ApiToken().value_or(QString()); };
    services.Username = [c] { return c->Auth().Username().value_or(QString()); };
    services.BaseUrl = [c] { return c->Auth().BaseUrl; };
    services.UploadBulkAsync = [c](std::vector<NinaUploadRequest> lines, std::int64_t location,
                                   std::int64_t equipment) {
        return UploadThrough(c, std::move(lines), location, equipment);
    };
    services.GetStagingProgressAsync = [c](QString batchId) { return ProgressThrough(c, std::move(batchId)); };
    services.CreateLocationAsync = [c](CreateLocationRequest request) {
        return CreateLocationThrough(c, std::move(request));
    };
    services.CreateEquipmentAsync = [c](CreateEquipmentRequest request) {
        return CreateEquipmentThrough(c, std::move(request));
    };
    services.FindPlaceAsync = [](QString query) { return PlaceLookup::FindAsync(std::move(query)); };
    services.SleepAsync = &SleepOnTimer;
    services.Now = [] { return std::chrono::steady_clock::now(); };
    return services;
}

BatchViewModel::BatchViewModel(BatchServices services, AppSettings& settings, QObject* parent)
    : ObservableObject(parent), m_services(std::move(services)), m_settings(settings) {
    m_groups = new BatchGroupListModel(this);
    m_projectChoices = new ProjectChoiceModel(this);
}

BatchViewModel::~BatchViewModel() = default;

// Replaces the held frames but not the groups. Existing rows keep their own shared frames until
// Rebuild is run.
void BatchViewModel::SetFrames(std::vector<std::shared_ptr<FrameRow>> frames) {
    m_frames = std::move(frames);
}

QList<FrameRow*> BatchViewModel::RawFrames() const {
    QList<FrameRow*> rows;
    rows.reserve(static_cast<qsizetype>(m_frames.size()));
    for (const auto& frame : m_frames)
        rows.append(frame.get());
    return rows;
}

// The group builder works on plain pointers; this finds the shared owner again by a linear search.
// Returns null for a frame that is no longer held here.
std::shared_ptr<FrameRow> BatchViewModel::SharedFrame(const FrameRow* frame) const {
    for (const auto& held : m_frames)
        if (held.get() == frame)
            return held;
    return nullptr;
}

void BatchViewModel::SetStatus(const QString& value) {
    SetProperty(m_status, value, &BatchViewModel::statusChanged, "Status");
}

void BatchViewModel::SetSummary(const QString& value) {
    SetProperty(m_summary, value, &BatchViewModel::summaryChanged, "Summary");
}

void BatchViewModel::SetUploadStatus(const QString& value) {
    SetProperty(m_uploadStatus, value, &BatchViewModel::uploadStatusChanged, "UploadStatus");
}

// The upload command is told to check its rule again only when the value really changes.
void BatchViewModel::SetIsUploading(bool value) {
    if (SetProperty(m_isUploading, value, &BatchViewModel::isUploadingChanged, "IsUploading"))
        UploadReadyCommand()->RaiseCanExecuteChanged();
}

int BatchViewModel::ReadyCount() const {
    int count = 0;
    for (const auto& row : m_groups->Rows())
        count += row->IsIncluded() && row->IsReady() ? 1 : 0;
    return count;
}

int BatchViewModel::ProjectsToConfirm() const {
    int count = 0;
    for (const auto& row : m_groups->Rows())
        count += row->IsIncluded() && row->ProjectNeedsConfirm() ? 1 : 0;
    return count;
}

QString BatchViewModel::ConfirmProjectsText() const {
    const int n = ProjectsToConfirm();
    if (n == 1)
        return QStringLiteral("✓ Confirm 1 project match");
    return QStringLiteral("✓ Confirm ") + Culture(n) + QStringLiteral(" project matches");
}

// Chooses the text by what stands in the way of an upload. A missing location or equipment, or
// mixed gear, is named before an unconfirmed project, because the first ticked row that lacks a
// choice is enough to set lacksChoice. Groups without a flag are passed over.
QString BatchViewModel::UploadButtonText() const {
    const int ready = ReadyCount();
    bool anyTicked = false;
    bool lacksChoice = false;
    for (const auto& row : m_groups->Rows()) {
        if (!row->IsIncluded())
            continue;
        anyTicked = true;
        if (row->Flag().isEmpty())
            continue;
        if (!row->SelectedLocation() || !row->SelectedEquipment() || row->Group()->MixedGear)
            lacksChoice = true;
    }
    // One ready group is enough to show the count, even if others still lack something: 2 ready
    // and 3 incomplete give "Upload 2 groups". With nothing ticked the text is "Upload 0 groups".
    if (ready > 0 || !anyTicked)
        return QStringLiteral("Upload ") + Culture(ready) + QStringLiteral(" group") + Plural(ready);
    if (lacksChoice)
        return QStringLiteral("Assign location & equipment to upload");
    if (ProjectsToConfirm() > 0)
        return QStringLiteral("Confirm the project matches (✓) to upload");
    return QStringLiteral("Confirm the matches to upload");
}

// The commands are created on first use and owned by the view model, so later calls return the
// same pointer.
Command* BatchViewModel::ConfirmAllProjectsCommand() {
    if (!m_confirmAllProjectsCommand)
        m_confirmAllProjectsCommand = new RelayCommand([this] { ConfirmAllProjects(); }, {}, this);
    return m_confirmAllProjectsCommand;
}

Command* BatchViewModel::RescanCommand() {
    if (!m_rescanCommand)
        m_rescanCommand = new RelayCommand([this] { Rescan(); }, {}, this);
    return m_rescanCommand;
}

Command* BatchViewModel::UploadReadyCommand() {
    if (!m_uploadReadyCommand)
        m_uploadReadyCommand =
            new GuardedAsyncCommand([this] { return UploadReadyAsync(); }, [this] { return CanUpload(); }, this);
    return m_uploadReadyCommand;
}

// The announced properties are computed on demand and have no stored value to compare, so they are
// announced on each call, changed or not. The summary is stored and goes through SetSummary
// instead.
void BatchViewModel::RefreshCounts() {
    Announce(&BatchViewModel::readyCountChanged, "ReadyCount");
    Announce(&BatchViewModel::uploadButtonTextChanged, "UploadButtonText");
    Announce(&BatchViewModel::projectsToConfirmChanged, "ProjectsToConfirm");
    Announce(&BatchViewModel::hasProjectsToConfirmChanged, "HasProjectsToConfirm");
    Announce(&BatchViewModel::confirmProjectsTextChanged, "ConfirmProjectsText");
    UploadReadyCommand()->RaiseCanExecuteChanged();

    const auto& rows = m_groups->Rows();
    if (rows.empty()) {
        SetSummary(QString());
        return;
    }
    qint64 frames = 0, rejected = 0, ready = 0;
    for (const auto& row : rows) {
        frames += row->FrameCount();
        rejected += row->RejectedCount();
        // Does not test whether the row is ticked, unlike ReadyCount, so the summary and the
        // upload button may show different numbers.
        ready += row->IsReady() ? 1 : 0;
    }
    const auto n = static_cast<qint64>(rows.size());
    QString summary = QString::number(frames) + QStringLiteral(" frame") + Plural(frames);
    if (rejected > 0)
        summary += QStringLiteral(" (") + QString::number(rejected) + QStringLiteral(" rejected on Review)");
    // With 120 frames, 5 rejected and 2 of 3 groups ready, the summary reads "120 frames (5
    // rejected on Review), 2 of 3 groups ready".
    summary += QStringLiteral(", ") + QString::number(ready) + QStringLiteral(" of ") + QString::number(n) +
               QStringLiteral(" group") + Plural(n) + QStringLiteral(" ready");
    SetSummary(summary);
}

// Groups all frames afresh and carries over what the user chose on the old rows, found by group
// key. The order matters: automatic matches come first, then the old row's choices, then the
// target correction and last the project match, so each later step can override the earlier ones.
void BatchViewModel::Rebuild() {
    // Must come first, because NoteUploaded below reads the sync marks that this sets.
    MarkUploaded();
    const QList<FrameRow*> frames = RawFrames();
    QList<BatchGroupPtr> sessions = BatchGroupBuilder::Build(frames);
    const bool signedIn = m_services.IsSignedIn && m_services.IsSignedIn();
    const QList<Location> locations = AccountLocations();
    const QList<Equipment> equipments = AccountEquipments();
    if (signedIn) {
        BatchGroupMatcher::AutoMatchLocations(sessions, locations, MatchRadiusKm);
        BatchGroupMatcher::AutoMatchEquipment(sessions, equipments);
        ApplyRememberedGear(sessions);
    }
    sessions = ApplyMerges(sessions);

    // If two old rows share a key, the first one is kept as the source of the carried-over
    // choices.
    QHash<QString, BatchGroupRowPtr> previous;
    for (const auto& row : m_groups->Rows())
        if (!previous.contains(row->Group()->Key))
            previous.insert(row->Group()->Key, row);

    std::vector<BatchGroupRowPtr> rows;
    rows.reserve(static_cast<std::size_t>(sessions.size()));
    for (const BatchGroupPtr& session : sessions) {
        const BatchGroupRowPtr old = previous.value(session->Key);
        // A choice on the old row replaces the automatic match just made, and a record that is
        // chosen no longer has to be created.
        if (old) {
            const BatchGroup& before = *old->Group();
            if (old->SelectedLocation())
                session->Location = old->SelectedLocation();
            if (old->SelectedEquipment())
                session->Equipment = old->SelectedEquipment();
            // Stays true only if both the new match and the old row want a confirmation. A group
            // the user already confirmed (true && false) is therefore not asked about again.
            session->NeedsConfirmation = session->NeedsConfirmation && before.NeedsConfirmation;
            if (old->SelectedLocation())
                session->NeedsLocationCreate = false;
            if (old->SelectedEquipment())
                session->NeedsEquipmentCreate = false;
        }
        // The name the frames were grouped under is kept apart, because corrections are looked up
        // by it and not by the corrected name.
        const QString grouped = session->Target;
        if (const std::string* correction = m_settings.TargetOverrides.Find(ToUtf8(grouped)))
            session->Target = ToQString(*correction);

        BatchGroupRowPtr row = BatchGroupRow::Make(session, locations, equipments);
        // The session holds plain pointers only. The row takes shared ownership, so its frames
        // survive SetFrames and a running upload can go on using them.
        std::vector<std::shared_ptr<FrameRow>> holds;
        holds.reserve(static_cast<std::size_t>(session->Frames.size()));
        for (const FrameRow* frame : session->Frames)
            if (auto shared = SharedFrame(frame))
                holds.push_back(std::move(shared));
        row->SetFrameHolds(std::move(holds));
        row->SetGroupedTarget(grouped);
        WireRow(*row);
        MatchProject(*row);
        // Only a new row may be unticked for being uploaded already. A known row keeps its tick as
        // it was, so a group the user ticked again on purpose is not unticked by a rescan.
        if (!old) {
            NoteUploaded(*row);
        } else {
            row->SetIsIncluded(old->IsIncluded());
            // The old status describes the old set of frames. If a group grew from 40 to 42
            // frames, the status is dropped.
            if (old->Group()->Frames.size() == session->Frames.size())
                row->SetStatus(old->Status());
        }
        rows.push_back(std::move(row));
    }
    m_groups->Reset(std::move(rows));
    RefreshCounts();
    SetStatus(RebuildStatus(m_groups->Count()));
    RefreshCounts();
}

// Rows are shared with running uploads and polls and can outlive the view model, so the callbacks
// hold a guarded pointer and do nothing once it is gone.
void BatchViewModel::WireRow(BatchGroupRow& row) {
    QPointer<BatchViewModel> self(this);
    row.Changed = [self] {
        if (self)
            self->RefreshCounts();
    };
    row.EquipmentPicked = [self](BatchGroupRow* picked) {
        if (self)
            self->SpreadEquipment(picked);
    };
    row.TargetCorrected = [self](const QString& from, const QString& to) {
        if (self)
            self->RememberTarget(from, to);
    };
    row.SetAvailableProjects(m_projectChoices);
}

// Gives an empty list when signed out or when no list callback was supplied, so callers need no
// separate case for either.
QList<Location> BatchViewModel::AccountLocations() const {
    const bool signedIn = m_services.IsSignedIn && m_services.IsSignedIn();
    return signedIn && m_services.Locations ? m_services.Locations() : QList<Location>();
}

QList<Equipment> BatchViewModel::AccountEquipments() const {
    const bool signedIn = m_services.IsSignedIn && m_services.IsSignedIn();
    return signedIn && m_services.Equipments ? m_services.Equipments() : QList<Equipment>();
}

// Frames that look already integrated are taken off the count and explained separately: 100 frames
// with 3 integrated and 2 rows give "2 groups from 97 light frames. 3 left out: they look
// processed or stacked…".
QString BatchViewModel::RebuildStatus(int rows) const {
    const QList<FrameRow*> frames = RawFrames();
    const qint64 all = frames.size();
    const qint64 integrated = BatchGroupBuilder::CountIntegrated(frames);
    QString status;
    if (rows == 0)
        status = all > 0 ? QStringLiteral("No light frames to group.") : StartStatus;
    else
        status = Culture(rows) + QStringLiteral(" group") + Plural(rows) + QStringLiteral(" from ") +
                 Culture(all - integrated) + QStringLiteral(" light frame") + Plural(all - integrated) +
                 QStringLiteral(".");
    if (integrated > 0)
        status += QStringLiteral(" ") + Culture(integrated) + QStringLiteral(" left out: ") +
                  (integrated == 1 ? QStringLiteral("it looks") : QStringLiteral("they look")) +
                  QStringLiteral(" processed or stacked (float data, over 10 minutes, or a stacking tool's name).");
    return status;
}

void BatchViewModel::RefreshProjectChoices() {
    const bool signedIn = m_services.IsSignedIn && m_services.IsSignedIn();
    m_projectChoices->Refresh(signedIn && m_services.Projects ? m_services.Projects() : QList<Project>());
}

// Renames the group's target to the matching project's name, which is also the name its frames are
// uploaded under. An exact name match needs no change. A match by sky position is only a
// suggestion, so the row is set to wait for confirmation; other kinds of match are applied without
// asking. The notifications are sent on each path, also without a match.
void BatchViewModel::MatchProject(BatchGroupRow& row) {
    if (m_projectChoices->IsEmpty()) {
        row.NotifyProjectChanged();
        return;
    }
    BatchGroup& session = *row.Group();
    const auto match = ProjectMatcher::Find(session.Target, session.Position(), m_projectChoices->Items());
    if (!match || match->How == ProjectMatcher::How::ExactName) {
        row.NotifyProjectChanged();
        return;
    }
    // Saved before the target is overwritten, since the note has to quote the name the user knows.
    // A separation of 0.42 is shown as "0.4°".
    const QString before = session.Target;
    session.Target = match->Project.Name;
    if (match->How == ProjectMatcher::How::SkyPosition) {
        row.SetProjectNeedsConfirm(true);
        row.SetProjectMatchNote(QStringLiteral("matched by position (") +
                                FormatFixed(match->SeparationDeg.value_or(0), 1) +
                                QStringLiteral("° from where \"") + before + QStringLiteral("\" points) - confirm"));
    }
    row.NotifyTargetChanged();
    row.NotifyProjectChanged();
}

// Applies the equipment last uploaded with the same gear, overriding the automatic match and its
// request for confirmation. Mixed groups are skipped, as no single equipment fits them.
void BatchViewModel::ApplyRememberedGear(const QList<BatchGroupPtr>& sessions) {
    const bool signedIn = m_services.IsSignedIn && m_services.IsSignedIn();
    if (!signedIn)
        return;
    const QList<Equipment> equipments = m_services.Equipments();
    for (const BatchGroupPtr& session : sessions) {
        if (session->MixedGear)
            continue;
        const std::int64_t* remembered = m_settings.GearEquipment.Find(ToUtf8(session->GearIdentity));
        if (!remembered)
            continue;
        // Only the id is remembered, so the record must still be in the current account's list. If
        // it was deleted, or belongs to another account, the automatic match stands.
        const auto found = std::find_if(equipments.begin(), equipments.end(),
                                        [&](const Equipment& e) { return e.Id == *remembered; });
        if (found == equipments.end())
            continue;
        session->Equipment = *found;
        session->NeedsEquipmentCreate = false;
        session->NeedsConfirmation = false;
    }
}

// Copies a pick to the other rows with the same gear identity that have no equipment yet. Rows
// with a choice of their own are left alone, and an empty identity never spreads, as it would tie
// unrelated groups together.
void BatchViewModel::SpreadEquipment(BatchGroupRow* row) {
    if (m_spreadSuppressed || !row || row->Group()->MixedGear || row->Group()->GearIdentity.isEmpty() ||
        !row->SelectedEquipment())
        return;
    // Setting the other rows' equipment can bring the picked callback back here; the guard makes
    // those nested calls return at once.
    SuppressSpread guard(*this);
    const std::optional<Equipment> equipment = row->SelectedEquipment();
    // Works on a copy of the row list and of the equipment, so callbacks fired by the setters
    // cannot disturb the loop.
    const std::vector<BatchGroupRowPtr> rows = m_groups->Rows();
    for (const auto& other : rows) {
        if (other.get() == row || other->SelectedEquipment() || other->Group()->MixedGear ||
            other->Group()->GearIdentity != row->Group()->GearIdentity)
            continue;
        other->SetSelectedEquipment(equipment);
    }
}

// Saved at once; the next Rebuild finds the correction under the grouped name and applies it.
void BatchViewModel::RememberTarget(const QString& from, const QString& to) {
    m_settings.TargetOverrides.Set(ToUtf8(from), ToUtf8(to));
    m_settings.Save();
}

// The waiting rows are collected before the first one is confirmed, because confirming changes the
// very state they are chosen by.
void BatchViewModel::ConfirmAllProjects() {
    const std::vector<BatchGroupRowPtr> rows = m_groups->Rows();
    std::vector<BatchGroupRowPtr> waiting;
    for (const auto& row : rows)
        if (row->IsIncluded() && row->ProjectNeedsConfirm())
            waiting.push_back(row);
    for (const auto& row : waiting)
        row->ConfirmProjectCommand()->execute();
    RefreshCounts();
}

void BatchViewModel::OnListsChanged() {
    // The rows' pickers offer the account's lists as they are now, also for rows built before a sign-in.
    RefreshRowLists();
    // Must come before Rematch, whose project matching reads these choices.
    RefreshProjectChoices();
    // The bulk picks stay; their place in the reloaded lists may have moved.
    emit bulkLocationChanged();
    emit bulkEquipmentChanged();
    Rematch();
}

void BatchViewModel::Rematch() {
    if (m_groups->IsEmpty() || !(m_services.IsSignedIn && m_services.IsSignedIn()))
        return;
    // MarkUploaded returns true when an account is known, not when a mark changed, so the rows'
    // upload notes are written anew each time. This can untick rows whose frames turn out to be
    // uploaded already.
    if (MarkUploaded())
        for (const auto& row : std::vector<BatchGroupRowPtr>(m_groups->Rows()))
            NoteUploaded(*row);
    // Equipment set by the rematch is not a user's pick, so it must not spread to other rows; each
    // row is matched on its own.
    SuppressSpread guard(*this);
    RematchRows();
}

// Expects a signed-in account, which Rematch has checked. Choices that are still in the account's
// lists are kept, vanished ones are cleared, and only the empty ones are matched again.
void BatchViewModel::RematchRows() {
    const QList<Location> locations = m_services.Locations();
    const QList<Equipment> equipments = m_services.Equipments();
    const std::vector<BatchGroupRowPtr> rows = m_groups->Rows();
    for (const auto& row : rows) {
        BatchGroupPtr session = row->Group();
        if (row->SelectedLocation() &&
            std::none_of(locations.begin(), locations.end(), [&](const Location& l) {
                return BatchGroupRow::SameRecord(l, row->SelectedLocation());
            })) {
            row->SetSelectedLocation(std::nullopt);
            // Cleared on the session as well, because the session's value is written back to the
            // row further down and would bring the vanished record back.
            session->Location.reset();
        }
        if (row->SelectedEquipment() &&
            std::none_of(equipments.begin(), equipments.end(), [&](const Equipment& e) {
                return BatchGroupRow::SameRecord(e, row->SelectedEquipment());
            })) {
            row->SetSelectedEquipment(std::nullopt);
            session->Equipment.reset();
        }
        if (!row->SelectedLocation())
            BatchGroupMatcher::AutoMatchLocations({session}, locations, MatchRadiusKm);
        if (!row->SelectedEquipment()) {
            BatchGroupMatcher::AutoMatchEquipment({session}, equipments);
            ApplyRememberedGear({session});
        }
        // Read before the setters and written back after them, so that filling the pickers from
        // code does not change whether the match still needs confirming.
        const bool needsConfirmation = session->NeedsConfirmation;
        row->SetSelectedLocation(session->Location);
        row->SetSelectedEquipment(session->Equipment);
        session->NeedsConfirmation = needsConfirmation;
        // A row waiting for confirmation already carries the suggested project's name as its
        // target, with a note that quotes the earlier name. Matching again would start from the
        // suggestion and not from the original name.
        if (!row->ProjectNeedsConfirm())
            MatchProject(*row);
        // The session was changed directly, past the row, so the row has to work out its verdicts
        // again.
        row->RefreshVerdicts();
    }
    RefreshCounts();
}

// Returns whether an upload account is known, then its server and user name. Both token and name
// are required, but the token is only tested and not returned. The server and name together select
// the ledger entries.
std::tuple<bool, QString, QString> BatchViewModel::UploadAccount() const {
    const QString token = m_services.ApiToken ? m_services.ApiToken() : QString();
    const QString user = m_services.Username ? m_services.Username() : QString();
    if (token.isEmpty() || user.isEmpty())
        return {false, QString(), QString()};
    return {true, m_services.BaseUrl ? m_services.BaseUrl() : QString(), user};
}

bool BatchViewModel::MarkUploaded() {
    const auto [ok, server, account] = UploadAccount();
    if (!ok)
        return false;
    UploadLedger& ledger = UploadLedger::Shared();
    // The ledger is invalidated on first use and whenever the server or account changes, but not
    // on repeated calls for the same pair.
    if (!m_ledgerPair || m_ledgerPair->first != server || m_ledgerPair->second != account) {
        ledger.Invalidate();
        m_ledgerPair = std::make_pair(server, account);
    }
    const auto known = ledger.Known(server, account);
    for (const auto& frame : m_frames) {
        if (known->contains(UploadLedger::Key(*frame)))
            frame->SetSyncNote(Synced);
        else if (frame->SyncNote() == Synced)
            frame->SetSyncNote(Light);
    }
    return true;
}

// Reports how much of a group is already uploaded and unticks it when nothing new is left. Only
// frames that can be uploaded count, so unusable ones do not keep a finished group ticked.
void BatchViewModel::NoteUploaded(BatchGroupRow& row) {
    int candidates = 0, synced = 0;
    for (const FrameRow* frame : row.Group()->Frames) {
        if (!frame->CanUpload())
            continue;
        ++candidates;
        synced += frame->IsSynced() ? 1 : 0;
    }
    const auto [ok, server, account] = UploadAccount();
    // Also covers a group with no uploadable frames, which would otherwise pass the synced ==
    // candidates test below as 0 == 0 and be called uploaded.
    if (synced == 0 || !ok)
        return;
    const auto known = UploadLedger::Shared().Known(server, account);
    // Finds the latest upload time among the synced frames. If the ledger has none for them, the
    // status simply leaves the day out.
    std::optional<DateTime> last;
    for (const FrameRow* frame : row.Group()->Frames) {
        if (!frame->CanUpload() || !frame->IsSynced())
            continue;
        const auto found = known->constFind(UploadLedger::Key(*frame));
        if (found != known->cend() && (!last || found->Ticks() > last->Ticks()))
            last = *found;
    }
    QString when;
    if (last) {
        // Converted to local time before the day is taken, because an upload near midnight can
        // fall on a different day in UTC.
        const DateTime local = last->ToLocalTime();
        when = QStringLiteral(" on ") +
               QLocale().toString(QDate(local.Year(), local.Month(), local.Day()), QStringLiteral("d MMM yyyy"));
    }
    if (synced == candidates) {
        row.SetIsIncluded(false);
        row.SetStatus(QStringLiteral("Already on Vantorel - uploaded") + when + QStringLiteral("."));
    } else {
        // With 40 candidates of which 30 are synced, the status says "30 of 40 frames already
        // uploaded" and that Upload sends the other 10. The row stays ticked.
        row.SetStatus(Culture(synced) + QStringLiteral(" of ") + Culture(candidates) +
                      QStringLiteral(" frames already uploaded") + when + QStringLiteral(" - Upload sends the other ") +
                      Culture(candidates - synced) + QStringLiteral("."));
    }
}

QCoro::Task<void> BatchViewModel::UploadReadyAsync() {
    const QStringList labels = UploadPayloadBuilder::ParseLabels(m_services.Labels ? m_services.Labels() : QString());
    // Shared pointers to the rows ready at the start. A Rebuild during the upload can replace the
    // model's rows without ending these, and rows that become ready later wait for the next run.
    std::vector<BatchGroupRowPtr> ready;
    for (const auto& row : m_groups->Rows())
        if (row->IsIncluded() && row->Flag().isEmpty())
            ready.push_back(row);
    if (ready.empty()) {
        SetUploadStatus(QStringLiteral("Nothing ready to upload."));
        co_return;
    }

    QPointer<BatchViewModel> self(this);
    // Groups are uploaded one at a time, but a QCoro task starts running as soon as it is called,
    // so the polls of earlier groups go on while later groups upload.
    std::vector<QCoro::Task<Filing>> polls;
    int n = 0;
    {
        SetIsUploading(true);
        // Clears the uploading state at the end of this block, also on an exception or early
        // return. That is before the polls are awaited, though the command itself still counts as
        // running until the last poll has ended.
        struct Reset {
            QPointer<BatchViewModel> Owner;
            ~Reset() {
                if (Owner)
                    Owner->SetIsUploading(false);
            }
        } reset{self};
        const int total = static_cast<int>(ready.size());
        for (const auto& row : ready) {
            ++n;
            SetUploadStatus(QStringLiteral("Group ") + QString::number(n) + QStringLiteral("/") +
                            QString::number(total) + QStringLiteral(": ") + row->Group()->Target +
                            QStringLiteral("…"));
            auto poll = co_await UploadGroupAsync(row, labels);
            // The view model may have been destroyed during the await, so no member may be touched
            // before this check.
            if (!self)
                co_return;
            if (poll)
                polls.push_back(std::move(*poll));
        }
    }

    const QString summary = QStringLiteral("Uploaded ") + QString::number(n) + QStringLiteral(" group") + Plural(n);
    if (polls.empty()) {
        SetUploadStatus(summary + QStringLiteral("."));
        co_return;
    }
    SetUploadStatus(summary + QStringLiteral(" - Vantorel is still filing ") + QString::number(polls.size()) +
                    QStringLiteral(" of them into your projects; you can carry on meanwhile."));
    bool allFiled = true;
    // Awaited one after another, but since they already run side by side the wait is about as long
    // as the slowest poll.
    for (auto& poll : polls) {
        const Filing outcome = co_await std::move(poll);
        allFiled = allFiled && outcome == Filing::Filed;
    }
    if (!self)
        co_return;
    const auto failedRows = std::count_if(ready.begin(), ready.end(), [](const auto& row) { return row->FilingFailed; });
    // A filing failure is reported before anything else. If no row failed but a poll ended as
    // Unknown, the message claims only the upload and not the filing.
    if (failedRows > 0)
        SetUploadStatus(summary + QStringLiteral("; ") + QString::number(failedRows) +
                        QStringLiteral(" had frames Vantorel could not file - upload again to retry them."));
    else if (allFiled)
        SetUploadStatus(summary + QStringLiteral(" and filed on Vantorel."));
    else
        SetUploadStatus(summary + QStringLiteral("."));
}

// Uploads one group and, if the service files it in the background, returns the running poll as a
// task of its own. An empty result means there is nothing to wait for, be it an error, no new
// frames or no batch id; the reason is in the row's status.
QCoro::Task<std::optional<QCoro::Task<BatchViewModel::Filing>>> BatchViewModel::UploadGroupAsync(BatchGroupRowPtr row,
                                                                                                  QStringList labels) {
    row->FilingFailed = false;
    // Copied before the upload, so a change in the pickers during the await affects neither the
    // request nor the equipment remembered afterwards.
    const std::optional<Location> location = row->SelectedLocation();
    const std::optional<Equipment> equipment = row->SelectedEquipment();
    if (!location || !equipment) {
        row->SetStatus(QStringLiteral("Not assigned."));
        co_return std::nullopt;
    }
    std::vector<std::shared_ptr<FrameRow>> frames;
    for (const auto& frame : row->FrameHolds())
        if (frame->CanUpload() && !frame->IsSynced())
            frames.push_back(frame);
    if (frames.empty()) {
        row->SetStatus(QStringLiteral("Nothing new to upload."));
        co_return std::nullopt;
    }
    const QString target = row->Group()->Target;
    // The group's target is written to the frames before the payload lines are built from them.
    for (const auto& frame : frames)
        frame->SetTargetName(target);
    row->SetStatus(QStringLiteral("Uploading ") + Culture(static_cast<qint64>(frames.size())) +
                   QStringLiteral(" frames…"));

    std::vector<NinaUploadRequest> lines;
    lines.reserve(frames.size());
    // One frame that cannot be prepared stops the whole group before anything is sent.
    try {
        for (const auto& frame : frames)
            lines.push_back(UploadPayloadBuilder::Build(*frame, labels, m_ninaFiles.get()));
    } catch (const std::exception& failure) {
        row->SetStatus(QStringLiteral("Could not prepare frames: ") + QString::fromUtf8(failure.what()));
        co_return std::nullopt;
    }
    // Taken now, because the lines are moved into the request below.
    const int lineCount = static_cast<int>(lines.size());

    // The ledger entries belong to the account the frames were sent under, whoever is signed in when the
    // filing ends.
    const auto [accountOk, server, account] = UploadAccount();
    QPointer<BatchViewModel> self(this);
    const BatchAnswer<BulkUploadResponse> answer =
        co_await m_services.UploadBulkAsync(std::move(lines), location->Id, equipment->Id);
    // On an error the frames keep their earlier notes, so the next upload includes them again.
    if (answer.second) {
        row->SetStatus(*answer.second);
        co_return std::nullopt;
    }
    const std::optional<BulkUploadResponse>& response = answer.first;
    std::optional<QString> ledgerFailure;
    // An answer with neither error nor response counts as success. If even one line failed, no
    // frame is marked or recorded, so a retry sends the whole group again.
    if (!response || response->Failed == 0) {
        for (const auto& frame : frames)
            frame->SetSyncNote(Synced);
        if (accountOk)
            ledgerFailure = UploadLedger::Shared().Record(server, account, RawOf(frames), target);
        const BatchGroup& session = *row->Group();
        // The settings are reached through the view model, so they are touched only if it still
        // exists. The id saved here is what ApplyRememberedGear looks up later.
        if (self && !session.MixedGear && !session.GearIdentity.isEmpty()) {
            m_settings.GearEquipment.Set(ToUtf8(session.GearIdentity), equipment->Id);
            m_settings.Save();
        }
    }
    const int received = response ? response->Received : lineCount;
    QString status = QStringLiteral("Uploaded ") + Culture(received) + QStringLiteral(" frames");
    if (response && response->Failed > 0)
        status += QStringLiteral(" (") + Culture(response->Failed) + QStringLiteral(" failed).");
    else
        status += QStringLiteral(".");
    row->SetStatus(status + LedgerNotSaved(ledgerFailure));

    // Polling needs a batch id that is not blank and an upload without failed lines. The view
    // model must also still exist, since the poll starts by copying its services.
    if (self && response && response->BatchId && !response->BatchId->trimmed().isEmpty() && response->Failed == 0)
        co_return PollStagingAsync(row, *response->BatchId, lineCount, std::move(frames),
                                   accountOk ? server : QString(), accountOk ? account : QString(),
                                   LedgerNotSaved(ledgerFailure));
    co_return std::nullopt;
}

// All parameters are taken by value, since the poll runs on long after its caller has returned.
// After copying the services it uses no members, so it can finish even if the view model is gone.
QCoro::Task<BatchViewModel::Filing> BatchViewModel::PollStagingAsync(BatchGroupRowPtr row, QString batchId,
                                                                     int total,
                                                                     std::vector<std::shared_ptr<FrameRow>> frames,
                                                                     QString server, QString account,
                                                                     QString ledgerNote) {
    // The services outlive neither the view model nor this poll's copies of them; copy what the poll calls.
    const auto now = m_services.Now;
    const auto sleep = m_services.SleepAsync;
    const auto progress = m_services.GetStagingProgressAsync;
    // The limit is tested before each sleep, so a last round begun just before the deadline may
    // end after it.
    const auto deadline = now() + PollLimit;
    while (now() < deadline) {
        co_await sleep(PollInterval);
        const BatchAnswer<StagingProgressResponse> answer = co_await progress(batchId);
        // A single failed request ends the poll as Unknown. The upload itself succeeded, so the
        // frames keep their synced mark.
        if (answer.second) {
            row->SetStatus(row->Status() + QStringLiteral(" (staging poll failed: ") + *answer.second +
                           QStringLiteral(")"));
            co_return Filing::Unknown;
        }
        // No error and no state: ask again after the next pause, until the limit is reached.
        if (!answer.first)
            continue;
        const StagingProgressResponse& state = *answer.first;
        const std::int64_t completed = state.Completed();
        const std::int64_t failed = state.Failed();
        QString status = QStringLiteral("Uploaded ") + Culture(total) + QStringLiteral(" - Vantorel has filed ") +
                         Culture(completed) + QStringLiteral(" of ") + Culture(state.Total);
        if (failed > 0)
            status += QStringLiteral(", ") + Culture(failed) + QStringLiteral(" failed");
        row->SetStatus(status + QStringLiteral("."));
        // The batch is finished only when nothing is pending or being processed. With 60
        // completed, 2 failed and 38 pending, the status shows "60 of 100, 2 failed" and polling
        // continues.
        if (state.Pending() != 0 || state.Processing() != 0)
            continue;
        if (failed > 0) {
            row->FilingFailed = true;
            // The progress holds counts, not which frames failed, so the whole batch loses its
            // mark and its ledger entries. If 2 of 100 failed, the next upload sends all 100
            // again.
            for (const auto& frame : frames)
                frame->SetSyncNote(Light);
            std::optional<QString> ledgerFailure;
            if (!account.isEmpty())
                ledgerFailure = UploadLedger::Shared().Forget(server, account, RawOf(frames));
            row->SetStatus(row->Status() + QStringLiteral(" Upload again to retry the failed frames.") +
                           LedgerNotSaved(ledgerFailure));
            co_return Filing::Failed;
        }
        // A ledger that was not written means the next scan offers these frames again: the row keeps saying so.
        row->SetStatus(QStringLiteral("Uploaded ") + Culture(total) + QStringLiteral(" and filed on Vantorel.") +
                       ledgerNote);
        co_return Filing::Filed;
    }
    // The frames keep their synced mark, as the filing may still succeed. The 30 minutes are fixed
    // text and must be changed together with PollLimit.
    row->SetStatus(row->Status() + QStringLiteral(" (staging still running after 30 minutes)"));
    co_return Filing::Unknown;
}

} // namespace vantorel
