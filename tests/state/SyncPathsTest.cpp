/*
 * Checks how the configuration and data folders follow from HOME and the XDG variables, which
 * TempHome points into a temporary root. Each test changes the environment first and then asks for
 * paths, and the checks on what exists on disk come after the calls that create folders.
 */
#include "state/SyncPaths.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vantorel;
using vantorel::testing::TempHome;

namespace {

TEST(SyncPaths, FollowsTheXdgFolders) {
    TempHome home;
    EXPECT_EQ(SyncPaths::AppFolder(), "Vantorel");
    EXPECT_EQ(SyncPaths::Directory(), (home.Root() / "config" / "Vantorel").string());
    EXPECT_EQ(SyncPaths::LocalDirectory(), (home.Root() / "data" / "Vantorel").string());
    // The special folders are created, the program's own folders are not.
    EXPECT_TRUE(std::filesystem::is_directory(home.Root() / "config"));
    EXPECT_TRUE(std::filesystem::is_directory(home.Root() / "data"));
    EXPECT_FALSE(std::filesystem::exists(home.Root() / "config" / "Vantorel"));
}

TEST(SyncPaths, DefaultsUnderHomeWithoutXdgVariables) {
    TempHome home;
    home.Unset("XDG_CONFIG_HOME");
    // A relative path counts as not set, as the XDG rules demand, so both folders fall back to
    // their defaults under HOME.
    home.Set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(SyncPaths::Directory(), (home.Root() / ".config" / "Vantorel").string());
    EXPECT_EQ(SyncPaths::LocalDirectory(), (home.Root() / ".local" / "share" / "Vantorel").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.Root() / ".local" / "share"));
    EXPECT_FALSE(std::filesystem::exists(home.Root() / "relative"));
}

TEST(SyncPaths, UserFolderKinds) {
    TempHome home;
    // UserFolder gives the base folder alone, without the program's own name that Directory and
    // LocalDirectory append.
    EXPECT_EQ(SyncPaths::UserFolder(SyncPaths::Kind::Roaming), (home.Root() / "config").string());
    EXPECT_EQ(SyncPaths::UserFolder(SyncPaths::Kind::Local), (home.Root() / "data").string());
}

} // namespace
