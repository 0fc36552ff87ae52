/*
 * Gives a test its own home folder by changing the process environment, and puts both back in
 * order when the object goes. Each change first records the old value, and the destructor plays
 * the records back. Declare the object before anything that keeps files open in it, so that it is
 * destroyed last.
 */
#pragma once

#include "state/SyncPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

// A temporary home folder for one test: HOME and the XDG variables point into it, so nothing the test does can
// touch the real user's data folders. Removed again when the test ends.
class TempHome {
public:
    TempHome() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it
        // fails, the throw comes before any variable is changed.
        char pattern[] = "/tmp/vantorel-home-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        Set("HOME", m_root.string());
        Set("XDG_CONFIG_HOME", (m_root / "config").string());
        Set("XDG_DATA_HOME", (m_root / "data").string());
        Set("XDG_CACHE_HOME", (m_root / "cache").string());
        SyncPaths::SetAppFolder("Vantorel");
    }
    ~TempHome() {
        // Newest first matters when a name was set twice: for XDG_DATA_HOME, the temporary path
        // comes back first and the user's own value last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        // Lets the removal work even if a test took away rights on the root. The error_code
        // overloads keep file system errors from throwing out of the destructor.
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_root, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& Root() const noexcept { return m_root; }
    std::filesystem::path ConfigFolder() const { return m_root / "config" / "Vantorel"; }
    std::filesystem::path DataFolder() const { return m_root / "data" / "Vantorel"; }

    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // Copied before setenv, which may invalidate the pointer from getenv. nullopt means the
        // variable did not exist, which is not the same as empty.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        unsetenv(name.c_str());
    }

private:
    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

inline std::string ReadTestFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void WriteTestFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace vantorel::testing
