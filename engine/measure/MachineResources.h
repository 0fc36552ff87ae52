#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

// What the machine gives this process: processors and memory. The worker plan reads it; tests inject their own.
struct MachineResources {
    int ProcessorCount = 1;
    // Physically usable memory in bytes, or a lower limit imposed on the process (a cgroup limit); 0 when
    // unknown. Never the memory free at the moment.
    std::int64_t MemoryBytes = 0;
    // Threads the process may still start before the per-user process limit (RLIMIT_NPROC, which counts every
    // thread of the user) refuses them; none when no such limit applies.
    std::optional<std::int64_t> ThreadsLeft;
    // Address space the process may still reserve under RLIMIT_AS (the limit less what it holds now); none when
    // unlimited. Thread stacks and the allocator's per-thread arenas reserve far more than they use.
    std::optional<std::int64_t> AddressSpaceLeft;

    // The running machine: std::thread::hardware_concurrency (at least 1), and on Linux the smallest of MemTotal
    // (/proc/meminfo) and the memory limits of the process's cgroup and its ancestors (memory.max of cgroup v2,
    // memory.limit_in_bytes of the v1 memory controller); the process and address-space limits of getrlimit,
    // less the threads the user runs (from /proc) and the address space the process holds (/proc/self/statm).
    static MachineResources Current();

    // "MemTotal:  16314456 kB" line of a /proc/meminfo text, in bytes.
    static std::optional<std::int64_t> ParseMemTotal(std::string_view meminfo);
    // A cgroup limit file's text in bytes; none for "max" (no limit) or anything unparsable.
    static std::optional<std::int64_t> ParseCgroupLimit(std::string_view text);
};

} // namespace vantorel
