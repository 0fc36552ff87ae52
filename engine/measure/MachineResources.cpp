#include "engine/measure/MachineResources.h"

#include <thread>

namespace vantorel {

MachineResources MachineResources::Current() {
    MachineResources machine;
    const unsigned n = std::thread::hardware_concurrency();
    machine.ProcessorCount = n > 0 ? static_cast<int>(n) : 1;
    return machine;
}

std::optional<std::int64_t> MachineResources::ParseMemTotal(std::string_view) {
    return std::nullopt;
}

std::optional<std::int64_t> MachineResources::ParseCgroupLimit(std::string_view) {
    return std::nullopt;
}

} // namespace vantorel
