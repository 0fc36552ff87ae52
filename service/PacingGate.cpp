/*
 * Spaces request starts by admitting one caller at a time to measure the time since the last pass
 * and sleep off the rest; each holder must reach Release, or the queue stalls.
 */
#include "service/PacingGate.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotimer.h>

namespace vantorel {

PacingGate::PacingGate(std::chrono::milliseconds interval)
    : m_interval(interval), m_clock([] { return std::chrono::steady_clock::now(); }),
      m_sleep([](std::chrono::milliseconds wait) -> QCoro::Task<> { co_await QCoro::sleepFor(wait); }) {}

bool PacingGate::Entry::await_ready() noexcept {
    if (Gate->m_held)
        return false;
    Gate->m_held = true;
    return true;
}

// m_held stays true during a hand-over, so a newcomer cannot overtake the waiter about to resume.
void PacingGate::Release() {
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // The gate passes straight to the oldest waiter; it resumes from the event loop, not inside this call.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> PacingGate::PassAsync() {
    co_await Entry{this};
    const auto now = m_clock();
    // Testing for min() first avoids an overflowing subtraction.
    if (m_last != std::chrono::steady_clock::time_point::min() && now - m_last < m_interval) {
        // Rounding up keeps the gap whole: 59.6 ms left becomes 60.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(m_interval - (now - m_last));
        try {
            co_await m_sleep(rest);
        } catch (...) {
            Release();
            throw;
        }
    }
    m_last = m_clock();
    Release();
}

} // namespace vantorel
