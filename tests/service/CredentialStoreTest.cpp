// Runs against a real secret store: scripts/with-keyring.sh (used by scripts/test.sh) provides one.
#include "service/CredentialStore.h"

#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using testing::ReadTestFile;
using testing::RunSync;
using testing::TempHome;
using testing::WriteTestFile;

// Each test gets its own temporary home, so no credential file carries over from one test to the
// next. The path must be the one CredentialStore uses, since the tests read and replace that file
// behind its back.
class CredentialStoreTest : public ::testing::Test {
protected:
    std::filesystem::path FilePath() const { return m_home.ConfigFolder() / "sync-token.json"; }
    // Reads the file afresh at each call, so a copy taken before a save or delete keeps the
    // earlier content.
    std::string FileText() const { return ReadTestFile(FilePath()); }
    TempHome m_home;
};

// The file keeps the user name, address and time, but a null in place of the token. Loading has to
// join the file with the secret store's entry to give all three values back.
TEST_F(CredentialStoreTest, TheTokenGoesToTheSecretStoreAndComesBack) {
    RunSync(CredentialStore::SaveAsync(QStringLiteral("tok-7f3a9c"), QStringLiteral("ada"),
                                       QStringLiteral("http://127.0.0.1:5000")));
    const std::string text = FileText();
    EXPECT_EQ(text.find("tok-7f3a9c"), std::string::npos) << text;
    const auto file = nlohmann::ordered_json::parse(text);
    EXPECT_TRUE(file["apiToken"].is_null());
    EXPECT_EQ(file["username"], "ada");
    EXPECT_EQ(file["baseUrl"], "http://127.0.0.1:5000");
    EXPECT_TRUE(file["savedUtc"].get<std::string>().ends_with("Z"));

    const auto loaded = RunSync(CredentialStore::LoadAsync());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ApiToken, QStringLiteral("tok-7f3a9c"));
    EXPECT_EQ(loaded->Username, QStringLiteral("ada"));
    EXPECT_EQ(loaded->BaseUrl, QStringLiteral("http://127.0.0.1:5000"));
}

// The file names its entry in the secret store. Putting an old file back therefore asks for the
// old entry, which shows whether that entry still exists.
TEST_F(CredentialStoreTest, ASecondSaveReplacesTheFirst) {
    RunSync(CredentialStore::SaveAsync(QStringLiteral("first"), QStringLiteral("ada"), QString()));
    // Taken before the second save overwrites the file.
    const std::string firstFile = FileText();
    RunSync(CredentialStore::SaveAsync(QStringLiteral("second"), QStringLiteral("bob"), QString()));
    EXPECT_EQ(RunSync(CredentialStore::LoadAsync())->ApiToken, QStringLiteral("second"));
    // The first entry was removed from the secret store: its old file no longer finds a token.
    WriteTestFile(FilePath(), firstFile);
    EXPECT_FALSE(RunSync(CredentialStore::LoadAsync()));
}

// A file that holds the token as plain text still loads, and that load moves the token to the
// secret store and rewrites the file.
TEST_F(CredentialStoreTest, APlainTokenIsProtectedAsSoonAsItIsLoaded) {
    WriteTestFile(FilePath(), R"({"apiToken": "plain-secret-42", "username": "ada", "baseUrl": "", "savedUtc": "2025-01-02T03:04:05.5Z"})");
    const auto loaded = RunSync(CredentialStore::LoadAsync());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ApiToken, QStringLiteral("plain-secret-42"));
    EXPECT_EQ(FileText().find("plain-secret-42"), std::string::npos) << FileText();
    // The file no longer has the token, so this second load proves that it reached the secret
    // store.
    const auto again = RunSync(CredentialStore::LoadAsync());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ApiToken, QStringLiteral("plain-secret-42"));
    EXPECT_EQ(again->Username, QStringLiteral("ada"));
}

// A missing file alone would also make loading fail, so the saved file is put back to show that
// the entry itself is gone.
TEST_F(CredentialStoreTest, DeleteRemovesTheFileAndTheSecret) {
    RunSync(CredentialStore::SaveAsync(QStringLiteral("to-delete"), QStringLiteral("ada"), QString()));
    const std::string saved = FileText();
    RunSync(CredentialStore::DeleteAsync());
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    WriteTestFile(FilePath(), saved);
    EXPECT_FALSE(RunSync(CredentialStore::LoadAsync())) << "the secret store entry must be gone";
    RunSync(CredentialStore::DeleteAsync()); // nothing left to delete: no failure
}

// Saving over a credential and deleting it each remove a secret store entry named by the file; rounds of both make
// the delete jobs free their copies of those names while other copies are still in use. The sanitizer build reports
// any name released once too often; here every entry but the last saved one must be gone.
TEST_F(CredentialStoreTest, RoundsOfSaveReplaceAndDeleteLeaveNoOldSecret) {
    // Two files from each of three rounds, six in all, each naming an entry that must be gone at
    // the end.
    std::vector<std::string> oldFiles;
    for (int round = 0; round < 3; ++round) {
        const QString first = QStringLiteral("first-%1").arg(round);
        const QString second = QStringLiteral("second-%1").arg(round);
        RunSync(CredentialStore::SaveAsync(first, QStringLiteral("ada"), QString()));
        oldFiles.push_back(FileText());
        RunSync(CredentialStore::SaveAsync(second, QStringLiteral("ada"), QString()));
        const auto loaded = RunSync(CredentialStore::LoadAsync());
        ASSERT_TRUE(loaded) << "round " << round;
        EXPECT_EQ(loaded->ApiToken, second);
        // Must be read before the delete below removes the file.
        oldFiles.push_back(FileText());
        RunSync(CredentialStore::DeleteAsync());
        EXPECT_FALSE(std::filesystem::exists(FilePath())) << "round " << round;
    }
    RunSync(CredentialStore::SaveAsync(QStringLiteral("last"), QStringLiteral("ada"), QString()));
    EXPECT_EQ(RunSync(CredentialStore::LoadAsync())->ApiToken, QStringLiteral("last"));
    // Each old file replaces the current one in turn. The last token's entry is still in the
    // secret store, so finding nothing also shows that an old file does not lead to a newer entry.
    for (const std::string& old : oldFiles) {
        WriteTestFile(FilePath(), old);
        EXPECT_FALSE(RunSync(CredentialStore::LoadAsync())) << old;
    }
}

// Content is written to the credential file as it stands and must be there unchanged after the
// load.
struct UnreadableCase {
    const char* Name;
    const char* Content;
};

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in a second Test base and make its members ambiguous.
class CredentialStoreUnreadable : public CredentialStoreTest, public ::testing::WithParamInterface<UnreadableCase> {};

// RunSync rethrows failures, so an unreadable file must give an empty result, not an exception.
// The exact comparison rules out a load that deletes or rewrites what it could not use.
TEST_P(CredentialStoreUnreadable, LoadsNothingAndLeavesTheFile) {
    WriteTestFile(FilePath(), GetParam().Content);
    EXPECT_FALSE(RunSync(CredentialStore::LoadAsync()));
    EXPECT_EQ(FileText(), GetParam().Content);
}

// Covers JSON that is not an object, cut-off JSON, a token that is a number, and no token at all.
// The last case is well formed but names an entry the secret store does not have.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialStoreUnreadable,
    ::testing::Values(UnreadableCase{"Null", "null"}, UnreadableCase{"BrokenJson", "{\"apiToken\": "},
                      UnreadableCase{"WrongKind", "{\"apiToken\": 5}"},
                      UnreadableCase{"NoToken", "{\"username\": \"ada\"}"},
                      UnreadableCase{"SecretFromAnotherProfile",
                                     "{\"apiToken\": null, \"username\": \"ada\", \"apiTokenKey\": "
                                     "\"api-token-0000000000000000000000000000dead\"}"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.Name); });

// Having no file is the ordinary signed-out state, so it gives an empty result and no exception.
TEST_F(CredentialStoreTest, NoFileLoadsNothing) {
    EXPECT_FALSE(RunSync(CredentialStore::LoadAsync()));
}

} // namespace
} // namespace vantorel
