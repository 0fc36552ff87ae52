#pragma once

#include "engine/measure/MachineResources.h"

#include <memory>

namespace vantorel {

// Holds a run to its thread plan while it lives: the loops inside the frames use at most `inFrameThreads`
// threads in all, so the pool never starts a thread the process limits would refuse (a refused start inside the
// pool cannot be caught and ends the process). It also keeps the allocator to two arenas instead of one per
// thread, which hold on to freed frame memory (and reserve 64 MiB each under an address-space limit). One per run,
// made before its workers start.
class ParallelLimit {
public:
    ParallelLimit(int inFrameThreads, const MachineResources& machine);
    ~ParallelLimit();
    ParallelLimit(const ParallelLimit&) = delete;
    ParallelLimit& operator=(const ParallelLimit&) = delete;

private:
    struct Control;
    std::unique_ptr<Control> m_control;
};

} // namespace vantorel
