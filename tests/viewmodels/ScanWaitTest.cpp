#include "viewmodels/MainViewModel.h"

#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/ViewModelTestSupport.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <ostream>

namespace vantorel::testing {
namespace {

// A result that counts its live copies, so a test sees whether a future's result has been let go.
class Counted {
public:
    Counted() { ++Live; }
    Counted(const Counted&) { ++Live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --Live; }

    static inline std::atomic<int> Live{0};
};

// Which of the scan's two futures finishes first: its background work (a listing, the measuring), the cancel, or
// the work already before the wait starts.
enum class First { Work, Cancel, WorkBeforeTheWait };

struct WaitCase {
    const char* Name;
    First Finishes;

    friend void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.Name; }
};

class ScanWaitTest : public ViewModelTest, public ::testing::WithParamInterface<WaitCase> {};

// The wait ends as soon as either future has finished, and once both have finished and their last copies are
// gone the work's result is gone too: the wait leaves nothing on them that keeps a scan's listing alive. The work
// runs on the thread pool as a scan's listing does (a task's future, unlike a promise's, keeps what was attached
// to it until its last copy goes).
TEST_P(ScanWaitTest, EndsOnTheFirstToFinishAndKeepsNeitherAlive) {
    const First first = GetParam().Finishes;
    const int before = Counted::Live.load();
    {
        Gate gate;
        QFuture<Counted> work = QtConcurrent::run([opened = gate.Opened()] {
            opened.wait();
            return Counted();
        });
        QPromise<void> cancel;
        cancel.start();
        if (first == First::WorkBeforeTheWait) {
            gate.Open();
            work.waitForFinished();
        }

        auto done = std::make_shared<std::atomic<bool>>(false);
        UiFailures::StartDetached(
            MarkWhenDone(MainViewModel::FirstFinished(work, cancel.future()), done));
        if (first != First::WorkBeforeTheWait) {
            QCoreApplication::processEvents();
            EXPECT_FALSE(done->load()) << "the wait ended before either future finished";
            if (first == First::Work)
                gate.Open();
            else
                cancel.finish();
        }
        ASSERT_TRUE(WaitForDone(done));
        if (first == First::Cancel)
            EXPECT_FALSE(work.isFinished()) << "a cancel ends the wait without waiting for the work";
        // The work finishes after a cancel has ended the wait, and the cancel signal of a scan finishes at its end.
        gate.Open();
        if (first != First::Cancel)
            cancel.finish();
        work.waitForFinished();
        // The pool has let go of the task as well.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(GenerousWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(Counted::Live.load(), before + 1) << "the work's future holds its result";
    }
    EXPECT_EQ(Counted::Live.load(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanWaitTest,
                         ::testing::Values(WaitCase{"WorkFirst", First::Work}, WaitCase{"CancelFirst", First::Cancel},
                                           WaitCase{"WorkBeforeTheWait", First::WorkBeforeTheWait}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vantorel::testing
