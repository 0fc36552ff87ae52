#pragma once

// The Upload tab against the local stand-in of the service, arranged as the program arranges it: one HTTP
// client, the sign-in state signed in with the account's API token, the service client, and the account's
// lists as loaded from the stand-in (records created on the service are appended to them, as the account view
// model does).
#include "BatchTestNight.h"
#include "ViewModelTestSupport.h"
#include "service/ClientIdentity.h"
#include "service/VantorelAuth.h"
#include "service/VantorelClient.h"
#include "state/AppSettings.h"
#include "tests/service/FakeService.h"
#include "viewmodels/BatchViewModel.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vantorel::testing {

class BatchStandInFixture : public ViewModelTest {
protected:
    // The stand-in's records; its account signs in with the token "ann-api-token".
    explicit BatchStandInFixture(const char* seed) : m_seed(seed) {}

    void SetUp() override {
        ViewModelTest::SetUp();
        service = std::make_unique<FakeService>(m_seed);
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
        projects = RunSync(client->GetProjectsAsync()).Value;
    }
    void TearDown() override {
        vm.reset();
        client.reset();
        auth.reset();
        http.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ViewModelTest::TearDown();
    }
    // The Upload tab's services over the client and the lists as loaded.
    BatchServices Services() {
        BatchServices services = BatchServices::ForClient(*client);
        services.IsSignedIn = [this] { return auth->ApiToken().has_value(); };
        services.Locations = [this] { return locations; };
        services.Equipments = [this] { return equipments; };
        services.Projects = [this] { return projects; };
        services.Labels = [this] { return labels; };
        services.AddLocation = [this](const Location& location) { locations.append(location); };
        services.AddEquipment = [this](const Equipment& equipment) { equipments.append(equipment); };
        return services;
    }
    // The view model over these services, each footer line it shows recorded.
    void Make(BatchServices services) {
        vm = std::make_unique<BatchViewModel>(std::move(services), AppSettings::Current());
        QObject::connect(vm.get(), &BatchViewModel::uploadStatusChanged, vm.get(),
                         [this] { footer.append(vm->UploadStatus()); });
    }
    // The account's lists and the night handed to the view model and grouped.
    void Fill() {
        vm->OnListsChanged();
        vm->SetFrames(night.Rows());
        vm->Rebuild();
    }
    static void WaitFor(const std::function<bool()>& condition) {
        QDeadlineTimer limit(std::chrono::minutes(1));
        while (!condition() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        ASSERT_TRUE(condition());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<FakeService> service;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<VantorelAuth> auth;
    std::unique_ptr<VantorelClient> client;
    QList<Location> locations;
    QList<Equipment> equipments;
    QList<Project> projects;
    QString labels; // the upload tags
    TestNight night;
    std::unique_ptr<BatchViewModel> vm;
    QStringList footer;

private:
    const char* m_seed;
};

} // namespace vantorel::testing
