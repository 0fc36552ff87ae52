/*
 * Checks how the record in sync.json is read, completed and written back, and how the server
 * address is picked from the --server override, the VANTOREL_BASE_URL variable, the saved value
 * and the built-in default. The choice depends on static members of SyncSettings and on the
 * environment, so the fixture sets a known state before each test and resets the static choices
 * after it. Tests place a file in the temporary home, call Load, ReadFile or Update, and then
 * parse the file again to compare the stored values with the returned ones.
 */
#include "service/SyncSettings.h"

#include "tests/state/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <optional>
#include <string>

namespace vantorel {
namespace {

using testing::ReadTestFile;
using testing::TempHome;
using testing::WriteTestFile;

// Restores the process-wide values each test changes.
class SyncSettingsTest : public ::testing::Test {
protected:
    // Starts with no override, no environment variable and the saved server ignored, so a result
    // of "default" can only change through what the test itself sets.
    void SetUp() override {
        SyncSettings::DefaultBaseUrl = QStringLiteral("https://vantorel.example");
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = false;
        m_home.Unset("VANTOREL_BASE_URL");
    }
    // GoogleTest runs this even after a failed ASSERT, so an override set by one test cannot leak
    // into the next.
    void TearDown() override {
        SyncSettings::ServerOverride.reset();
        SyncSettings::HonourSavedServer = true;
    }
    // Reads the disk on each call, so it shows the state after the latest write. The ordered JSON
    // type keeps the keys as they stand in the file, which the key order check relies on.
    nlohmann::ordered_json File() const { return nlohmann::ordered_json::parse(ReadTestFile(m_home.ConfigFolder() / "sync.json")); }

    TempHome m_home;
};

TEST_F(SyncSettingsTest, AFreshProfileGetsAnInstallIdAndTheDefaultServer) {
    const SyncSettings s = SyncSettings::Load();
    EXPECT_EQ(s.BaseUrl, QStringLiteral("https://vantorel.example"));
    EXPECT_EQ(s.ServerSource, QStringLiteral("default"));
    // Must stop the test here: the lines below dereference the identifier.
    ASSERT_TRUE(s.InstallId);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*s.InstallId).hasMatch()) << s.InstallId->toStdString();

    const nlohmann::ordered_json file = File();
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"BaseUrl", "LocationId", "EquipmentId", "Labels", "Folder", "InstallId"}));
    // The file receives the new-record address while the returned BaseUrl is the effective one, so
    // the stored and the used address are separate values.
    EXPECT_EQ(file["BaseUrl"], SyncSettings::NewRecordBaseUrl.toStdString());
    // An unset id is stored as null, but unset labels are stored as an empty text.
    EXPECT_TRUE(file["LocationId"].is_null());
    EXPECT_EQ(file["Labels"], "");
    EXPECT_EQ(file["InstallId"], s.InstallId->toStdString());
    // The next start keeps the identifier.
    EXPECT_EQ(SyncSettings::Load().InstallId, s.InstallId);
}

// One mix of address sources and the choice expected from it. An empty optional means the source
// is not set at all, which differs from a blank text such as "   ".
struct ServerCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* Name;
    bool Honour;
    std::optional<const char*> Saved;
    std::optional<const char*> Environment;
    std::optional<const char*> Option;
    const char* ExpectedUrl;
    const char* ExpectedSource;
};

class SyncSettingsServer : public SyncSettingsTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(SyncSettingsServer, ChoosesTheAddressByPrecedence) {
    const ServerCase& c = GetParam();
    SyncSettings::HonourSavedServer = c.Honour;
    // An install id is stored beside the address, so Load has none to create in these cases.
    if (c.Saved)
        WriteTestFile(m_home.ConfigFolder() / "sync.json",
                      std::string(R"({"BaseUrl": ")") + *c.Saved + R"(", "InstallId": "0123456789abcdef0123456789abcdef"})");
    if (c.Environment)
        m_home.Set("VANTOREL_BASE_URL", *c.Environment);
    if (c.Option)
        ASSERT_TRUE(SyncSettings::SetServerOverride(QString::fromUtf8(*c.Option)));

    const SyncSettings s = SyncSettings::Load();
    EXPECT_EQ(s.BaseUrl, QString::fromUtf8(c.ExpectedUrl));
    EXPECT_EQ(s.ServerSource, QString::fromUtf8(c.ExpectedSource));
    if (c.Saved)
        EXPECT_EQ(File()["BaseUrl"], *c.Saved) << "Load never writes the address back";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSettingsServer,
    ::testing::Values(
        ServerCase{"Default", false, std::nullopt, std::nullopt, std::nullopt, "https://vantorel.example", "default"},
        ServerCase{"SavedIgnoredWhenNotHonoured", false, "http://other.example", std::nullopt, std::nullopt,
                   "https://vantorel.example", "default"},
        ServerCase{"SavedHonoured", true, "http://other.example", std::nullopt, std::nullopt, "http://other.example",
                   "settings"},
        ServerCase{"SavedEqualToDefaultIsDefault", true, "https://vantorel.example", std::nullopt, std::nullopt,
                   "https://vantorel.example", "default"},
        ServerCase{"EnvironmentTrimmedSlashKept", false, std::nullopt, "  http://127.0.0.1:5000/ ", std::nullopt,
                   "http://127.0.0.1:5000/", "VANTOREL_BASE_URL"},
        ServerCase{"BlankEnvironmentIgnored", false, std::nullopt, "   ", std::nullopt, "https://vantorel.example",
                   "default"},
        ServerCase{"ServerOptionWinsOverEnvironment", false, std::nullopt, "http://127.0.0.1:5000",
                   "http://127.0.0.1:6000", "http://127.0.0.1:6000", "--server"},
        ServerCase{"ServerOptionWinsOverSaved", true, "http://other.example", std::nullopt, "https://third.example/",
                   "https://third.example/", "--server"}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.Name); });

TEST_F(SyncSettingsTest, TheServerOptionTakesOnlyHttpAddresses) {
    // Another scheme, no scheme, an empty text and a scheme without a host must all be refused.
    for (const char* bad : {"ftp://example.org", "example.org", "", "http://", "file:///etc/passwd"}) {
        EXPECT_FALSE(SyncSettings::SetServerOverride(QString::fromUtf8(bad))) << bad;
        // A refused address must leave the override empty, not half set.
        EXPECT_FALSE(SyncSettings::ServerOverride) << bad;
    }
    // The scheme is accepted in capitals, and a port and a path may follow the host.
    EXPECT_TRUE(SyncSettings::SetServerOverride(QStringLiteral("HTTPS://vantorel.example:8443/base")));
}

TEST_F(SyncSettingsTest, ABlankInstallIdIsReplacedAndSaved) {
    // Blanks alone count as no identifier. The labels are there to show that saving the new
    // identifier keeps the other values.
    WriteTestFile(m_home.ConfigFolder() / "sync.json", R"({"InstallId": "   ", "Labels": "narrowband"})");
    const SyncSettings s = SyncSettings::Load();
    ASSERT_TRUE(s.InstallId);
    EXPECT_EQ(s.InstallId->size(), 32);
    EXPECT_EQ(File()["InstallId"], s.InstallId->toStdString());
    EXPECT_EQ(File()["Labels"], "narrowband");
}

TEST_F(SyncSettingsTest, BrokenOrNullFilesReadAsNewRecordsAndAreReplacedByTheNextUpdate) {
    // In turn: a JSON null, a text cut off in the middle, a fraction where a whole id belongs, and
    // an array instead of an object.
    for (const char* content : {"null", "{\"Labels\": ", "{\"LocationId\": 1.5}", "[1]"}) {
        WriteTestFile(m_home.ConfigFolder() / "sync.json", content);
        const SyncSettings s = SyncSettings::ReadFile();
        EXPECT_EQ(s.BaseUrl, SyncSettings::NewRecordBaseUrl) << content;
        EXPECT_FALSE(s.LocationId) << content;
        // Update has to start from a new record here, since the broken content gives it nothing to
        // build on.
        SyncSettings::Update([](SyncSettings& file) { file.LocationId = 7; });
        EXPECT_EQ(File()["LocationId"], 7) << content;
        EXPECT_EQ(File()["EquipmentId"], nullptr) << content;
    }
}

TEST_F(SyncSettingsTest, EachUpdateReadsTheFileAfresh) {
    SyncSettings::Update([](SyncSettings& s) { s.Labels = QStringLiteral("first"); });
    SyncSettings::Update([](SyncSettings& s) { s.EquipmentId = 42; });
    // Would wipe the 42 if it wrote a record that had not taken in the second update.
    SyncSettings::Update([](SyncSettings& s) { s.Labels = QStringLiteral("second"); });
    EXPECT_EQ(File()["Labels"], "second");
    EXPECT_EQ(File()["EquipmentId"], 42);
    EXPECT_EQ(SyncSettings::ReadFile().Labels, QStringLiteral("second"));
}

} // namespace
} // namespace vantorel
