/*
 * Runs place look-ups to completion against a fake search service and checks the answer, the
 * request that went out and the log file. SearchHost is static state that nothing here puts back,
 * so each test points it at its own service before its first look-up. The log is read from the
 * temporary home's data folder, so that home is created before anything can be logged.
 */
#include "sessions/PlaceLookup.h"

#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vantorel {
namespace {

using testing::FakeService;
using testing::ReadTestFile;
using testing::RunSync;
using testing::TempHome;

// Coordinates and display name are compared only when Found is true; rows that find nothing leave
// them zero or empty.
struct PlaceCase {
    const char* Name;
    const char* Query;
    bool Found;
    double Latitude;
    double Longitude;
    const char* DisplayName;
};

class PlaceLookupFind : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceLookupFind, AsksTheSearchServiceForTheFirstSettlement) {
    TempHome home;
    FakeService service;
    PlaceLookup::SearchHost = service.BaseUrl();
    const PlaceCase& c = GetParam();
    const PlaceLookupResult result = RunSync(PlaceLookup::FindAsync(QString::fromUtf8(c.Query)));
    EXPECT_EQ(result.Found, c.Found);
    if (c.Found) {
        EXPECT_DOUBLE_EQ(result.Latitude, c.Latitude);
        EXPECT_DOUBLE_EQ(result.Longitude, c.Longitude);
        EXPECT_EQ(result.DisplayName, QString::fromUtf8(c.DisplayName));
    }
    EXPECT_FALSE(std::filesystem::exists(home.DataFolder() / "signin.log")) << "nothing failed, nothing logged";
}

// Finding nothing is a normal outcome, not a failure: those three rows must leave no log file
// either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceLookupFind,
    ::testing::Values(PlaceCase{"Found", "warsaw", true, 52.2297, 21.0122, "Warsaw, Poland"},
                      PlaceCase{"NothingFound", "Atlantis", false, 0, 0, ""},
                      PlaceCase{"EmptyLatitude", "Nowhere", false, 0, 0, ""},
                      PlaceCase{"Blank", "   ", false, 0, 0, ""}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.Name); });

// The base address ends in a slash here, yet the target must hold just one before "search". The
// outer blanks go, inner ones become %20, and the accented letter becomes its two UTF-8 bytes,
// %C3%B3.
TEST(PlaceLookup, SendsTheTrimmedQueryPercentEncodedWithItsProductToken) {
    TempHome home;
    FakeService service;
    PlaceLookup::SearchHost = service.BaseUrl() + QStringLiteral("/");
    const PlaceLookupResult result = RunSync(PlaceLookup::FindAsync(QStringLiteral(" Krak\u00f3w Old Town ")));
    EXPECT_TRUE(result.Found);
    RunSync(PlaceLookup::FindAsync(QStringLiteral("   ")));
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u) << "a blank query sends nothing";
    EXPECT_EQ(requests[0]["target"], "/search?format=jsonv2&limit=1&featureType=settlement&q=Krak%C3%B3w%20Old%20Town");
    EXPECT_TRUE(requests[0]["headers"]["User-Agent"].get<std::string>().starts_with("VantorelApp/0.1 (+"));
}

// Covers an error status, and a success status whose latitude is a number where the reader wants
// text. Neither escapes as an exception: both give Found false and a log entry quoting the query
// untrimmed, as the blank in ' warsaw' shows.
TEST(PlaceLookup, FailuresAreLoggedWithTheQueryAndFindNothing) {
    TempHome home;
    FakeService service;
    PlaceLookup::SearchHost = service.BaseUrl();
    service.Fault({{"path", "/search"}, {"status", 503}, {"body", "busy"}});
    EXPECT_FALSE(RunSync(PlaceLookup::FindAsync(QStringLiteral(" warsaw"))).Found);
    service.Fault({{"path", "/search"}, {"status", 200}, {"body", R"([{"lat": 52.2, "lon": "21.0"}])"}});
    EXPECT_FALSE(RunSync(PlaceLookup::FindAsync(QStringLiteral("Warsaw"))).Found);
    const std::string log = ReadTestFile(home.DataFolder() / "signin.log");
    EXPECT_NE(log.find("  place lookup for ' warsaw' failed: the search service returned 503 ServiceUnavailable\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  place lookup for 'Warsaw' failed: "), std::string::npos) << log;
}

} // namespace
} // namespace vantorel
