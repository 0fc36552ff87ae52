/*
 * Merges bursts of refresh requests into one posted event. Request sets the pending mark and
 * posts; event clears the mark and runs the callback under UiFailures::Guard.
 */
#include "viewmodels/BackgroundPost.h"

#include "viewmodels/UiFailures.h"

#include <QCoreApplication>

#include <utility>

namespace vantorel {

BackgroundPost::BackgroundPost(std::function<void()> refresh, QObject* parent)
    : QObject(parent), m_refresh(std::move(refresh)) {}

QEvent::Type BackgroundPost::RunType() {
    // Registered once on first use and shared by all instances.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void BackgroundPost::Request() {
    if (m_pending)
        return;
    m_pending = true;
    QCoreApplication::postEvent(this, new QEvent(RunType()), Qt::LowEventPriority);
}

bool BackgroundPost::event(QEvent* event) {
    // Other events must reach QObject, which handles deleteLater and queued calls.
    if (event->type() != RunType())
        return QObject::event(event);
    m_pending = false;
    if (m_refresh)
        UiFailures::Guard(m_refresh);
    return true;
}

} // namespace vantorel
