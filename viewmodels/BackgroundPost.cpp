#include "viewmodels/BackgroundPost.h"

#include "viewmodels/UiFailures.h"

#include <QCoreApplication>

#include <utility>

namespace vantorel {

class BackgroundPost::ActionEvent final : public QEvent {
public:
    explicit ActionEvent(std::function<void()> action) : QEvent(ActionType()), Action(std::move(action)) {}
    std::function<void()> Action;
};

QEvent::Type BackgroundPost::ActionType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void BackgroundPost::Post(std::function<void()> action) {
    QCoreApplication::postEvent(this, new ActionEvent(std::move(action)), Qt::LowEventPriority);
}

bool BackgroundPost::event(QEvent* event) {
    if (event->type() != ActionType())
        return QObject::event(event);
    const std::function<void()> action = std::move(static_cast<ActionEvent*>(event)->Action);
    if (action)
        UiFailures::Guard(action);
    return true;
}

} // namespace vantorel
