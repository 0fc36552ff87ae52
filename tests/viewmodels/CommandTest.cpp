#include "viewmodels/Command.h"

#include "tests/viewmodels/ViewModelTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

#include <stdexcept>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// Ends every waiting body when the test says so.
class Gate : public QObject {
    Q_OBJECT
public:
    void Open() { emit opened(); }
signals:
    void opened();
};

class CommandTest : public ViewModelTest {};

TEST_F(CommandTest, RelayCommandRunsUncheckedWhatItsRuleRefuses) {
    int runs = 0;
    bool allowed = false;
    RelayCommand command([&] { ++runs; }, [&] { return allowed; }, nullptr);
    command.execute();
    EXPECT_EQ(runs, 0) << "execute() asks the rule";
    command.executeUnchecked();
    EXPECT_EQ(runs, 1) << "executeUnchecked() does not";
    allowed = true;
    command.execute();
    EXPECT_EQ(runs, 2);
}

TEST_F(CommandTest, AsyncCommandRunsUncheckedWhileItsPreviousRunGoesOn) {
    Gate gate;
    int started = 0;
    int finished = 0;
    AsyncCommand command(
        [&]() -> QCoro::Task<void> {
            ++started;
            co_await qCoro(&gate, &Gate::opened);
            ++finished;
        },
        nullptr);
    QSignalSpy availability(&command, &Command::canExecuteChanged);

    command.execute();
    EXPECT_TRUE(command.IsRunning());
    EXPECT_FALSE(command.CanExecute());
    command.execute();
    EXPECT_EQ(started, 1) << "execute() waits for the previous run";
    command.executeUnchecked();
    EXPECT_EQ(started, 2) << "executeUnchecked() starts another run at once";
    EXPECT_EQ(availability.count(), 1) << "unavailable once, not once per run";

    gate.Open(); // both runs wait on the same gate
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }));
    EXPECT_FALSE(command.IsRunning());
    EXPECT_TRUE(command.CanExecute());
    EXPECT_EQ(availability.count(), 2) << "available again once, when the last run has ended";
}

TEST_F(CommandTest, AsyncCommandStaysUnavailableUntilItsLastUncheckedRunEnds) {
    Gate first;
    Gate second;
    int calls = 0;
    AsyncCommand command(
        [&]() -> QCoro::Task<void> {
            Gate* gate = ++calls == 1 ? &first : &second;
            co_await qCoro(gate, &Gate::opened);
        },
        nullptr);
    command.executeUnchecked();
    command.executeUnchecked();
    first.Open();
    QTest::qWait(10);
    EXPECT_TRUE(command.IsRunning()) << "the second run still goes on";
    EXPECT_FALSE(command.CanExecute());
    second.Open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.CanExecute(); }));
}

TEST_F(CommandTest, UncheckedFailuresGoToTheCrashHandling) {
    RelayCommand relay([] { throw std::runtime_error("relay body failed"); }, [] { return false; }, nullptr);
    EXPECT_NO_THROW(relay.executeUnchecked());
    AsyncCommand async(
        []() -> QCoro::Task<void> {
            throw std::logic_error("async body failed");
            co_return;
        },
        nullptr);
    EXPECT_NO_THROW(async.executeUnchecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return CrashReportCount() == 2; }));
    EXPECT_FALSE(async.IsRunning()) << "a failed run still ends";
}

} // namespace

#include "CommandTest.moc"
