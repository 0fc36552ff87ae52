#pragma once

// The new-location overlay in a window over a real upload view model whose look-up and creation are held
// until the test lets them finish, so that the card can be looked at while they run.
#include "state/AppSettings.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/state/TempHome.h"
#include "tests/viewmodels/BatchTestNight.h"
#include "viewmodels/BatchViewModel.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdlib>
#include <memory>

namespace vantorel::test {

using namespace vantorel::testing;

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

class NewLocationOverlayFixture : public ::testing::Test {
protected:
    void StartApp(GuiPlatform platform) {
        EnsureGuiApp(platform);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        home = std::make_unique<TempHome>();
        AppSettings::Current() = AppSettings::Load();
    }
    void TearDown() override {
        lookup.Released = creation.Released = true;
        window.reset();
        engine.reset();
        QCoreApplication::processEvents();
        vm.reset();
        home.reset();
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
        vm = std::make_unique<BatchViewModel>(Services(), AppSettings::Current());
        vm->OnListsChanged();
        vm->SetFrames(night.Rows());
        vm->Rebuild();
        ASSERT_EQ(vm->Groups()->Count(), 1);
        vm->OpenNewLocation({vm->Groups()->Rows().front()});
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                  VANTOREL_SOURCE_DIR "/tests/app/upload/NewLocationHarness.qml")));
        QObject* object = component.createWithInitialProperties({{"batch", QVariant::fromValue<QObject*>(vm.get())}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    QPoint Centre(QQuickItem* item) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void Click(const QString& name) {
        QQuickItem* item = Item(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, Centre(item));
    }
    void WaitUntil(const std::function<bool()>& condition) {
        QDeadlineTimer limit(std::chrono::seconds(20));
        while (!condition() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(condition());
    }
    QImage Shot(const char* name) {
        QImage image = Grab(window.get());
        if (const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR"))
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
        return image;
    }

    std::unique_ptr<TempHome> home;
    TestNight night;
    QList<Location> locations;
    Hold lookup;
    Hold creation;
    PlaceLookupResult found{true, -23.2376, 16.3614, QStringLiteral("Hakos, Khomas, Namibia")};
    BatchAnswer<Location> answer{MakeLocation(7, QStringLiteral("Hakos Farm"), -23.2376, 16.3614), std::nullopt};
    std::unique_ptr<BatchViewModel> vm;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace vantorel::test
