#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

namespace vantorel {

// Runs actions on the UI thread's event loop after input and normal posted work: each action is one event
// posted at Qt::LowEventPriority. Coalescing is the caller's (a queued flag); this only posts. An action still
// waiting when the poster is destroyed never runs. A failure of an action goes to the UI-thread crash handling.
class BackgroundPost final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void Post(std::function<void()> action);

protected:
    bool event(QEvent* event) override;

private:
    class ActionEvent;
    static QEvent::Type ActionType();
};

} // namespace vantorel
