// The layers of the source tree link only downward: a file never includes from a folder above its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lowest first. engine/'s own files (the records) lie below both of its sub-folders, the readers below the
// measures; tools/ may use everything.
const std::map<std::string, int>& Ranks() {
    static const std::map<std::string, int> ranks = {
        {"common", 0}, {"engine", 1},   {"engine/readers", 2}, {"engine/measure", 3},
        {"state", 4},  {"sessions", 5}, {"service", 6},        {"viewmodels", 7},
        {"app", 8},    {"tools", 9},
    };
    return ranks;
}

// The layer of a path relative to the source root ("engine/measure/Hfr.cpp" -> "engine/measure"), or "" for a
// path outside the layers.
std::string LayerOf(const std::string& path) {
    const auto slash = path.find('/');
    if (slash == std::string::npos)
        return "";
    const std::string top = path.substr(0, slash);
    if (top == "engine") {
        for (const char* sub : {"readers/", "measure/"})
            if (path.compare(slash + 1, std::string(sub).size(), sub) == 0)
                return "engine/" + std::string(sub).substr(0, std::string(sub).size() - 1);
    }
    return Ranks().count(top) ? top : "";
}

} // namespace

TEST(Layering, LayerOfPaths) {
    EXPECT_EQ(LayerOf("engine/measure/Hfr.cpp"), "engine/measure");
    EXPECT_EQ(LayerOf("engine/FrameResult.h"), "engine");
    EXPECT_EQ(LayerOf("state/ScanCache.h"), "state");
    EXPECT_EQ(LayerOf("tests/state/X.cpp"), "");
}

TEST(Layering, NoFileIncludesFromALayerAboveItsOwn) {
    const fs::path root = VANTOREL_SOURCE_DIR;
    const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<std::string> upward;
    std::size_t files = 0;
    for (const auto& [layer, rank] : Ranks()) {
        if (layer.find('/') != std::string::npos || !fs::exists(root / layer))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            ++files;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            const std::string own = LayerOf(relative);
            std::ifstream in(entry.path());
            std::smatch match;
            for (std::string line; std::getline(in, line);) {
                if (!std::regex_search(line, match, include))
                    continue;
                const std::string target = LayerOf(match[1].str());
                if (!target.empty() && !own.empty() && Ranks().at(target) > Ranks().at(own))
                    upward.push_back(relative + " includes " + match[1].str());
            }
        }
    }
    EXPECT_GT(files, 100u);
    EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}
