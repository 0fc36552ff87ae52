#pragma once

// The Upload tab against the local stand-in of the service, for creating locations and equipment: one HTTP
// client, the sign-in state signed in with the account's API token, the service client, the account's lists as
// loaded from the stand-in (records created on the service are appended to them, as the account view model
// does), and the place search pointed at the stand-in.
#include "BatchTestNight.h"
#include "ViewModelTestSupport.h"
#include "service/ClientIdentity.h"
#include "service/VantorelAuth.h"
#include "service/VantorelClient.h"
#include "sessions/PlaceLookup.h"
#include "state/AppSettings.h"
#include "tests/service/FakeService.h"
#include "viewmodels/BatchViewModel.h"

#include <QAbstractItemModelTester>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

// One account: a backyard location, the Esprit rig's equipment, no projects; and two places for the search.
inline const char* const CreateSeed = R"({"accounts": [
  {"username": "ann", "apiToken": "ann-api-token",
   "locations": [{"id": 1, "name": "Backyard", "description": null, "latitude": 52.2297, "longitude": 21.0322,
                  "altitude": 100}],
   "equipments": [{"id": 11, "name": "Esprit rig", "telescope": "Esprit 100", "camera": "ZWO ASI2600MM Pro",
                   "focuser": null, "filterWheel": null, "mount": null, "focalLength": 550, "pixelSize": 3.76,
                   "sensorWidth": 23.49, "sensorHeight": 15.7}],
   "projects": []}
 ],
 "places": [{"lat": "-23.2376", "lon": "16.3614", "display_name": "Hakos, Khomas, Namibia"},
            {"lat": "52.2297", "lon": "21.0122", "display_name": "Warsaw, Poland"}]})";

// A site far from the backyard, with a name; one with coordinates only; elevation in metres.
inline const HeaderEntries FarmSite = {
    {"OBSERVAT", "Hakos Farm"}, {"SITELAT", "-23.2376"}, {"SITELONG", "16.3614"}, {"SITEELEV", "1843.4"}};
inline const HeaderEntries UnnamedSite = {{"SITELAT", "-31.2734"}, {"SITELONG", "149.0612"}};

class CreateRecordsTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        service = std::make_unique<FakeService>(CreateSeed);
        http = std::make_unique<HttpClient>(std::chrono::seconds(30));
        ClientIdentity::Apply(*http);
        http->AddDefaultHeader("Accept", "application/json");
        auth = std::make_unique<VantorelAuth>(*http);
        auth->BaseUrl = service->BaseUrl();
        client = std::make_unique<VantorelClient>(*http, *auth);
        RunSync(auth->UseApiTokenAsync(QStringLiteral("ann-api-token")));
        ASSERT_TRUE(auth->ApiToken());
        locations = RunSync(client->GetLocationsAsync()).Value;
        equipments = RunSync(client->GetEquipmentsAsync()).Value;
        ASSERT_EQ(locations.size(), 1);
        ASSERT_EQ(equipments.size(), 1);
        savedSearchHost = PlaceLookup::SearchHost;
        PlaceLookup::SearchHost = service->BaseUrl();
    }
    void TearDown() override {
        PlaceLookup::SearchHost = savedSearchHost;
        testers.clear();
        vm.reset();
        client.reset();
        auth.reset();
        http.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ViewModelTest::TearDown();
    }
    BatchServices Services() {
        BatchServices services = BatchServices::ForClient(*client);
        services.IsSignedIn = [this] { return auth->ApiToken().has_value(); };
        services.Locations = [this] { return locations; };
        services.Equipments = [this] { return equipments; };
        services.Projects = [] { return QList<Project>(); };
        services.Labels = [] { return QString(); };
        services.AddLocation = [this](const Location& location) { locations.append(location); };
        services.AddEquipment = [this](const Equipment& equipment) { equipments.append(equipment); };
        services.ApiToken = [this] { return signedOut ? QString() : auth->ApiToken().value_or(QString()); };
        return services;
    }
    // The view model over the night, with the confirmation hook recording each question.
    void Open(bool withConfirmation = true) {
        vm = std::make_unique<BatchViewModel>(Services(), AppSettings::Current());
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            vm->Groups(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        if (withConfirmation)
            vm->ConfirmCreate = [this](const QString& title, const QString& message, std::function<void()> action) {
                questions.push_back({title, message, std::move(action)});
            };
        QObject::connect(vm.get(), &BatchViewModel::uploadStatusChanged, vm.get(),
                         [this] { footer.append(vm->UploadStatus()); });
        vm->OnListsChanged();
        vm->SetFrames(night.Rows());
        vm->Rebuild();
    }
    BatchGroupRowPtr Row(int index) const { return vm->Groups()->Rows().at(static_cast<std::size_t>(index)); }
    // The row of a target (the rows are sorted by the grouping, not by the test).
    BatchGroupRowPtr RowOf(const QString& target) const {
        for (const auto& row : vm->Groups()->Rows())
            if (row->Group()->Target == target)
                return row;
        QStringList known;
        for (const auto& row : vm->Groups()->Rows())
            known.append(row->Group()->Target);
        ADD_FAILURE() << "no row for " << target.toStdString() << " among " << known.join(", ").toStdString();
        return nullptr;
    }
    // The requests that created records (POSTs to the account's lists), oldest first.
    std::vector<nlohmann::json> Creations() const {
        std::vector<nlohmann::json> found;
        for (auto& request : service->Requests())
            if (request["method"] == "POST" && request["target"].get<std::string>().rfind("/api/v1/list/", 0) == 0)
                found.push_back(request);
        return found;
    }
    std::vector<nlohmann::json> Searches() const {
        std::vector<nlohmann::json> found;
        for (auto& request : service->Requests())
            if (request["target"].get<std::string>().rfind("/search", 0) == 0)
                found.push_back(request);
        return found;
    }
    static nlohmann::json Body(const nlohmann::json& request) {
        return nlohmann::json::parse(request["body"].get<std::string>());
    }
    static void WaitFor(const std::function<bool()>& condition) {
        QDeadlineTimer limit(std::chrono::minutes(1));
        while (!condition() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        ASSERT_TRUE(condition());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    struct Question {
        QString Title;
        QString Message;
        std::function<void()> Action;
    };

    std::unique_ptr<FakeService> service;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<VantorelAuth> auth;
    std::unique_ptr<VantorelClient> client;
    QList<Location> locations;
    QList<Equipment> equipments;
    QString savedSearchHost;
    bool signedOut = false; // the view model sees no token
    TestNight night;
    std::unique_ptr<BatchViewModel> vm;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    std::vector<Question> questions;
    QStringList footer;
};

} // namespace vantorel::testing
