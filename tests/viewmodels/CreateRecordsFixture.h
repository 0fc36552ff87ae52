#pragma once

// The Upload tab against the local stand-in of the service, for creating locations and equipment: the
// program's arrangement of client and lists, and the place search pointed at the stand-in.
#include "BatchStandInFixture.h"
#include "sessions/PlaceLookup.h"

#include <QAbstractItemModelTester>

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

class CreateRecordsTest : public BatchStandInFixture {
protected:
    CreateRecordsTest() : BatchStandInFixture(CreateSeed) {}

    void SetUp() override {
        BatchStandInFixture::SetUp();
        ASSERT_EQ(locations.size(), 1);
        ASSERT_EQ(equipments.size(), 1);
        savedSearchHost = PlaceLookup::SearchHost;
        PlaceLookup::SearchHost = service->BaseUrl();
    }
    void TearDown() override {
        PlaceLookup::SearchHost = savedSearchHost;
        testers.clear();
        BatchStandInFixture::TearDown();
    }
    BatchServices Services() {
        BatchServices services = BatchStandInFixture::Services();
        services.ApiToken = [this] { return signedOut ? QString() : auth->ApiToken().value_or(QString()); };
        return services;
    }
    // The view model over the night, with the confirmation hook recording each question.
    void Open(bool withConfirmation = true) {
        Make(Services());
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            vm->Groups(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        if (withConfirmation)
            vm->ConfirmCreate = [this](const QString& title, const QString& message, std::function<void()> action) {
                questions.push_back({title, message, std::move(action)});
            };
        Fill();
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
    struct Question {
        QString Title;
        QString Message;
        std::function<void()> Action;
    };

    QString savedSearchHost;
    bool signedOut = false; // the view model sees no token
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    std::vector<Question> questions;
};

} // namespace vantorel::testing
