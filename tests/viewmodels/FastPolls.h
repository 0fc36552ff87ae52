#pragma once
// The Upload tab's filing polls without their real waits: each 3 s wait moves a clock the test owns and takes a
// millisecond, so the event loop still turns between polls.
#include "viewmodels/BatchViewModel.h"

#include <QTimer>

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>

#include <chrono>

namespace vantorel::testing {

inline QCoro::Task<void> OneMillisecond() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
}

inline void UseFastPolls(BatchServices& services, std::chrono::steady_clock::time_point& clock) {
    services.SleepAsync = [&clock](std::chrono::milliseconds duration) {
        clock += duration;
        return OneMillisecond();
    };
    services.Now = [&clock] { return clock; };
}

} // namespace vantorel::testing
