#pragma once
// The base of the end-to-end window tests: the main window's harness over a real main view model that talks to
// the local stand-in of the service, with the filing polls' waits passing at once on the test's own clock.
#include "service/SyncSettings.h"
#include "state/AppSettings.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/service/FakeService.h"
#include "tests/viewmodels/FastPolls.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "viewmodels/MainViewModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <string>

namespace vantorel::testing {

class EndToEndWindowTest : public ViewModelTest {
protected:
    // After ViewModelTest::SetUp, for the tests that talk to the service: the stand-in seeded with `seed` becomes the service, and the welcome card,
    // which would cover the toolbar, stays away.
    void StartService(const std::string& seed) {
        m_service = std::make_unique<FakeService>(seed);
        SyncSettings::HonourSavedServer = false;
        SyncSettings::ServerOverride = m_service->BaseUrl();
        AppSettings::Current().ShowWelcome = false;
    }
    void TearDown() override {
        Close();
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
        m_service.reset();
        if (QCoreApplication::instance())
            ViewModelTest::TearDown();
    }
    // Closes the window and lets go of the view model, as quitting the program does.
    void Close() {
        m_window.reset();
        m_engine.reset();
        if (m_vm) {
            m_vm->StopScanWorkers();
            m_vm->CloseScanCache();
        }
        m_vm.reset();
    }
    // The main view over a new main view model made with `services`.
    void Show(ScanServices services) {
        services.AdjustBatch = [this](BatchServices& batch) { UseFastPolls(batch, m_clock); };
        ShowWindow(std::make_unique<MainViewModel>(std::move(services), nullptr));
    }
    // The main view over the given view model.
    void ShowWindow(std::unique_ptr<MainViewModel> vm) {
        m_vm = std::move(vm);
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(m_engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                     VANTOREL_SOURCE_DIR "/tests/app/views/EndToEndHarness.qml")));
        QObject* object =
            component.createWithInitialProperties({{"viewModel", QVariant::fromValue<QObject*>(m_vm.get())}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 30000));
    }
    QQuickItem* Item(const QString& name) const { return vantorel::test::FindItem(m_window->contentItem(), name); }
    // Lets the window lay out what changed (see vantorel::test::Settle).
    void Settle() { ASSERT_TRUE(vantorel::test::Settle(m_window.get())); }
    // Clicks the middle of the item where the window shows it, once laid out (the "Use token" button was clicked
    // where it sat before the token box opened above it).
    void Click(QQuickItem* item) { vantorel::test::ClickItem(m_window.get(), item); }

    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<MainViewModel> m_vm;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::chrono::steady_clock::time_point m_clock{};
};

} // namespace vantorel::testing
