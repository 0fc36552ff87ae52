#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>

namespace vantorel {

// A command of a view model, bound by the views: `canExecute` says whether it may run now (QML re-reads it on
// canExecuteChanged) and `execute()` runs it. `executeUnchecked()` runs it without asking: the window's keys act
// whatever a command's rule says, so every body a key reaches must be safe at any time. Nothing thrown by a body
// leaves either: failures go to the UI-thread crash handling.
class Command : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Commands belong to their view model")
    Q_PROPERTY(bool canExecute READ CanExecute NOTIFY canExecuteChanged)
public:
    using QObject::QObject;

    virtual bool CanExecute() const = 0;
    // Runs the body when CanExecute() holds; otherwise does nothing.
    Q_INVOKABLE virtual void execute() = 0;
    // Runs the body whatever CanExecute() says (an asynchronous command also while its previous run goes on).
    Q_INVOKABLE virtual void executeUnchecked() = 0;
    // Asks the views to read CanExecute() again.
    void RaiseCanExecuteChanged() { emit canExecuteChanged(); }

signals:
    void canExecuteChanged();
};

// A command whose body runs at once on the UI thread, with an optional rule for when it may run.
class RelayCommand final : public Command {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Commands belong to their view model")
public:
    RelayCommand(std::function<void()> body, std::function<bool()> canExecute, QObject* parent);

    bool CanExecute() const override;
    void execute() override;
    void executeUnchecked() override;

private:
    std::function<void()> m_body;
    std::function<bool()> m_canExecute;
};

// A command that runs with a parameter from the view (the object of a grid row, say); run without one it does
// nothing. It may always run.
class ParameterCommand final : public Command {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Commands belong to their view model")
public:
    ParameterCommand(std::function<void(QObject* parameter)> body, QObject* parent);
    bool CanExecute() const override { return true; }
    Q_INVOKABLE void execute() override;
    void executeUnchecked() override { execute(); }
    Q_INVOKABLE void execute(QObject* parameter);

private:
    std::function<void(QObject*)> m_body;
};

// A command whose body is a coroutine. It is unavailable while its previous run has not finished; a failure of
// the body is a UI-thread failure.
class AsyncCommand final : public Command {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Commands belong to their view model")
public:
    AsyncCommand(std::function<QCoro::Task<void>()> body, QObject* parent);

    bool CanExecute() const override { return m_running == 0; }
    void execute() override;
    void executeUnchecked() override;
    bool IsRunning() const noexcept { return m_running > 0; }

    // Runs the body and completes when it has (tests and callers that must wait on it). Does nothing while a
    // run is in progress.
    QCoro::Task<void> ExecuteAsync();

private:
    QCoro::Task<void> RunAsync();

    std::function<QCoro::Task<void>()> m_body;
    int m_running = 0; // runs in progress; more than one only when started unchecked
};

} // namespace vantorel
