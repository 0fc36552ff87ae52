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
    // Two allocator arenas for the whole run: with one per thread, every pool thread's arena keeps the freed
    // working copies of the frames it helped with (about 125 MB more at the peak of a 24-MP folder with three
    // workers), and the frames are no faster for it. Under an address-space limit this also keeps the arenas'
    // 64 MiB reservations to two.
    (void)machine;
    ::mallopt(M_ARENA_MAX, 2);
#ifdef VANTOREL_INLINE_PARALLEL
    inFrameThreads = 1; // the sanitizer build: see VANTOREL_INLINE_PARALLEL in the top-level CMakeLists.txt
#endif
    m_control = std::make_unique<Control>(static_cast<std::size_t>(std::max(1, inFrameThreads)));
}

ParallelLimit::~ParallelLimit() = default;

} // namespace vantorel
