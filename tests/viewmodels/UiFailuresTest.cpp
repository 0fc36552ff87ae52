/*
 * Checks what becomes of an exception thrown in a detached task, in a UI task and in a guarded
 * callback. The two task tests throw from the event loop after the starting call has returned, so
 * they spin the loop until a report file appears and then search its text.
 */
#include "viewmodels/UiFailures.h"

#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/ViewModelTestSupport.h"

#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <fstream>

namespace vantorel::testing {
namespace {

class UiFailuresTest : public ViewModelTest {
protected:
    // Takes the greatest path in string order among the crash files. With none present the stream
    // fails to open and the result is empty.
    std::string NewestReport() const {
        std::string newest;
        for (const auto& entry : std::filesystem::directory_iterator(CrashReports::Folder()))
            if (entry.path().filename().string().rfind("crash-", 0) == 0)
                newest = std::max(newest, entry.path().string());
        std::ifstream file(newest);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
};

// Awaiting the timer suspends the coroutine, so the throw happens on resumption and not inside the
// call that starts it.
QCoro::Task<void> FailLater(const char* message) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    throw std::runtime_error(message);
}

TEST_F(UiFailuresTest, ADetachedTasksFailureIsReportedAsABackgroundFailure) {
    UiFailures::StartDetached(FailLater("lost in the background"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return CrashReportCount() == 1; }, GenerousWaitMs));
    const std::string report = NewestReport();
    EXPECT_NE(report.find("lost in the background"), std::string::npos);
    EXPECT_NE(report.find(CrashReports::TaskFailed), std::string::npos);
    // A background failure must not reach the fatal handler installed by the fixture.
    EXPECT_EQ(FatalCount, 0);
}

TEST_F(UiFailuresTest, AUiTasksFailureIsAUiThreadFailure) {
    UiFailures::StartUiTask(FailLater("command body broke"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return CrashReportCount() == 1; }, GenerousWaitMs));
    const std::string report = NewestReport();
    EXPECT_NE(report.find("command body broke"), std::string::npos);
    EXPECT_NE(report.find(CrashReports::KeptRunning), std::string::npos);
}

TEST_F(UiFailuresTest, GuardKeepsAnExceptionFromLeaving) {
    bool after = false;
    UiFailures::Guard([] { throw std::logic_error("inside a slot"); });
    after = true;
    EXPECT_TRUE(after);
    // No waiting is needed: Guard has written the report by the time it returns.
    EXPECT_EQ(CrashReportCount(), 1);
}

} // namespace
} // namespace vantorel::testing
