#pragma once

// The new-location overlay in a window over a real upload view model whose look-up and creation are held
// until the test lets them finish, so that the card can be looked at while they run.
#include "UploadWindowFixture.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

namespace vantorel::test {

// A site far from the account's only location, and a rig the account has no record of.
inline const HeaderEntries FarSite = {{"OBSERVAT", "Hakos Farm"}, {"SITELAT", "-23.2376"}, {"SITELONG", "16.3614"}};

// Work that ends when the test says so.
struct Hold {
    bool Released = false;
    int Started = 0;
};

inline QCoro::Task<void> Until(Hold* hold) {
    ++hold->Started;
    while (!hold->Released) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5);
        co_await timer;
    }
}

inline QCoro::Task<PlaceLookupResult> HeldLookup(Hold* hold, PlaceLookupResult result) {
    QCoro::Task<void> waiting = Until(hold);
    co_await std::move(waiting);
    co_return result;
}

inline QCoro::Task<BatchAnswer<Location>> HeldCreation(Hold* hold, BatchAnswer<Location> answer) {
    QCoro::Task<void> waiting = Until(hold);
    co_await std::move(waiting);
    co_return answer;
}

class NewLocationOverlayFixture : public UploadWindowFixture {
protected:
    void TearDown() override {
        lookup.Released = creation.Released = true;
        UploadWindowFixture::TearDown();
    }
    BatchServices Services() {
        BatchServices services;
        services.IsSignedIn = [] { return true; };
        services.Locations = [this] { return locations; };
        services.Equipments = [] { return QList<Equipment>(); };
        services.Projects = [] { return QList<Project>(); };
        services.Labels = [] { return QString(); };
        services.ApiToken = [] { return QStringLiteral("token"); };
        services.Username = [] { return QStringLiteral("ann"); };
        services.BaseUrl = [] { return QStringLiteral("http://127.0.0.1:1"); };
        services.FindPlaceAsync = [this](QString) { return HeldLookup(&lookup, found); };
        services.CreateLocationAsync = [this](CreateLocationRequest) { return HeldCreation(&creation, answer); };
        services.AddLocation = [this](const Location& location) { locations.append(location); };
        return services;
    }
    // The view model over one session at the far site, the dialog opened for its row, and the window.
    void Open() {
        night.AddMany(3, "ngc253", RigB + FarSite + Sky("NGC 253", "11.89", "-25.29"));
        locations = {MakeLocation(1, QStringLiteral("Backyard"), 52.23, 21.03)};
        MakeBatch(Services());
        ASSERT_EQ(vm->Groups()->Count(), 1);
        vm->OpenNewLocation({vm->Groups()->Rows().front()});
        Load("NewLocationHarness.qml", {{"batch", QVariant::fromValue<QObject*>(vm.get())}});
    }
    void Click(const QString& name) {
        QQuickItem* item = Item(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ClickOn(item);
    }
    void WaitUntil(const std::function<bool()>& condition) {
        QDeadlineTimer limit(std::chrono::seconds(20));
        while (!condition() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(condition());
    }

    QList<Location> locations;
    Hold lookup;
    Hold creation;
    PlaceLookupResult found{true, -23.2376, 16.3614, QStringLiteral("Hakos, Khomas, Namibia")};
    BatchAnswer<Location> answer{MakeLocation(7, QStringLiteral("Hakos Farm"), -23.2376, 16.3614), std::nullopt};
};

} // namespace vantorel::test
