#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>

namespace vantorel {

// Keeps the starts of requests at least Interval apart, in the order the callers arrived. Lives on the UI thread:
// waiters queue in a FIFO and are resumed one at a time from the event loop. The gate is held only while the rest
// of the interval is waited out, never across an exchange.
//
// The clock must not jump with the wall clock; both it and the sleep are injectable so tests need not wait.
class PacingGate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds DefaultInterval{160};

    explicit PacingGate(std::chrono::milliseconds interval = DefaultInterval);
    PacingGate(const PacingGate&) = delete;
    PacingGate& operator=(const PacingGate&) = delete;

    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetSleep(Sleep sleep) { m_sleep = std::move(sleep); }

    // Returns when this caller may start its request; the time of that start is then the new reference.
    QCoro::Task<> PassAsync();

    // When the last caller passed; the earliest time before anyone did, so the first never waits.
    std::chrono::steady_clock::time_point LastPass() const noexcept { return m_last; }
    std::size_t Waiting() const noexcept { return m_waiters.size(); }

private:
    struct Entry {
        PacingGate* Gate;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> handle) { Gate->m_waiters.push_back(handle); }
        void await_resume() noexcept {}
    };
    void Release();

    std::chrono::milliseconds m_interval;
    Clock m_clock;
    Sleep m_sleep;
    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::time_point::min();
};

} // namespace vantorel
