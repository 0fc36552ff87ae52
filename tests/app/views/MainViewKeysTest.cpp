/*
 * Checks the keyboard rules of the main view at three levels. A table of cases feeds
 * MainViewKeys::Decide with a set of open overlays, a key, its modifiers and the kind of focused
 * item, and compares the action it returns. A small QML window then shows which presses the
 * installed filter handles and which still reach the focused control. The last test checks how a
 * focused item is classified. FakeTarget stands behind the first two: it answers state questions
 * from a bit mask and records the actions it is told to run.
 */
#include "app/views/MainViewKeys.h"
#include "tests/app/QuickTestSupport.h"

#include <QQmlComponent>

using namespace vantorel;
using namespace vantorel::test;
using Action = MainViewKeyAction;

namespace {

// One bit for each state, so that a case can combine several with |, as in Crash | Picker. A new
// entry needs the next free power of two, or two states would be switched on together.
enum Open : unsigned {
    None = 0,
    Crash = 1,
    Welcome = 2,
    Picker = 4,
    Confirm = 8,
    Preview = 16,
    Settings = 32,
    NewLocation = 64,
    Running = 128,
    Ticked = 256,
    // Stated in the negative so that None, the zero mask, means an idle view with its view model
    // present.
    NoViewModel = 512,
};

// The mask is fixed at construction: running an action is recorded but closes nothing. After
// PickerAccept the picker therefore still counts as open, which the window test below depends on.
class FakeTarget : public MainViewKeyTarget {
public:
    explicit FakeTarget(unsigned open = None)
        : m_open(open)
    {
    }
    bool HasViewModel() const override { return !(m_open & NoViewModel); }
    bool CrashVisible() const override { return m_open & Crash; }
    bool WelcomeVisible() const override { return m_open & Welcome; }
    bool PickerVisible() const override { return m_open & Picker; }
    bool ConfirmVisible() const override { return m_open & Confirm; }
    bool PreviewVisible() const override { return m_open & Preview; }
    bool SettingsVisible() const override { return m_open & Settings; }
    bool NewLocationVisible() const override { return m_open & NewLocation; }
    bool IsRunning() const override { return m_open & Running; }
    bool PickerHasSelection() const override { return m_open & Ticked; }
    void Execute(MainViewKeyAction action) override { Executed.push_back(action); }
    // In the order of execution, so tests can compare whole sequences; a test clears it between
    // phases.
    std::vector<MainViewKeyAction> Executed;

private:
    unsigned m_open;
};

struct KeyCase {
    // Doubles as the test's name, so it must be unique in the table and hold only letters, digits
    // and underscores.
    const char* Name;
    unsigned Open;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    MainViewKeySource Source;
    // nullopt means that the view takes no action for the press.
    std::optional<Action> Expected;
};

// GoogleTest prints a parameter through this operator, so a failure names the case instead of
// dumping its bytes.
std::ostream& operator<<(std::ostream& os, const KeyCase& c)
{
    return os << c.Name;
}

const MainViewKeySource kNowhere{};
// These values are positional: list, filter, button, check box. All four are bools, so reordering
// the fields of MainViewKeySource would still compile and silently change the cases.
const MainViewKeySource kList{true, false, false, false};
// A check box counts as a button too, hence both of the last flags; the first says that it sits in
// a list row.
const MainViewKeySource kListCheckBox{true, false, true, true};
const MainViewKeySource kFilter{false, true, false, false};
const MainViewKeySource kButton{false, false, true, false};
const MainViewKeySource kCheckBox{false, false, true, true};

// Pairs of open states pin the precedence for Escape: crash, then picker, confirm, preview,
// settings, new location and last the running scan. Crash also beats welcome, which takes Escape
// but lets other keys through: Welcome | Picker with Down in the filter still gives
// PickerFocusList. The picker, confirm and new location cases show shortcuts being swallowed while
// those are open. In the picker, Enter accepts only with something ticked and with the focus off a
// button, while Space toggles only from the list itself and stays a typed character in the filter.
const KeyCase kCases[] = {
    {"NoViewModelIgnoresEverything", NoViewModel | Running, Qt::Key_Escape, {}, kNowhere, std::nullopt},
    {"CrashBlocksF1", Crash, Qt::Key_F1, {}, kNowhere, std::nullopt},
    {"CrashBlocksControlO", Crash, Qt::Key_O, Qt::ControlModifier, kNowhere, std::nullopt},
    {"CrashBlocksControlEnter", Crash, Qt::Key_Return, Qt::ControlModifier, kNowhere, std::nullopt},
    {"CrashEscapeCloses", Crash, Qt::Key_Escape, {}, kNowhere, Action::CloseCrash},
    {"CrashBeforePicker", Crash | Picker, Qt::Key_Escape, {}, kNowhere, Action::CloseCrash},
    {"CrashBeforeWelcome", Crash | Welcome, Qt::Key_Escape, {}, kNowhere, Action::CloseCrash},
    {"WelcomeEscapeDismisses", Welcome, Qt::Key_Escape, {}, kNowhere, Action::DismissWelcome},
    {"WelcomeLetsF1Through", Welcome, Qt::Key_F1, {}, kNowhere, Action::ToggleGuide},
    {"WelcomeLetsControlOThrough", Welcome, Qt::Key_O, Qt::ControlModifier, kNowhere, Action::Browse},
    {"WelcomeThenPickerKeys", Welcome | Picker, Qt::Key_Down, {}, kFilter, Action::PickerFocusList},
    {"PickerEscapeCancels", Picker, Qt::Key_Escape, {}, kNowhere, Action::PickerCancel},
    {"PickerBeforeConfirm", Picker | Confirm, Qt::Key_Escape, {}, kNowhere, Action::PickerCancel},
    {"PickerSwallowsNothingElse", Picker, Qt::Key_F1, {}, kNowhere, std::nullopt},
    {"PickerEnterOnButtonLeftAlone", Picker | Ticked, Qt::Key_Return, {}, kButton, std::nullopt},
    {"PickerEnterOnCheckBoxLeftAlone", Picker | Ticked, Qt::Key_Enter, {}, kCheckBox, std::nullopt},
    {"PickerEnterInFilterAccepts", Picker | Ticked, Qt::Key_Return, {}, kFilter, Action::PickerAccept},
    {"PickerKeypadEnterAccepts", Picker | Ticked, Qt::Key_Enter, {}, kList, Action::PickerAccept},
    {"PickerEnterWithNothingTicked", Picker, Qt::Key_Return, {}, kFilter, std::nullopt},
    {"PickerSpaceInListToggles", Picker, Qt::Key_Space, {}, kList, Action::PickerToggleSelected},
    {"PickerSpaceOnRowCheckBoxLeftAlone", Picker, Qt::Key_Space, {}, kListCheckBox, std::nullopt},
    {"PickerSpaceInFilterTypes", Picker, Qt::Key_Space, {}, kFilter, std::nullopt},
    {"PickerDownInFilterFocusesList", Picker, Qt::Key_Down, {}, kFilter, Action::PickerFocusList},
    {"PickerDownInListNavigates", Picker, Qt::Key_Down, {}, kList, std::nullopt},
    {"ConfirmEscapeCancels", Confirm, Qt::Key_Escape, {}, kNowhere, Action::CancelConfirm},
    {"ConfirmBlocksF1", Confirm, Qt::Key_F1, {}, kNowhere, std::nullopt},
    {"ConfirmBeforePreview", Confirm | Preview, Qt::Key_Escape, {}, kNowhere, Action::CancelConfirm},
    {"PreviewEscapeCloses", Preview | Settings, Qt::Key_Escape, {}, kNowhere, Action::ClosePreview},
    {"SettingsEscapeCloses", Settings | NewLocation, Qt::Key_Escape, {}, kNowhere, Action::CloseSettings},
    {"NewLocationEscapeCancels", NewLocation | Running, Qt::Key_Escape, {}, kNowhere, Action::CancelNewLocation},
    {"NewLocationBlocksControlEnter", NewLocation, Qt::Key_Return, Qt::ControlModifier, kNowhere, std::nullopt},
    {"F1TogglesGuide", None, Qt::Key_F1, {}, kNowhere, Action::ToggleGuide},
    {"ShiftF1TogglesGuide", None, Qt::Key_F1, Qt::ShiftModifier, kNowhere, Action::ToggleGuide},
    {"ControlF1TogglesGuide", None, Qt::Key_F1, Qt::ControlModifier, kNowhere, Action::ToggleGuide},
    {"ControlOBrowses", None, Qt::Key_O, Qt::ControlModifier, kNowhere, Action::Browse},
    {"ControlShiftOBrowses", None, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, kNowhere, Action::Browse},
    {"PlainOIgnored", None, Qt::Key_O, {}, kNowhere, std::nullopt},
    {"ControlEnterScans", None, Qt::Key_Return, Qt::ControlModifier, kNowhere, Action::Scan},
    {"ControlKeypadEnterScans", None, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, kNowhere,
     Action::Scan},
    {"ControlEnterWhileRunningStillScans", Running, Qt::Key_Return, Qt::ControlModifier, kNowhere, Action::Scan},
    {"PlainEnterIgnored", None, Qt::Key_Return, {}, kNowhere, std::nullopt},
    {"EscapeIdleIgnored", None, Qt::Key_Escape, {}, kNowhere, std::nullopt},
    {"EscapeRunningCancels", Running, Qt::Key_Escape, {}, kNowhere, Action::Cancel},
    {"ControlEscapeRunningCancels", Running, Qt::Key_Escape, Qt::ControlModifier, kNowhere, Action::Cancel},
    {"OtherKeysIgnored", Running, Qt::Key_A, Qt::ControlModifier, kNowhere, std::nullopt},
};

class KeyRuleTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRuleTest, DecidesAsTheOverlaysAllow)
{
    const KeyCase& c = GetParam();
    // A fresh target for each case, so no state carries over from one row of the table to the
    // next.
    FakeTarget target(c.Open);
    EXPECT_EQ(MainViewKeys::Decide(target, c.Key, c.Modifiers, c.Source), c.Expected);
}

// The generator puts the case's name in place of an index, so a single rule can be run or found by
// name.
INSTANTIATE_TEST_SUITE_P(Keys, KeyRuleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The filter on a real window: it sees presses before the focused control, and a press it handles never
// reaches that control.
class KeyWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApp(GuiPlatform::Offscreen);
        engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine.get());
        // Two counters tell the outcomes apart: fieldKeys counts presses that got as far as the
        // text field, and typed holds what the user's edits made of them. A press stopped by the
        // filter changes neither.
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            Window {
                width: 400; height: 300; visible: true
                property int fieldKeys: 0
                property string typed: ""
                TextField { objectName: "FolderPickerFilter"; y: 0; width: 200
                            onTextEdited: typed = text; Keys.onPressed: fieldKeys++ }
                ListView { objectName: "FolderPickerList"; y: 50; width: 200; height: 100; model: 3
                           delegate: CheckBox { objectName: "row" + index; text: "row " + index } }
                Button { objectName: "accept"; y: 200; text: "Add" }
            }
        )", QUrl());
        // The cast gives null both when the QML fails to load and when its root is not a window;
        // the assertion below catches either.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window);
        // Focus and key delivery need a window that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QQuickItem* Item(const QString& name) { return FindItem(window->contentItem(), name); }

    // Declared before the window so that it is destroyed after it: QML objects must not outlive
    // their engine.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(KeyWindowTest, HandledPressesStopAtTheWindow)
{
    FakeTarget target(Picker | Ticked);
    // Declared after target and so destroyed first, which keeps the target alive for as long as
    // the filter can call it.
    MainViewKeys keys(target, window.get());
    QQuickItem* filter = Item("FolderPickerFilter");
    filter->forceActiveFocus();
    // FakeTarget does not move the focus, so the field keeps it through all four presses. Down and
    // Return are handled by the filter. Space and X pass through, which leaves " x" in the field
    // and a key count of 2.
    PressKey(window.get(), Qt::Key_Down);
    PressKey(window.get(), Qt::Key_Return);
    PressKey(window.get(), Qt::Key_Space);
    PressKey(window.get(), Qt::Key_X);
    EXPECT_EQ(target.Executed, (std::vector<Action>{Action::PickerFocusList, Action::PickerAccept}));
    EXPECT_EQ(window->property("typed").toString(), " x");
    EXPECT_EQ(window->property("fieldKeys").toInt(), 2);

    // A check box in the list keeps Space and Enter for itself.
    QQuickItem* row = Item("row1");
    ASSERT_NE(row, nullptr);
    row->forceActiveFocus();
    // Forgets the actions of the first phase, so that the check below sees only the check box's
    // presses.
    target.Executed.clear();
    PressKey(window.get(), Qt::Key_Space);
    PressKey(window.get(), Qt::Key_Return);
    EXPECT_TRUE(target.Executed.empty());
    // One Space has ticked the box. Had the filter taken it, the box would still be clear.
    EXPECT_TRUE(row->property("checked").toBool());
    // Escape belongs to the picker wherever the focus is, even on a check box that keeps its other
    // keys.
    PressKey(window.get(), Qt::Key_Escape);
    EXPECT_EQ(target.Executed, std::vector<Action>{Action::PickerCancel});
}

TEST(KeySourceTest, ClassifiesTheFocusedItem)
{
    EnsureGuiApp(GuiPlatform::Offscreen);
    QQuickItem list;
    // Declared after its parent, so it is destroyed first and the parent never tries to delete an
    // object on the stack.
    QQuickItem inner(&list);
    inner.setParentItem(&list);
    QQuickItem filter;
    // The focused item is a child of the list, not the list itself: a descendant must count as
    // being inside it.
    const auto fromInner = MainViewKeys::SourceOf(&inner, &list, &filter);
    EXPECT_TRUE(fromInner.InPickerList);
    EXPECT_FALSE(fromInner.IsPickerFilter);
    const auto fromFilter = MainViewKeys::SourceOf(&filter, &list, &filter);
    EXPECT_TRUE(fromFilter.IsPickerFilter);
    EXPECT_FALSE(fromFilter.InPickerList);
    // A window may have no focused item at all; null then has to give an empty source and not be
    // dereferenced.
    const auto none = MainViewKeys::SourceOf(nullptr, &list, &filter);
    EXPECT_FALSE(none.InPickerList || none.IsPickerFilter || none.IsButton);
}

} // namespace
