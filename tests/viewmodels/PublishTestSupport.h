#pragma once

// Test support for the account view model: the stand-in of the service seeded with the accounts these tests use,
// a fake clock whose sleeps end when the test moves time on, and waiting on the event loop for real loopback
// exchanges.

#include "service/SyncSettings.h"
#include "tests/service/FakeService.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "viewmodels/PublishViewModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroFuture>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

// "ann" has two locations, one equipment set and one project; "bob" has a list of his own, so that answers
// meant for one account are told from the other's.
inline std::string AccountSeed(int annLocations = 2) {
    std::string locations;
    for (int i = 0; i < annLocations; ++i) {
        if (i > 0)
            locations += ",";
        locations += R"({"id": )" + std::to_string(100 + i) + R"(, "name": "Site )" + std::to_string(i + 1) +
                     R"(", "description": null, "latitude": 52.1, "longitude": 21.0, "altitude": 110})";
    }
    return R"({"accounts": [
  {"username": "ann", "apiToken": "ann-api-token",
   "locations": [)" + locations + R"(],
   "equipments": [{"id": 21, "name": "", "telescope": "FRA400", "camera": "ASI2600MM", "focuser": null,
                   "filterWheel": null, "mount": null, "focalLength": 400, "pixelSize": 3.76,
                   "sensorWidth": 23.5, "sensorHeight": 15.7}],
   "projects": [{"id": 31, "name": "M31 mosaic", "targetName": "M31", "ra": 10.68, "dec": 41.27,
                 "locationId": 100, "equipmentId": 21, "status": "active", "collaboration": true, "owned": false,
                 "totalExposureTime": 3600, "mosaicIds": [], "panelIds": [], "frameCount": 12}]},
  {"username": "bob", "apiToken": "bob-api-token",
   "locations": [{"id": 900, "name": "Bob's roof", "description": null, "latitude": 1, "longitude": 2,
                  "altitude": 3}],
   "equipments": [], "projects": []}
 ], "places": []})";
}

// Time that moves only when the test says so. A sleep ends when the clock passes its deadline or its stop token
// is triggered (then it yields false).
class FakeClock {
public:
    std::chrono::milliseconds Now{0};

    PublishServices Services() {
        PublishServices services;
        services.Sleep = [this](std::chrono::milliseconds delay, std::stop_token stop) {
            return SleepAsync(delay, std::move(stop));
        };
        return services;
    }

    // Moves time on and lets every sleep that is due finish.
    void Advance(std::chrono::milliseconds step) {
        Now += step;
        for (auto& sleeper : m_sleepers) {
            if (sleeper.Deadline <= Now && !sleeper.Promise->future().isFinished())
                sleeper.Promise->finish();
        }
        Settle();
    }

    int SleepCount() const { return static_cast<int>(m_sleepers.size()); }

    // Runs the event loop until nothing is left to do right now.
    static void Settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

private:
    struct Sleeper {
        std::chrono::milliseconds Deadline;
        std::shared_ptr<QPromise<void>> Promise;
    };

    QCoro::Task<bool> SleepAsync(std::chrono::milliseconds delay, std::stop_token stop) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_sleepers.push_back({Now + delay, promise});
        QFuture<void> done = promise->future();
        std::stop_callback wake(stop, [promise] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [promise] {
                    if (!promise->future().isFinished())
                        promise->finish();
                },
                Qt::QueuedConnection);
        });
        co_await done;
        co_return !stop.stop_requested();
    }

    std::vector<Sleeper> m_sleepers;
};

// The sign-in link that the service's sign-in page shows to ann for the attempt whose page address is given.
inline QString SignInLinkFor(FakeService& service, const QString& signInUrl) {
    const QString state = QUrlQuery(QUrl(signInUrl)).queryItemValue(QStringLiteral("state"));
    const auto [status, page] =
        service.Get(QStringLiteral("/desktop-auth?state=") + state + QStringLiteral("&username=ann"));
    if (status != 200)
        return QString();
    const qsizetype start = page.indexOf("vantorel://");
    const qsizetype end = page.indexOf('<', start);
    return QString::fromUtf8(page.mid(start, end - start)).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Runs the event loop until the task has ended and gives its value.
template <class T> T Await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
inline void Await(QCoro::Task<void> task) {
    QCoro::waitFor(std::move(task));
}

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets the event loop run for a while (for checking that nothing happens).
inline void RunFor(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace vantorel::testing
