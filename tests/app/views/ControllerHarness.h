#pragma once

// The main view over the QML stand-in view model (ControllerHarness.qml), with the controller's folder dialogs
// answered by a script: the fixture of the controller and folder-picker tests.
#include "app/views/FolderDialogService.h"
#include "app/views/MainViewController.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/grid/FakeRows.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

namespace vantorel::test {

// Answers every folder dialog with a scripted list and remembers how it was asked.
class ScriptedDialogs : public FolderDialogService {
public:
    QStringList Answer;
    QString Title;
    bool Multiple = false;
    int Calls = 0;
    QCoro::Task<QStringList> PickFoldersAsync(QString title, bool multiple, QWindow*) override {
        ++Calls;
        Title = title;
        Multiple = multiple;
        co_return Answer;
    }
};

class ControllerHarness : public ::testing::Test {
protected:
    // The window goes before whatever the derived fixture lent the stand-in view model.
    void TearDown() override {
        window.reset();
        engine.reset();
    }
    // Shows the window over `rows` and hands the controller the scripted dialogs.
    void ShowHarness() {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                  VANTOREL_SOURCE_DIR "/tests/app/views/ControllerHarness.qml")));
        QObject* object = component.createWithInitialProperties({{"rows", QVariant::fromValue<QObject*>(&rows)}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        vm = window->property("viewModel").value<QObject*>();
        auto* view = window->property("mainView").value<QQuickItem*>();
        controller = view ? view->property("controller").value<MainViewController*>() : nullptr;
        ASSERT_TRUE(vm && controller);
        dialogs = std::make_shared<ScriptedDialogs>();
        controller->SetDialogs(dialogs);
    }
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    // Clicks the item where the window shows it, once laid out.
    void Click(QQuickItem* item, Qt::KeyboardModifiers modifiers = {}) { ClickItem(window.get(), item, modifiers); }
    // A key press once the window has laid out what changed.
    template <typename Key>
    void Press(Key key, Qt::KeyboardModifiers modifiers = {}) {
        PressKey(window.get(), key, modifiers);
    }

    FakeRows rows;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QObject* vm = nullptr;
    MainViewController* controller = nullptr;
    std::shared_ptr<ScriptedDialogs> dialogs;
};

} // namespace vantorel::test
