#include "engine/measure/ParallelLimit.h"

#include <algorithm>
#include <cstddef>

#include <malloc.h>
#include <tbb/global_control.h>

namespace vantorel {

// Built in place: a global_control's limit ends with the object, so it must never be a temporary.
struct ParallelLimit::Control {
    explicit Control(std::size_t threads) : Parallelism(tbb::global_control::max_allowed_parallelism, threads) {}
    tbb::global_control Parallelism;
};

ParallelLimit::ParallelLimit(int inFrameThreads, const MachineResources& machine) {
    if (machine.AddressSpaceLeft)
        ::mallopt(M_ARENA_MAX, 2);
#ifdef VANTOREL_INLINE_PARALLEL
    inFrameThreads = 1; // the sanitizer build: see VANTOREL_INLINE_PARALLEL in the top-level CMakeLists.txt
#endif
    m_control = std::make_unique<Control>(static_cast<std::size_t>(std::max(1, inFrameThreads)));
}

ParallelLimit::~ParallelLimit() = default;

} // namespace vantorel
