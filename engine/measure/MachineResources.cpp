#include "engine/measure/MachineResources.h"

#include "common/Numeric.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vantorel {

namespace {

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The smallest memory limit of the process's cgroup and its ancestors (cgroup v2), or of the v1 memory
// controller; none when no limit is set.
std::optional<std::int64_t> CgroupLimit() {
    std::optional<std::int64_t> best;
    auto take = [&](const std::string& file) {
        if (auto text = ReadSmallFile(file)) {
            if (auto limit = MachineResources::ParseCgroupLimit(*text); limit && (!best || *limit < *best))
                best = limit;
        }
    };
    if (auto self = ReadSmallFile("/proc/self/cgroup")) {
        std::istringstream lines(*self);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("0::", 0) != 0)
                continue;
            std::string group = line.substr(3);
            // Walk up from the process's own group to the root of the mounted hierarchy.
            while (true) {
                take("/sys/fs/cgroup" + group + (group.empty() || group.back() != '/' ? "/" : "") + "memory.max");
                const std::size_t slash = group.rfind('/');
                if (group.empty() || group == "/" || slash == std::string::npos)
                    break;
                group = slash == 0 ? std::string("/") : group.substr(0, slash);
            }
        }
    }
    take("/sys/fs/cgroup/memory.max");
    take("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    return best;
}

} // namespace

MachineResources MachineResources::Current() {
    MachineResources machine;
    const unsigned n = std::thread::hardware_concurrency();
    machine.ProcessorCount = n > 0 ? static_cast<int>(n) : 1;
    std::optional<std::int64_t> memory;
    if (auto meminfo = ReadSmallFile("/proc/meminfo"))
        memory = ParseMemTotal(*meminfo);
    if (auto limit = CgroupLimit(); limit && (!memory || *limit < *memory))
        memory = limit;
    machine.MemoryBytes = memory.value_or(0);
    return machine;
}

std::optional<std::int64_t> MachineResources::ParseMemTotal(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemTotal:";
    std::size_t pos = 0;
    while (pos < meminfo.size()) {
        std::size_t end = meminfo.find('\n', pos);
        if (end == std::string_view::npos)
            end = meminfo.size();
        std::string_view line = meminfo.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, kKey.size()) != kKey)
            continue;
        line.remove_prefix(kKey.size());
        line = TrimAscii(line);
        std::int64_t scale = 1;
        if (line.size() >= 2 && (line.substr(line.size() - 2) == "kB" || line.substr(line.size() - 2) == "KB")) {
            scale = 1024;
            line = TrimAscii(line.substr(0, line.size() - 2));
        }
        const auto value = ParseInt64(line);
        if (!value || *value < 0 || *value > INT64_MAX / scale)
            return std::nullopt;
        return *value * scale;
    }
    return std::nullopt;
}

std::optional<std::int64_t> MachineResources::ParseCgroupLimit(std::string_view text) {
    text = TrimAscii(text);
    if (text == "max")
        return std::nullopt;
    const auto value = ParseInt64(text);
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

} // namespace vantorel
