/*
 * Walks a folder tree on a worker thread, turns the counts into tickable entries and passes the
 * ticked paths to a callback. A new root goes through SetRootAsync to ListAsync, which fills
 * m_listing; ApplyFilter then gives the list model the matching subset. The picker owns the
 * entries and the model merely points at them, so the model must let go before entries are
 * deleted. Ticks live on the entries, survive filtering and flow back through a callback to
 * UpdateSelection. A listing is current while its own stop source has not been asked to stop.
 */
#include "viewmodels/FolderPickerViewModel.h"

#include "common/Errors.h"
#include "common/QtText.h"
#include "state/AppSettings.h"
#include "state/FrameFiles.h"
#include "viewmodels/UiFailures.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace vantorel {
namespace {

const QString Looking = QStringLiteral("Looking for folders with FITS frames…");

// What the worker hands back: the counts, or the text of the error that stopped it, or nothing when cancelled.
struct ListingResult {
    QMap<QString, int> Counts;
    // Set when the walk threw an IOException; Counts is then still empty.
    std::optional<QString> Error;
    bool Cancelled = false;
};

} // namespace

// ---- FolderChoice ----

FolderChoice::FolderChoice(QString fullPath, QString relativePath, int frameCount, std::function<void()> changed,
                           QObject* parent)
    : ObservableObject(parent), m_fullPath(std::move(fullPath)), m_relativePath(std::move(relativePath)),
      m_frameCount(frameCount), m_changed(std::move(changed)) {}

QString FolderChoice::FrameLabel() const {
    return QString::number(m_frameCount) + (m_frameCount == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
}

// The callback is the picker's UpdateSelection, so a tick from a view, a toggle or a select-all
// refreshes the summary the same way. It may be empty.
void FolderChoice::SetIsChecked(bool value) {
    SetProperty(m_isChecked, value, &FolderChoice::isCheckedChanged, "IsChecked", [this] {
        if (m_changed)
            m_changed();
    });
}

// ---- FolderChoiceListModel ----

FolderChoiceListModel::FolderChoiceListModel(QObject* parent) : QAbstractListModel(parent) {}

// The old entries must still be alive here, because they are disconnected through their pointers.
// Filtering passes many of the same entries again: without the disconnect, an entry kept by three
// filters would announce one tick several times.
void FolderChoiceListModel::Reset(std::vector<FolderChoice*> items) {
    beginResetModel();
    for (FolderChoice* old : m_items)
        disconnect(old, nullptr, this, nullptr);
    m_items = std::move(items);
    for (FolderChoice* item : m_items)
        Watch(item);
    endResetModel();
    emit countChanged();
}

void FolderChoiceListModel::Watch(FolderChoice* item) {
    connect(item, &FolderChoice::isCheckedChanged, this, [this, item] {
        // The row is looked up when the tick happens, not captured, since a filter change can move
        // the entry. Entry 5 of the full list may be row 0 of the filtered one.
        const auto found = std::find(m_items.begin(), m_items.end(), item);
        if (found == m_items.end())
            return;
        const QModelIndex at = index(static_cast<int>(found - m_items.begin()));
        emit dataChanged(at, at, {IsCheckedRole});
    });
}

// A row outside the list gives null, so a view may ask with -1 when it has no current row.
QObject* FolderChoiceListModel::at(int row) const {
    return row >= 0 && row < Count() ? m_items[static_cast<std::size_t>(row)] : nullptr;
}

// A flat list: rows have no children, so a valid parent reports zero.
int FolderChoiceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant FolderChoiceListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    FolderChoice* item = m_items[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ChoiceRole:
        return QVariant::fromValue<QObject*>(item);
    case FullPathRole:
    case Qt::ToolTipRole:
        return item->FullPath();
    case Qt::DisplayRole:
    case RelativePathRole:
        return item->RelativePath();
    case FrameLabelRole:
        return item->FrameLabel();
    case Qt::CheckStateRole:
        return item->IsChecked() ? Qt::Checked : Qt::Unchecked;
    case IsCheckedRole:
        return item->IsChecked();
    default:
        return {};
    }
}

// Emits nothing itself: the entry's own signal reaches the handler made in Watch, which announces
// the row. Other roles and invalid indexes are refused with false.
bool FolderChoiceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != IsCheckedRole && role != Qt::CheckStateRole))
        return false;
    // A check state arrives as a number, so it is compared with Qt::Checked; a partial state
    // therefore unticks.
    const bool checked = role == Qt::CheckStateRole ? value.toInt() == Qt::Checked : value.toBool();
    m_items[static_cast<std::size_t>(index.row())]->SetIsChecked(checked);
    return true;
}

QHash<int, QByteArray> FolderChoiceListModel::roleNames() const {
    return {{ChoiceRole, "choice"},
            {FullPathRole, "fullPath"},
            {RelativePathRole, "relativePath"},
            {FrameLabelRole, "frameLabel"},
            {IsCheckedRole, "isChecked"}};
}

// ---- TextCommand ----

TextCommand::TextCommand(std::function<void(const QString&)> body, QObject* parent)
    : Command(parent), m_body(std::move(body)) {}

// ---- FolderPickerViewModel ----

FolderPickerViewModel::FolderPickerViewModel(AppSettings& settings, AcceptCallback accept, QObject* parent)
    : ObservableObject(parent), m_settings(settings), m_accept(std::move(accept)) {
    // With no saved root the path is empty, which OpenAsync takes as nothing to list yet.
    m_rootPath = ToQString(m_settings.MultiFolderRoot.value_or(std::string()));
    m_folders = new FolderChoiceListModel(this);
}

// The worker may outlive this object. It holds copies of all it needs, and the stop request lets
// it end early.
FolderPickerViewModel::~FolderPickerViewModel() {
    if (m_listingCancel)
        m_listingCancel->request_stop();
}

void FolderPickerViewModel::SetIsVisible(bool value) {
    SetProperty(m_isVisible, value, &FolderPickerViewModel::isVisibleChanged, "IsVisible");
}
void FolderPickerViewModel::SetRootPath(const QString& value) {
    SetProperty(m_rootPath, value, &FolderPickerViewModel::rootPathChanged, "RootPath");
}
void FolderPickerViewModel::SetMessage(const QString& value) {
    SetProperty(m_message, value, &FolderPickerViewModel::messageChanged, "Message");
}
void FolderPickerViewModel::SetSelectionSummary(const QString& value) {
    SetProperty(m_selectionSummary, value, &FolderPickerViewModel::selectionSummaryChanged, "SelectionSummary");
}
void FolderPickerViewModel::SetHasSelection(bool value) {
    SetProperty(m_hasSelection, value, &FolderPickerViewModel::hasSelectionChanged, "HasSelection");
}
void FolderPickerViewModel::SetFilter(const QString& value) {
    // The shown list follows the filter before anyone hears of the change.
    SetProperty(m_filter, value, &FolderPickerViewModel::filterChanged, "Filter", [this] { ApplyFilter(); });
}

// Runs on the worker thread, so it touches no members. Two frames in a/ and one in a/b/ give a: 2
// and a/b: 1; a folder with frames only in its subfolders gets no entry. A stop request returns
// the counts so far, which ListAsync then drops.
QMap<QString, int> FolderPickerViewModel::CountFrames(const QString& root, std::stop_token cancel) {
    // The root is opened first, so that a root that is gone or locked reports the system's own words.
    if (DIR* opened = ::opendir(QFile::encodeName(root).constData()))
        ::closedir(opened);
    else
        throw IOException(std::strerror(errno));
    QMap<QString, int> counts;
    QDirIterator walk(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (!cancel.stop_requested() && walk.hasNext()) {
        const QString path = walk.next();
        if (FrameFiles::IsScannableFrame(ToUtf8(path)))
            ++counts[walk.fileInfo().path()];
    }
    return counts;
}

QCoro::Task<void> FolderPickerViewModel::OpenAsync() {
    SetIsVisible(true);
    // Entries from an earlier listing are kept with their ticks, so reopening is instant. A
    // listing that was cancelled or found nothing left m_listing empty and is walked again.
    if (!m_listing.empty() || m_rootPath.isEmpty() || !QFileInfo(m_rootPath).isDir())
        co_return;
    QCoro::Task<void> listing = ListAsync(m_rootPath);
    co_await listing;
}

// The root is saved before the walk, so it is remembered even if the listing fails or is
// cancelled. The parameter is a value because the coroutine uses it across suspensions.
QCoro::Task<void> FolderPickerViewModel::SetRootAsync(QString root) {
    SetRootPath(root);
    m_settings.MultiFolderRoot = ToUtf8(root);
    m_settings.Save();
    QCoro::Task<void> listing = ListAsync(root);
    co_await listing;
}

void FolderPickerViewModel::ReplaceListing(std::vector<FolderChoice*> listing) {
    // The model is emptied first so that it drops its pointers and connections while the old
    // entries still exist. They are deleted later, from the event loop, as a handler of one of
    // them may still be running.
    m_folders->Reset({});
    for (FolderChoice* old : m_listing)
        old->deleteLater();
    m_listing = std::move(listing);
    ApplyFilter();
}

// Starts on the UI thread, waits for the worker without blocking and then fills the list. Starting
// a second listing stops the first, so the last root chosen wins even if its walk finishes sooner.
QCoro::Task<void> FolderPickerViewModel::ListAsync(QString root) {
    if (m_listingCancel)
        m_listingCancel->request_stop();
    // Shared so that this run keeps its own source after a newer listing has replaced the member.
    // The check after the wait asks that source, not m_listingCancel.
    auto cancel = std::make_shared<std::stop_source>();
    m_listingCancel = cancel;
    ReplaceListing({});
    // The ticks went with the old entries. The new ones start unticked, so this summary still
    // holds when they arrive.
    UpdateSelection();
    SetMessage(Looking);

    const QPointer<FolderPickerViewModel> self(this);
    // The lister is copied too: the worker never reads a member of this object, which may be gone
    // before the walk ends.
    auto work = [lister = ListFolders, root, token = cancel->get_token()] {
        ListingResult result;
        // The work may have waited for a free thread long enough to be cancelled before it began.
        if (token.stop_requested()) {
            result.Cancelled = true;
            return result;
        }
        try {
            result.Counts = lister(root, token);
        } catch (const IOException& error) {
            // The system's error text is in the local encoding, not necessarily UTF-8.
            result.Error = QString::fromLocal8Bit(error.what());
        }
        result.Cancelled = token.stop_requested();
        return result;
    };
    // The future and its work are named locals: g++ 12 may destroy temporaries of an awaited expression twice.
    QFuture<ListingResult> running = QtConcurrent::run(work);
    co_await qCoro(running).waitForFinished();
    const ListingResult result = running.result();
    // A listing that replaced this one, or a cancel, owns the lists and the message now.
    if (!self || cancel->stop_requested())
        co_return;
    if (result.Error) {
        SetMessage(QStringLiteral("Could not read the folder: ") + *result.Error);
        co_return;
    }
    std::vector<FolderChoice*> listing;
    const QDir base(root);
    for (auto it = result.Counts.cbegin(); it != result.Counts.cend(); ++it) {
        QString relative = base.relativeFilePath(it.key());
        // The root relative to itself is ".", which would mean little in the list.
        if (relative.isEmpty() || relative == QLatin1String("."))
            relative = QStringLiteral("(this folder)");
        listing.push_back(new FolderChoice(it.key(), relative, it.value(), [this] { UpdateSelection(); }, this));
    }
    // The map yields full paths in order, and the stable sort keeps that order between names that
    // differ only in case.
    std::stable_sort(listing.begin(), listing.end(), [](const FolderChoice* a, const FolderChoice* b) {
        return CompareOrdinalIgnoreCase(a->RelativePath(), b->RelativePath()) < 0;
    });
    ReplaceListing(std::move(listing));
    SetMessage(m_listing.empty() ? QStringLiteral("No FITS frames anywhere under this folder.") : QString());
}

// An entry is shown when its relative path contains every word, in any order and case: "ha m31"
// finds "M31/night2/Ha". With no words the test holds for all entries, so an empty filter shows
// everything. Hidden entries keep their ticks.
void FolderPickerViewModel::ApplyFilter() {
    QStringList words;
    for (const QString& word : m_filter.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words << ToUpperInvariant(word);
    std::vector<FolderChoice*> shown;
    for (FolderChoice* item : m_listing) {
        const QString relative = ToUpperInvariant(item->RelativePath());
        if (std::all_of(words.begin(), words.end(), [&](const QString& word) { return relative.contains(word); }))
            shown.push_back(item);
    }
    m_folders->Reset(std::move(shown));
}

// Counts over the whole listing, so ticked folders hidden by the filter are included, just as
// Accept will return them. Ticked folders of 10 and 5 frames give "2 folders · 15 frames".
void FolderPickerViewModel::UpdateSelection() {
    int folders = 0;
    long long frames = 0;
    for (const FolderChoice* item : m_listing)
        if (item->IsChecked()) {
            ++folders;
            frames += item->FrameCount();
        }
    SetHasSelection(folders > 0);
    SetSelectionSummary(folders == 0 ? QStringLiteral("Nothing selected")
                                     : QString::number(folders) +
                                           (folders == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders")) +
                                           QStringLiteral(" \u00B7 ") + QString::number(frames) +
                                           QStringLiteral(" frames"));
}

void FolderPickerViewModel::ToggleChecked(const std::vector<FolderChoice*>& items) {
    if (items.empty())
        return;
    // A mixed group becomes fully ticked first; only a group already fully ticked is cleared. One
    // ticked of three gives three, and the next toggle gives none.
    const bool allTicked = std::all_of(items.begin(), items.end(), [](const FolderChoice* i) { return i->IsChecked(); });
    for (FolderChoice* item : items)
        item->SetIsChecked(!allTicked);
}

void FolderPickerViewModel::SelectShown(const QString& parameter) {
    const bool tick = parameter == QLatin1String("all");
    // A copy, because each tick raises signals, and a handler that changes the filter would
    // replace the model's vector during the loop.
    const std::vector<FolderChoice*> shown = m_folders->Items();
    for (FolderChoice* item : shown)
        item->SetIsChecked(tick);
}

void FolderPickerViewModel::Accept() {
    QStringList paths;
    for (const FolderChoice* item : m_listing)
        if (item->IsChecked())
            paths << item->FullPath();
    // With nothing ticked the overlay stays open and the callback is not called.
    if (paths.isEmpty())
        return;
    SetIsVisible(false);
    if (m_accept)
        m_accept(paths);
}

// The walk notices the request before its next file, and the waiting ListAsync then leaves without
// touching the lists.
void FolderPickerViewModel::Cancel() {
    if (m_listingCancel)
        m_listingCancel->request_stop();
    SetIsVisible(false);
}

void FolderPickerViewModel::open() {
    UiFailures::StartUiTask(OpenAsync());
}

void FolderPickerViewModel::setRoot(const QString& root) {
    UiFailures::StartUiTask(SetRootAsync(root));
}

void FolderPickerViewModel::toggleChecked(const QVariantList& items) {
    std::vector<FolderChoice*> choices;
    // Values that hold no FolderChoice are dropped, so ToggleChecked gets no null pointers.
    for (const QVariant& item : items)
        if (auto* choice = qobject_cast<FolderChoice*>(item.value<QObject*>()))
            choices.push_back(choice);
    ToggleChecked(choices);
}

TextCommand* FolderPickerViewModel::SelectShownCommand() {
    // Created on first use and then kept, so the property can be constant; this object is the
    // parent and frees it.
    if (!m_selectShownCommand)
        m_selectShownCommand = new TextCommand([this](const QString& parameter) { SelectShown(parameter); }, this);
    return m_selectShownCommand;
}

Command* FolderPickerViewModel::AcceptCommand() {
    if (!m_acceptCommand)
        m_acceptCommand = new RelayCommand([this] { Accept(); }, {}, this);
    return m_acceptCommand;
}

Command* FolderPickerViewModel::CancelCommand() {
    if (!m_cancelCommand)
        m_cancelCommand = new RelayCommand([this] { Cancel(); }, {}, this);
    return m_cancelCommand;
}

} // namespace vantorel
