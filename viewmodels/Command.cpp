#include "viewmodels/Command.h"

#include <QPointer>

#include "viewmodels/UiFailures.h"

namespace vantorel {

RelayCommand::RelayCommand(std::function<void()> body, std::function<bool()> canExecute, QObject* parent)
    : Command(parent), m_body(std::move(body)), m_canExecute(std::move(canExecute)) {}

bool RelayCommand::CanExecute() const {
    if (!m_canExecute)
        return true;
    bool result = false;
    UiFailures::Guard([&] { result = m_canExecute(); });
    return result;
}

void RelayCommand::execute() {
    UiFailures::Guard([&] {
        if (CanExecute())
            m_body();
    });
}

void RelayCommand::executeUnchecked() {
    UiFailures::Guard([&] { m_body(); });
}

ParameterCommand::ParameterCommand(std::function<void(QObject*)> body, QObject* parent)
    : Command(parent), m_body(std::move(body)) {}

void ParameterCommand::execute() {}

void ParameterCommand::execute(QObject* parameter) {
    UiFailures::Guard([&] { m_body(parameter); });
}

AsyncCommand::AsyncCommand(std::function<QCoro::Task<void>()> body, QObject* parent)
    : Command(parent), m_body(std::move(body)) {}

void AsyncCommand::execute() {
    if (m_running > 0)
        return;
    UiFailures::StartUiTask(ExecuteAsync());
}

void AsyncCommand::executeUnchecked() {
    UiFailures::StartUiTask(RunAsync());
}

QCoro::Task<void> AsyncCommand::ExecuteAsync() {
    if (m_running > 0)
        co_return;
    QCoro::Task<void> run = RunAsync();
    co_await run;
}

QCoro::Task<void> AsyncCommand::RunAsync() {
    if (++m_running == 1)
        RaiseCanExecuteChanged();
    // The count comes down however the body ends; its failure then goes on to the caller. The command may be gone
    // by then (its view model was destroyed while the body waited on background work). It is available again
    // when the last run in progress has ended.
    struct Reset {
        QPointer<AsyncCommand> Command;
        ~Reset() {
            if (!Command)
                return;
            if (--Command->m_running == 0)
                Command->RaiseCanExecuteChanged();
        }
    } reset{this};
    QCoro::Task<void> body = m_body();
    co_await body;
}

} // namespace vantorel
