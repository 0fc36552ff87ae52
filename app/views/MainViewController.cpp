/*
 * Carries work between the main QML view and its view model: handlers for buttons, flyouts and
 * keys, folder dialogs, list focus and selection, and a few display texts. SetView attaches key
 * handling to the view's window, and SetViewModel gives a MainViewModel hooks back into this
 * object. Much of the view model and the QML items is reached by property, method or object name,
 * so renaming one breaks the link without a compile error. Handlers that must wait start a
 * coroutine and return; the longer flows check a QPointer to the controller after a wait before
 * they touch its members.
 */
#include "app/views/MainViewController.h"

#include "app/grid/GridSelection.h"
#include "app/grid/GridSortProxy.h"
#include "app/grid/GridTableModel.h"
#include "common/Numeric.h"
#include "viewmodels/FolderPickerViewModel.h"
#include "viewmodels/MainViewModel.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaMethod>
#include <QQuickWindow>
#include <QTimer>

#include <QCoroTimer>

namespace vantorel {
namespace {

// Starts a coroutine that nobody awaits; a failure reaches the UI thread's failure handling.
void Start(QCoro::Task<void>&& task)
{
    // The lambda captures nothing and takes the task as a parameter: parameters are kept in the
    // coroutine frame, whereas the closure is gone once this function returns.
    auto run = [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); };
    (void)run(std::move(task));
}

QQuickItem* FindNamed(QQuickItem* root, const QString& name)
{
    // Searches depth first along the visual tree (childItems, not QObject children) and stops at
    // the first match, so a name used twice yields the earlier item.
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

bool HasMethod(const QObject* object, const char* name)
{
    const QMetaObject* meta = object->metaObject();
    // The class's own methods are searched before the inherited ones. Only the name is compared,
    // so a match says nothing about the arguments a method takes.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).name() == name) {
            return true;
        }
    }
    for (int i = 0; i < meta->methodOffset(); ++i) {
        if (meta->method(i).name() == name) {
            return true;
        }
    }
    return false;
}

QCoro::Task<void> DefaultSleep(std::chrono::milliseconds delay)
{
    // The timer lives in the coroutine frame and so lasts until its single timeout resumes the
    // wait.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

} // namespace

MainViewController::MainViewController(QObject* parent)
    : QObject(parent)
    , m_dialogs(std::make_shared<FolderDialogService>())
    , m_sleep(DefaultSleep)
{
}

MainViewController::~MainViewController() = default;

void MainViewController::SetView(QQuickItem* view)
{
    if (view == m_view) {
        return;
    }
    // Without this, a window change of the former view would still call Attach.
    if (m_view) {
        disconnect(m_view, nullptr, this, nullptr);
    }
    m_view = view;
    if (m_view) {
        // A view can be set before it is placed in a window; Attach then creates no keys and runs
        // again when the window arrives.
        connect(m_view, &QQuickItem::windowChanged, this, [this] { Attach(); });
    }
    Attach();
    emit viewChanged();
}

void MainViewController::SetViewModel(QObject* viewModel)
{
    if (viewModel == m_viewModel) {
        return;
    }
    m_viewModel = viewModel;
    // The view model's hooks for work that needs the window; set whenever a main view model arrives.
    if (auto* main = qobject_cast<MainViewModel*>(viewModel)) {
        // The hooks are stored in the view model, which may outlive this controller. With the
        // controller gone, browsing finishes at once, picking gives an empty list and revealing
        // does nothing.
        QPointer<MainViewController> self(this);
        main->BrowseFolder = [self]() -> QCoro::Task<void> {
            if (self) {
                co_await self->BrowseAsync();
            }
        };
        main->PickFolders = [self](const QString& title) -> QCoro::Task<QStringList> {
            if (!self) {
                co_return QStringList();
            }
            co_return co_await self->PickFoldersAsync(title, true);
        };
        main->RevealBatchRow = [self](QObject* row) {
            if (self) {
                self->revealBatchRow(row);
            }
        };
    }
    emit viewModelChanged();
}

void MainViewController::Attach()
{
    // The old key handling is dropped before a new one is made, and stays dropped when the view
    // has no window.
    m_keys.reset();
    if (m_view && m_view->window()) {
        m_keys = std::make_unique<MainViewKeys>(*this, m_view->window());
        // The shortcuts work before the user clicks anywhere.
        m_view->forceActiveFocus();
    }
}

QWindow* MainViewController::Window() const
{
    return m_view ? m_view->window() : nullptr;
}

QQuickItem* MainViewController::Named(const QString& name) const
{
    return m_view ? FindNamed(m_view, name) : nullptr;
}

QVariant MainViewController::Member(const char* path) const
{
    QObject* object = m_viewModel;
    // Follows a dotted path one property at a time: "folderPicker.isVisible" reads folderPicker
    // from the view model as an object, then isVisible from that object. A null object on the way
    // gives an invalid QVariant.
    const QList<QByteArray> parts = QByteArray(path).split('.');
    QVariant value;
    for (int i = 0; i < parts.size(); ++i) {
        if (!object) {
            return {};
        }
        value = object->property(parts[i].constData());
        // The last part is not turned into an object, since it may be a switch or a text.
        if (i + 1 < parts.size()) {
            object = value.value<QObject*>();
        }
    }
    return value;
}

void MainViewController::RunCommand(const char* path) const
{
    // The window's keys and handlers run a command directly, without asking its can-execute rule.
    if (QObject* command = Member(path).value<QObject*>()) {
        // Called by name, so any object with an invokable executeUnchecked can serve as the
        // command; a path that leads to no object does nothing.
        QMetaObject::invokeMethod(command, "executeUnchecked");
    }
}

// ----- number texts

QString MainViewController::percentText(double value)
{
    // NaN and the infinities are shown as zero percent.
    if (!std::isfinite(value)) {
        value = 0;
    }
    QLocale locale;
    // In an English locale 1234.5 becomes "1235%" and not "1,235%".
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // "{0:0}" rounds halves away from zero.
    return locale.toString(std::round(value), 'f', 0) + u'%';
}

QStringList MainViewController::scaleTexts(const QVariantList& scales)
{
    QStringList texts;
    const QLocale locale;
    for (const QVariant& scale : scales) {
        // The scales are factors: 0.5 becomes 50 and 0.125 becomes 13, followed by the locale's
        // own percent sign.
        texts << locale.toString(std::round(scale.toDouble() * 100), 'f', 0) + locale.percent();
    }
    return texts;
}

QString MainViewController::elidePath(const QString& path, const QFont& font, double width)
{
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(path) <= width) {
        return path;
    }
    // A backslash separates only when the path has no forward slash; a path with both is split at
    // the forward slashes.
    const QChar separator = path.contains(u'\\') && !path.contains(u'/') ? u'\\' : u'/';
    QStringList segments = path.split(separator);
    const QString ellipsis = QStringLiteral("\u2026");
    // Keep the first segment (the root) and the last (the folder itself); drop whole segments after the root.
    for (int drop = 1; drop < segments.size() - 1; ++drop) {
        QStringList kept = segments.mid(0, 1);
        kept << ellipsis;
        kept << segments.mid(1 + drop);
        const QString candidate = kept.join(separator);
        if (metrics.horizontalAdvance(candidate) <= width) {
            return candidate;
        }
    }
    const QString last = segments.first() + separator + ellipsis + separator + segments.last();
    // When even root and folder name are too wide together, single characters are cut from the
    // middle.
    return metrics.horizontalAdvance(last) <= width ? last : metrics.elidedText(last, Qt::ElideMiddle, width);
}

// ----- folder dialogs

QCoro::Task<QStringList> MainViewController::PickFoldersAsync(QString title, bool multiple)
{
    QWindow* window = Window();
    if (!window || !m_dialogs) {
        co_return QStringList();
    }
    // The local shared pointer keeps the dialog service alive while its dialog is open, even if
    // the controller is destroyed meanwhile.
    auto dialogs = m_dialogs;
    co_return co_await dialogs->PickFoldersAsync(title, multiple, window);
}

QCoro::Task<std::optional<QString>> MainViewController::PickFolderAsync(QString title)
{
    const QStringList paths = co_await PickFoldersAsync(title, false);
    if (paths.isEmpty()) {
        co_return std::nullopt;
    }
    co_return paths.first();
}

QCoro::Task<void> MainViewController::BrowseAsync()
{
    if (!HasViewModel()) {
        co_return;
    }
    QPointer<MainViewController> self(this);
    const QStringList paths =
        co_await PickFoldersAsync(QStringLiteral("Choose one or more folders of FITS or XISF frames"), true);
    // The controller or the view model may have gone while the dialog was open, so self is tested
    // before the member is read. An empty list means no choice was made and leaves the folder path
    // as it was.
    if (!self || paths.isEmpty() || !m_viewModel) {
        co_return;
    }
    // Several folders travel in one text property: "/data/a" and "/data/b" become "/data/a;
    // /data/b".
    m_viewModel->setProperty("folderPath", paths.join(QStringLiteral("; ")));
}

QCoro::Task<void> MainViewController::ChooseMultiRootAsync()
{
    if (!HasViewModel()) {
        co_return;
    }
    QPointer<MainViewController> self(this);
    const auto root = co_await PickFolderAsync(QStringLiteral("Choose the folder that holds your sessions"));
    // A cancelled dialog keeps the former root and does not move the focus.
    if (!self || !root) {
        co_return;
    }
    // Stores the root and lists the folders under it; the list is focused once the listing has ended.
    if (QPointer<FolderPickerViewModel> picker = Picker()) {
        QCoro::Task<void> listing = picker->SetRootAsync(*root);
        co_await listing;
        if (!self) {
            co_return;
        }
    }
    focusFolderList();
}

QCoro::Task<void> MainViewController::AddMultipleAsync()
{
    QPointer<FolderPickerViewModel> picker = Picker();
    if (!HasViewModel() || !picker) {
        co_return;
    }
    QPointer<MainViewController> self(this);
    // Shows the overlay and lists the remembered root when nothing is listed yet.
    QCoro::Task<void> opening = picker->OpenAsync();
    co_await opening;
    if (!self || !picker) {
        co_return;
    }
    // Read only after OpenAsync has finished. A remembered root that was deleted or unmounted
    // fails the directory test, and the user is asked for another one.
    const QString root = picker->RootPath();
    if (!root.isEmpty() && QFileInfo(root).isDir()) {
        focusFolderList();
    } else {
        QCoro::Task<void> choosing = ChooseMultiRootAsync();
        co_await choosing;
    }
}

FolderPickerViewModel* MainViewController::Picker() const
{
    // Gives null when the view model has no folderPicker or holds another type there, so callers
    // have to test the result.
    return qobject_cast<FolderPickerViewModel*>(Member("folderPicker").value<QObject*>());
}

QVariantList MainViewController::SelectedFolderChoices() const
{
    QVariantList chosen;
    QQuickItem* list = Named(QStringLiteral("FolderPickerList"));
    auto* selection = list ? list->property("selection").value<QItemSelectionModel*>() : nullptr;
    auto* folders = list ? list->property("folders").value<FolderChoiceListModel*>() : nullptr;
    if (!selection || !folders) {
        return chosen;
    }
    // Selected row numbers are turned into the choice objects that toggleChecked takes; a row
    // without an object is skipped.
    for (int row : GridSelection::selectedRows(selection)) {
        if (QObject* choice = folders->at(row)) {
            chosen.append(QVariant::fromValue(choice));
        }
    }
    return chosen;
}

void MainViewController::revealBatchRow(QObject* row)
{
    QQuickItem* grid = Named(QStringLiteral("BatchGrid"));
    if (!grid || !row) {
        return;
    }
    auto* adapter = grid->property("adapter").value<GridTableModel*>();
    auto* proxy = grid->property("proxy").value<GridSortProxy*>();
    auto* selection = grid->property("selection").value<QItemSelectionModel*>();
    if (!adapter || !proxy || !selection) {
        return;
    }
    for (int source = 0; source < adapter->rowCount(); ++source) {
        // The row is found by object identity in the unsorted adapter; a row that is not in it
        // changes nothing.
        if (adapter->rowObject(source).value<QObject*>() == row) {
            // Selection and scrolling count rows as shown, not as stored: if sorting moves source
            // row 5 to the top, row 0 has to be selected.
            const int shown = proxy->proxyRow(source);
            GridSelection::selectOnly(selection, shown);
            QMetaObject::invokeMethod(grid, "revealRow", Q_ARG(QVariant, shown));
            grid->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void MainViewController::focusFolderList()
{
    QQuickItem* list = Named(QStringLiteral("FolderPickerList"));
    QQuickItem* filter = Named(QStringLiteral("FolderPickerFilter"));
    if (!list) {
        return;
    }
    // An empty list has no entry to focus, so the keyboard goes to the filter box instead.
    if (list->property("count").toInt() == 0) {
        if (filter) {
            filter->forceActiveFocus(Qt::TabFocusReason);
        }
        return;
    }
    // The first entry is selected when none is; the entry to focus is the current one when it is selected, else
    // the first selected one.
    auto* selection = list->property("selection").value<QItemSelectionModel*>();
    // With rows 2 and 7 selected, in that order, a current index of 7 is kept and one of 4 becomes
    // 2. With nothing selected, row 0 is selected and becomes current.
    int index = list->property("currentIndex").toInt();
    if (selection) {
        const QList<int> selected = GridSelection::selectedRows(selection);
        if (selected.isEmpty()) {
            GridSelection::clickRow(selection, 0, Qt::NoModifier);
            index = 0;
        } else if (!selected.contains(index)) {
            index = selected.first();
        }
    }
    // A list view without a current entry reports -1, which is not a row that can be scrolled to.
    index = std::max(index, 0);
    list->setProperty("currentIndex", index);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 2 /* Contain */));
    // After the list has laid out the scrolled-to entry.
    QPointer<QQuickItem> guard(list);
    // The zero timer fires from the event loop, after this call has returned. The controller as
    // context drops the callback if it is destroyed first, and the guard covers the list.
    QTimer::singleShot(0, this, [guard, index] {
        if (!guard) {
            return;
        }
        // itemAtIndex gives null for an entry that has no item at the moment; the list itself then
        // takes the focus, so the keyboard stays in it.
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(guard, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
        (entry ? entry : guard.data())->forceActiveFocus(Qt::TabFocusReason);
    });
}

// ----- handlers

void MainViewController::onBrowse()
{
    Start(BrowseAsync());
}

void MainViewController::onAddMultiple()
{
    Start(AddMultipleAsync());
}

void MainViewController::onChooseMultiRoot()
{
    Start(ChooseMultiRootAsync());
}

void MainViewController::onRecentOpening()
{
    // The method is looked up first, so a view model without a recent list is left alone.
    if (HasViewModel() && HasMethod(m_viewModel, "RefreshRecentFolders")) {
        QMetaObject::invokeMethod(m_viewModel, "RefreshRecentFolders");
    }
}

void MainViewController::onRecentPicked(const QVariant& entry)
{
    if (!HasViewModel() || !entry.isValid() || entry.isNull()) {
        return;
    }
    QObject* item = entry.value<QObject*>();
    if (!item) {
        return;
    }
    // The flyout closes before the entry is opened, and also when the view model has no
    // OpenRecent. Forgetting an entry, below, does not send this signal.
    emit closeRecentFlyout();
    if (HasMethod(m_viewModel, "OpenRecent")) {
        QMetaObject::invokeMethod(m_viewModel, "OpenRecent", Q_ARG(QObject*, item));
    }
}

void MainViewController::onRecentForget(const QVariant& entry)
{
    if (!HasViewModel() || !entry.isValid() || entry.isNull()) {
        return;
    }
    QObject* item = entry.value<QObject*>();
    if (item && HasMethod(m_viewModel, "ForgetRecent")) {
        QMetaObject::invokeMethod(m_viewModel, "ForgetRecent", Q_ARG(QObject*, item));
    }
}

void MainViewController::onFrameSelectionChanged(const QVariantList& rows)
{
    if (!HasViewModel()) {
        return;
    }
    // The main view model maps the grid's row objects back to its own shared rows; a view model without
    // setFrameSelection (the stand-in of the view tests) takes the list as its selectedFrames property.
    if (HasMethod(m_viewModel, "setFrameSelection")) {
        QMetaObject::invokeMethod(m_viewModel, "setFrameSelection", Q_ARG(QVariantList, rows));
    } else {
        m_viewModel->setProperty("selectedFrames", rows);
    }
}

void MainViewController::onBatchSelectionChanged(const QVariantList& rows)
{
    // Unlike the frame selection, this one has no property to fall back on: without
    // setBatchSelection the change is dropped.
    if (HasViewModel() && HasMethod(m_viewModel, "setBatchSelection")) {
        QMetaObject::invokeMethod(m_viewModel, "setBatchSelection", Q_ARG(QVariantList, rows));
    }
}

void MainViewController::onWelcomeBackdropPressed()
{
    RunCommand("dismissWelcomeCommand");
}

void MainViewController::onCopyCrashReport()
{
    Start(CopyCrashReportAsync());
}

QCoro::Task<void> MainViewController::CopyCrashReportAsync()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!HasViewModel() || !Window() || !clipboard) {
        co_return;
    }
    // The text is read at the moment of the press, and the button shows "Copied" for 1.5 seconds.
    clipboard->setText(Member("crashReportText").toString());
    m_copyText = QStringLiteral("Copied");
    emit copyButtonTextChanged();
    QPointer<MainViewController> self(this);
    // A local copy of the sleep function keeps it alive during the wait, when the controller and
    // its member may be destroyed.
    auto sleep = m_sleep;
    co_await sleep(std::chrono::milliseconds(1500));
    if (!self) {
        co_return;
    }
    // Each press resets on its own timer: a second press within the wait is reset by the first one's.
    m_copyText = QStringLiteral("Copy report");
    emit copyButtonTextChanged();
}

// ----- keys

bool MainViewController::HasViewModel() const
{
    // This and the tests that follow read the view model at the time of the call, so the key
    // handling sees the current state rather than a stored one.
    return m_viewModel != nullptr;
}
bool MainViewController::CrashVisible() const
{
    return Flag("crashVisible");
}
bool MainViewController::WelcomeVisible() const
{
    return Flag("welcomeVisible");
}
bool MainViewController::PickerVisible() const
{
    return Flag("folderPicker.isVisible");
}
bool MainViewController::ConfirmVisible() const
{
    return Flag("isConfirmVisible");
}
bool MainViewController::PreviewVisible() const
{
    return Flag("isPreviewVisible");
}
bool MainViewController::SettingsVisible() const
{
    return Flag("isSettingsVisible");
}
bool MainViewController::NewLocationVisible() const
{
    return Flag("batch.isNewLocationVisible");
}
bool MainViewController::IsRunning() const
{
    return Flag("isRunning");
}
bool MainViewController::PickerHasSelection() const
{
    return Flag("folderPicker.hasSelection");
}

void MainViewController::Execute(MainViewKeyAction action)
{
    // No state is tested here: the caller has to pick an action that suits what is visible,
    // because RunCommand skips the can-execute rule. Commands of the picker and the batch are
    // reached through a dotted path.
    switch (action) {
    case MainViewKeyAction::CloseCrash: RunCommand("closeCrashCommand"); break;
    case MainViewKeyAction::DismissWelcome: RunCommand("dismissWelcomeCommand"); break;
    case MainViewKeyAction::CancelConfirm: RunCommand("cancelConfirmCommand"); break;
    case MainViewKeyAction::ClosePreview: RunCommand("closePreviewCommand"); break;
    case MainViewKeyAction::CloseSettings: RunCommand("closeSettingsCommand"); break;
    case MainViewKeyAction::CancelNewLocation: RunCommand("batch.cancelNewLocationCommand"); break;
    case MainViewKeyAction::ToggleGuide: RunCommand("toggleGuideCommand"); break;
    // Takes the same way as the browse handler, so the key press returns while the dialog is still
    // open.
    case MainViewKeyAction::Browse: onBrowse(); break;
    case MainViewKeyAction::Scan: RunCommand("scanCommand"); break;
    case MainViewKeyAction::Cancel: RunCommand("cancelCommand"); break;
    case MainViewKeyAction::PickerToggleSelected:
        // The selected choices are handed over in one call, so the picker can treat them as a
        // group; an empty selection passes an empty list.
        if (FolderPickerViewModel* picker = Picker()) {
            picker->toggleChecked(SelectedFolderChoices());
        }
        break;
    case MainViewKeyAction::PickerFocusList: focusFolderList(); break;
    case MainViewKeyAction::PickerAccept: RunCommand("folderPicker.acceptCommand"); break;
    case MainViewKeyAction::PickerCancel: RunCommand("folderPicker.cancelCommand"); break;
    }
}

} // namespace vantorel
