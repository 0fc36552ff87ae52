#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <future>
#include <memory>

namespace vantorel::testing {

// How long a test waits for work it started to come back. Far above what the work needs even on a loaded
// machine: running out is reported as a failure, never left to crash.
constexpr int GenerousWaitMs = 60'000;

// A gate that work on another thread waits at. Open() lets it through; the gate opens itself when it goes, so a
// test that stops early never leaves a thread waiting at it.
class Gate {
public:
    Gate() : m_opened(m_open.get_future().share()) {}
    ~Gate() { Open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open() {
        if (!m_isOpen.exchange(true))
            m_open.set_value();
    }
    // What the held work waits on; it stays valid after the gate is gone.
    std::shared_future<void> Opened() const { return m_opened; }

private:
    std::promise<void> m_open;
    std::shared_future<void> m_opened;
    std::atomic<bool> m_isOpen{false};
};

// Cuts the global thread pool to one thread and holds that thread until Release(), so background work queues
// behind it. On every way out of the test the thread is released, its blocker joined and the pool's size restored.
class HeldPool {
public:
    HeldPool() : m_pool(QThreadPool::globalInstance()), m_threads(m_pool->maxThreadCount()) {
        m_pool->setMaxThreadCount(1);
        m_blocker = QtConcurrent::run([opened = m_gate.Opened()] { opened.wait(); });
    }
    ~HeldPool() {
        Release();
        m_blocker.waitForFinished();
        m_pool->setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void Release() { m_gate.Open(); }

private:
    QThreadPool* m_pool;
    int m_threads;
    Gate m_gate;
    QFuture<void> m_blocker;
};

// Sets *done when the task ends. Everything it uses lives in its own frame, so it may end after the test that
// started it has returned without writing into that test's stack.
template <class T>
QCoro::Task<void> MarkWhenDone(QCoro::Task<T> task, std::shared_ptr<std::atomic<bool>> done) {
    co_await task;
    *done = true;
}

// Pumps events until the flag is set; false when the generous limit ran out.
inline bool WaitForDone(const std::shared_ptr<std::atomic<bool>>& done) {
    return QTest::qWaitFor([&] { return done->load(); }, GenerousWaitMs);
}

} // namespace vantorel::testing
