/*
 * Computes the per-user data folders from environment variables, with the password database as a
 * fallback for the home folder. Directory and LocalDirectory ask UserFolder for the base folder
 * and append the application's folder name, which SetAppFolder must have stored before. Nothing
 * but that name is kept, so a changed environment shows in the next call.
 */
#include "state/SyncPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vantorel {

namespace {

std::string& AppFolderName() {
    static std::string name;
    return name;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // No HOME: the password database's entry of the user.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The call also returns 0 when the user has no entry, and only `found` tells the difference.
    // pw_dir points into the buffer, so the returned string copies it in time.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid and ignored),
// else the home folder joined with the default.
std::string XdgFolder(const char* variable, const char* homeRelativeDefault) {
    // Testing the first character for '/' rejects an empty value as well.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return (std::filesystem::path(home) / homeRelativeDefault).string();
}

std::string Join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

} // namespace

void SyncPaths::SetAppFolder(std::string name) {
    AppFolderName() = std::move(name);
}

const std::string& SyncPaths::AppFolder() noexcept {
    return AppFolderName();
}

std::string SyncPaths::UserFolder(Kind kind) {
    std::string folder;
#ifdef _WIN32
    const char* value = std::getenv(kind == Kind::Roaming ? "APPDATA" : "LOCALAPPDATA");
    folder = value ? value : "";
#else
    folder =
        kind == Kind::Roaming ? XdgFolder("XDG_CONFIG_HOME", ".config") : XdgFolder("XDG_DATA_HOME", ".local/share");
#endif
    if (folder.empty())
        return Join(HomeFolder(), ".config");
    std::error_code ignored;
    // Only the base folder is created here, not the application's folder in it; SyncLog::Write,
    // for one, creates that itself. A failure is left for the later file access to report.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string SyncPaths::Directory() {
    return Join(UserFolder(Kind::Roaming), AppFolder());
}

std::string SyncPaths::LocalDirectory() {
    return Join(UserFolder(Kind::Local), AppFolder());
}

} // namespace vantorel
