#pragma once

#include "state/AppSettings.h"
#include "state/CrashReports.h"
#include "tests/state/TempHome.h"
#include "viewmodels/UiFailures.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>

// Readable texts in assertion messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantorel::testing {

// The culture and time zone every view-model test runs in: English (United States) and Europe/Berlin, whose
// clocks change twice a year.
inline void PinCultureAndZone() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// The one application object of the test process (offscreen, so no display is needed).
inline void EnsureApp() {
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "viewmodel-tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// A test with its own home folder, fresh settings and fresh crash-report state.
class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        PinCultureAndZone();
        EnsureApp();
        m_home = std::make_unique<TempHome>();
        AppSettings::Current() = AppSettings::Load();
        CrashReports::ResetForTesting();
        UiFailures::SetFatalHandler([this] { ++FatalCount; });
    }
    void TearDown() override {
        UiFailures::SetFatalHandler({});
        m_home.reset();
    }

    const TempHome& Home() const { return *m_home; }

    // The crash reports written so far.
    int CrashReportCount() const {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(CrashReports::Folder(), error))
            count += entry.path().filename().string().rfind("crash-", 0) == 0 ? 1 : 0;
        return count;
    }

    int FatalCount = 0;

private:
    std::unique_ptr<TempHome> m_home;
};

template <class T> T RunTask(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
inline void RunTask(QCoro::Task<void> task) {
    QCoro::waitFor(std::move(task));
}

} // namespace vantorel::testing
