/*
 * Turns key presses of a window into main view actions before the focused item sees them. Each
 * press reaches eventFilter, which has SourceOf classify the focused item, gives that and the
 * target's state to Decide, and runs the outcome through the target's Execute. Decide and SourceOf
 * are static and keep no state, so their answer depends on their arguments alone.
 */
#include "app/views/MainViewKeys.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace vantorel {
namespace {

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Searches the visual children depth first, root included; when a name occurs twice, the first
// match in that order wins.
QQuickItem* FindNamed(QQuickItem* root, const QString& name)
{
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

std::optional<MainViewKeyAction> PickerKey(const MainViewKeyTarget& target, int key, const MainViewKeySource& source)
{
    switch (key) {
    case Qt::Key_Space:
        // A focused check box in the list keeps its own Space; a press consumed here would never
        // reach it.
        if (source.InPickerList && !source.IsCheckBox) {
            return MainViewKeyAction::PickerToggleSelected;
        }
        return std::nullopt;
    case Qt::Key_Down:
        if (source.IsPickerFilter) {
            return MainViewKeyAction::PickerFocusList;
        }
        return std::nullopt;
    case Qt::Key_Escape:
        return MainViewKeyAction::PickerCancel;
    default:
        // Enter on a focused button is left to that button, so it never doubles as accepting the
        // selection.
        if (IsEnter(key) && !source.IsButton && target.PickerHasSelection()) {
            return MainViewKeyAction::PickerAccept;
        }
        return std::nullopt;
    }
}

} // namespace

MainViewKeys::MainViewKeys(MainViewKeyTarget& target, QQuickWindow* window, QObject* parent)
    : QObject(parent)
    , m_target(target)
    , m_window(window)
{
    if (m_window) {
        m_window->installEventFilter(this);
    }
}

MainViewKeys::~MainViewKeys()
{
    // The window may be destroyed first; the QPointer is then null and there is no filter left to
    // remove.
    if (m_window) {
        m_window->removeEventFilter(this);
    }
}

std::optional<MainViewKeyAction> MainViewKeys::Decide(const MainViewKeyTarget& target, int key,
                                                      Qt::KeyboardModifiers modifiers,
                                                      const MainViewKeySource& source)
{
    if (!target.HasViewModel()) {
        return std::nullopt;
    }
    const bool escape = key == Qt::Key_Escape;
    // An open crash overlay returns for every key, so none of the shortcuts below can run beneath
    // it.
    if (target.CrashVisible()) {
        return escape ? std::optional(MainViewKeyAction::CloseCrash) : std::nullopt;
    }
    // Only Escape is taken here. Other keys go on to the checks below, so F1 still toggles the
    // guide over the welcome overlay when no other overlay is open.
    if (target.WelcomeVisible() && escape) {
        return MainViewKeyAction::DismissWelcome;
    }
    if (target.PickerVisible()) {
        return PickerKey(target, key, source);
    }
    if (target.ConfirmVisible()) {
        return escape ? std::optional(MainViewKeyAction::CancelConfirm) : std::nullopt;
    }
    if (target.PreviewVisible()) {
        return escape ? std::optional(MainViewKeyAction::ClosePreview) : std::nullopt;
    }
    if (target.SettingsVisible()) {
        return escape ? std::optional(MainViewKeyAction::CloseSettings) : std::nullopt;
    }
    if (target.NewLocationVisible()) {
        return escape ? std::optional(MainViewKeyAction::CancelNewLocation) : std::nullopt;
    }
    // Further modifiers are ignored. Qt adds KeypadModifier to the keypad's Enter, so comparing
    // for Control alone would miss Control with that key.
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (key == Qt::Key_F1) {
        return MainViewKeyAction::ToggleGuide;
    }
    if (key == Qt::Key_O && control) {
        return MainViewKeyAction::Browse;
    }
    if (IsEnter(key) && control) {
        return MainViewKeyAction::Scan;
    }
    if (escape && target.IsRunning()) {
        return MainViewKeyAction::Cancel;
    }
    return std::nullopt;
}

MainViewKeySource MainViewKeys::SourceOf(QQuickItem* focused, QQuickItem* pickerList, QQuickItem* pickerFilter)
{
    MainViewKeySource source;
    if (!focused) {
        return source;
    }
    source.IsPickerFilter = pickerFilter && focused == pickerFilter;
    // Matching by class name also covers types derived in QML. A check box sets both flags, since
    // QQuickCheckBox derives from QQuickAbstractButton.
    source.IsCheckBox = focused->inherits("QQuickCheckBox");
    source.IsButton = focused->inherits("QQuickAbstractButton");
    for (QQuickItem* item = focused; item; item = item->parentItem()) {
        if (pickerList && item == pickerList) {
            source.InPickerList = true;
            break;
        }
    }
    return source;
}

QQuickItem* MainViewKeys::Named(const QString& name) const
{
    return m_window ? FindNamed(m_window->contentItem(), name) : nullptr;
}

bool MainViewKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Both items are looked up anew on each press, so no pointer goes stale when the layout
    // creates or destroys them in between.
    const MainViewKeySource source =
        SourceOf(m_window->activeFocusItem(), Named(QStringLiteral("FolderPickerList")),
                 Named(QStringLiteral("FolderPickerFilter")));
    const auto action = Decide(m_target, key->key(), key->modifiers(), source);
    if (!action) {
        return false;
    }
    key->accept();
    m_target.Execute(*action);
    return true;
}

} // namespace vantorel
