/*
 * Works out how many processors, how much memory, how many more threads and how much address space
 * the process can count on, by reading Linux's /proc and cgroup text files and asking getrlimit.
 * Current gathers the figures, the file-local helpers fetch the raw text and limits, and the two
 * Parse functions turn text into bytes without touching the system. A source that cannot be read
 * gives an empty optional rather than an error, so each figure falls back on its own.
 */
#include "engine/measure/MachineResources.h"

#include "common/Numeric.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

namespace {

// An empty file gives an empty string; none means that the file could not be opened.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calls take(folder) for a cgroup path and each of its ancestors up to the hierarchy's root ("" included).
template <typename Take>
void ForGroupAndAncestors(std::string group, const Take& take) {
    // Stripping trailing slashes turns the root "/" into "", so joined paths get no double slash.
    // "/a/b" is visited as "/a/b", "/a" and "".
    while (!group.empty() && group.back() == '/')
        group.pop_back();
    while (true) {
        take(group);
        const std::size_t slash = group.rfind('/');
        if (group.empty() || slash == std::string::npos)
            break;
        group.resize(slash);
    }
}

// The smallest memory limit imposed on the process: its cgroup's and every ancestor's, cgroup v2 (memory.max)
// and v1 (memory.limit_in_bytes of the memory controller); none when no limit is set.
std::optional<std::int64_t> CgroupLimit() {
    std::optional<std::int64_t> best;
    // Lowers the running minimum. A file that is absent or states no limit changes nothing, so
    // candidate paths can be tried blindly.
    auto take = [&](const std::string& file) {
        if (auto text = ReadSmallFile(file)) {
            if (auto limit = MachineResources::ParseCgroupLimit(*text); limit && (!best || *limit < *best))
                best = limit;
        }
    };
    const auto self = ReadSmallFile("/proc/self/cgroup");
    if (!self)
        return best;
    std::istringstream lines(*self);
    std::string line;
    while (std::getline(lines, line)) {
        // "hierarchy-id:controllers:path"; the v2 hierarchy has id 0 and no controllers.
        const std::size_t first = line.find(':');
        // Only the first two colons separate fields; later ones belong to the group's path.
        const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            ForGroupAndAncestors(group, [&](const std::string& g) {
                // The v2 hierarchy is mounted at the first place, or at the second when v1
                // controllers are mounted beside it.
                take("/sys/fs/cgroup" + g + "/memory.max");
                take("/sys/fs/cgroup/unified" + g + "/memory.max");
            });
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name == "memory")
                ForGroupAndAncestors(
                    group, [&](const std::string& g) { take("/sys/fs/cgroup/memory" + g + "/memory.limit_in_bytes"); });
        }
    }
    return best;
}

// Threads running under the real user id, counted from the "Threads:" lines of /proc/<pid>/status; none when
// /proc cannot be read.
std::optional<std::int64_t> ThreadsOfUser(uid_t user) {
    std::error_code error;
    std::filesystem::directory_iterator it("/proc", error);
    if (error)
        return std::nullopt;
    std::int64_t threads = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        // A process may end between the listing and this call; it is then skipped.
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != user)
            continue;
        const auto status = ReadSmallFile(entry.path().string() + "/status");
        if (!status)
            continue;
        // The leading newline ties the match to the start of a line. The 9 added below steps over
        // it and "Threads:", and atoll skips the blanks before the number.
        const std::size_t at = status->find("\nThreads:");
        if (at == std::string::npos)
            continue;
        threads += std::max<std::int64_t>(1, std::atoll(status->c_str() + at + 9));
    }
    return threads;
}

// None stands for both a failed query and an unlimited resource.
std::optional<std::int64_t> SoftLimit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return limit.rlim_cur > rlim_t(INT64_MAX) ? INT64_MAX : std::int64_t(limit.rlim_cur);
}

} // namespace

MachineResources MachineResources::Current() {
    MachineResources machine;
    const unsigned n = std::thread::hardware_concurrency();
    machine.ProcessorCount = n > 0 ? static_cast<int>(n) : 1;
    std::optional<std::int64_t> memory;
    if (auto meminfo = ReadSmallFile("/proc/meminfo"))
        memory = ParseMemTotal(*meminfo);
    // The cgroup limit counts only when it is below MemTotal or MemTotal is unknown: 4 GiB on a 16
    // GiB machine gives 4 GiB, while a huge limit leaves 16 GiB.
    if (auto limit = CgroupLimit(); limit && (!memory || *limit < *memory))
        memory = limit;
    machine.MemoryBytes = memory.value_or(0);

    // The per-user process limit binds neither root nor a process that may raise it.
    if (const auto processes = SoftLimit(RLIMIT_NPROC); processes && ::geteuid() != 0) {
        // If the threads cannot be counted, ThreadsLeft stays none. A user already over the limit
        // gets 0, not a negative number.
        if (const auto running = ThreadsOfUser(::getuid()))
            machine.ThreadsLeft = std::max<std::int64_t>(0, *processes - *running);
    }
    if (const auto space = SoftLimit(RLIMIT_AS)) {
        std::int64_t held = 0;
        // The first number in statm is the total size in pages: 5000 pages of 4096 bytes hold
        // 20480000 bytes.
        if (const auto statm = ReadSmallFile("/proc/self/statm"))
            held = std::atoll(statm->c_str()) * std::int64_t(::sysconf(_SC_PAGESIZE));
        machine.AddressSpaceLeft = std::max<std::int64_t>(0, *space - held);
    }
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
        // Advanced before the key test, so that continue moves on to the next line.
        pos = end + 1;
        if (line.substr(0, kKey.size()) != kKey)
            continue;
        line.remove_prefix(kKey.size());
        line = TrimAscii(line);
        std::int64_t scale = 1;
        // 16314456 kB becomes 16706002944 bytes; a number without a unit is taken as bytes.
        if (line.size() >= 2 && (line.substr(line.size() - 2) == "kB" || line.substr(line.size() - 2) == "KB")) {
            scale = 1024;
            line = TrimAscii(line.substr(0, line.size() - 2));
        }
        const auto value = ParseInt64(line);
        // Dividing the maximum by the scale tests for overflow before the multiplication can cause
        // it.
        if (!value || *value < 0 || *value > INT64_MAX / scale)
            return std::nullopt;
        return *value * scale;
    }
    return std::nullopt;
}

std::optional<std::int64_t> MachineResources::ParseCgroupLimit(std::string_view text) {
    // Trimmed first, since a trailing newline would defeat the comparison with "max".
    text = TrimAscii(text);
    if (text == "max")
        return std::nullopt;
    const auto value = ParseInt64(text);
    // Zero counts as no limit; otherwise it would win as the smallest in CgroupLimit.
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

} // namespace vantorel
