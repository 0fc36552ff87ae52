#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QQuickItem;
class QQuickWindow;

namespace vantorel {

// What a key press of the main window can do.
enum class MainViewKeyAction {
    CloseCrash,
    DismissWelcome,
    CancelConfirm,
    ClosePreview,
    CloseSettings,
    CancelNewLocation,
    ToggleGuide,
    Browse,
    Scan,
    Cancel,
    PickerToggleSelected,
    PickerFocusList,
    PickerAccept,
    PickerCancel,
};

// The window state the keys depend on and the actions they run; the main view answers it from its view model,
// tests fake it.
class MainViewKeyTarget {
public:
    virtual ~MainViewKeyTarget() = default;
    virtual bool HasViewModel() const = 0;
    virtual bool CrashVisible() const = 0;
    virtual bool WelcomeVisible() const = 0;
    virtual bool PickerVisible() const = 0;
    virtual bool ConfirmVisible() const = 0;
    virtual bool PreviewVisible() const = 0;
    virtual bool SettingsVisible() const = 0;
    virtual bool NewLocationVisible() const = 0;
    virtual bool IsRunning() const = 0;
    virtual bool PickerHasSelection() const = 0;
    virtual void Execute(MainViewKeyAction action) = 0;
};

// Where a press comes from, as far as the folder picker's keys care.
struct MainViewKeySource {
    bool InPickerList = false;   // the picker's list or an element inside it
    bool IsPickerFilter = false; // the picker's filter box
    bool IsButton = false;       // a button of any kind, check boxes included
    bool IsCheckBox = false;
};

// The main window's keys, seen before the focused control: an event filter on the window. Overlays take their
// keys in order of precedence (crash, welcome, folder picker, confirmation, preview, settings, new location);
// with none open, F1 toggles the guide, Control+O browses, Control+Enter scans and Escape cancels a running
// scan. A handled press stops there; every other press goes on to the focused control.
class MainViewKeys : public QObject {
    Q_OBJECT
public:
    MainViewKeys(MainViewKeyTarget& target, QQuickWindow* window, QObject* parent = nullptr);
    ~MainViewKeys() override;

    // The action for one press, or none when the press is left alone.
    static std::optional<MainViewKeyAction> Decide(const MainViewKeyTarget& target, int key,
                                                   Qt::KeyboardModifiers modifiers, const MainViewKeySource& source);
    // Classifies the window's focused item (and its ancestors) against the picker's named elements.
    static MainViewKeySource SourceOf(QQuickItem* focused, QQuickItem* pickerList, QQuickItem* pickerFilter);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QQuickItem* Named(const QString& name) const;

    MainViewKeyTarget& m_target;
    QPointer<QQuickWindow> m_window;
};

} // namespace vantorel
