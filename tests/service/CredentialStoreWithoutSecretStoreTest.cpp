// The refusal without a secret store: this executable points the session bus at nowhere before anything uses it.
#include "service/CredentialStore.h"
#include "service/VantorelAuth.h"

#include "common/Errors.h"
#include "sessions/HttpClient.h"
#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vantorel {
namespace {

using testing::FakeService;
using testing::RunSync;
using testing::TempHome;

const bool g_noBus = [] {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantorel-no-bus", 1);
    return true;
}();

TEST(CredentialStoreWithoutSecretStore, SavingFailsAndWritesNothing) {
    ASSERT_TRUE(g_noBus);
    TempHome home;
    EXPECT_THROW(RunSync(CredentialStore::SaveAsync(QStringLiteral("tok"), QStringLiteral("ada"), QString())),
                 IOException);
    EXPECT_FALSE(std::filesystem::exists(home.ConfigFolder() / "sync-token.json"));
}

TEST(CredentialStoreWithoutSecretStore, TheSignInSaysSoAndKeepsTheTokenOutOfUse) {
    TempHome home;
    FakeService service;
    HttpClient http;
    VantorelAuth auth(http);
    auth.BaseUrl = service.BaseUrl();
    QSignalSpy changed(&auth, &VantorelAuth::Changed);

    const SignInOutcome outcome = RunSync(auth.ExchangeAsync(service.SignInToken()));
    EXPECT_FALSE(outcome.Success);
    EXPECT_TRUE(outcome.Message.startsWith(QStringLiteral("Sign-in failed: The system's secret store could not keep the token")))
        << outcome.Message.toStdString();
    EXPECT_FALSE(auth.ApiToken());
    EXPECT_FALSE(auth.Username());
    EXPECT_EQ(changed.count(), 0);

    // A pasted API token: the failure reaches the caller, the state stays signed out.
    EXPECT_THROW(RunSync(auth.UseApiTokenAsync(QStringLiteral("ada-api-token"))), IOException);
    EXPECT_FALSE(auth.IsSignedIn());
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
} // namespace vantorel
