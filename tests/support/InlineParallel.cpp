// Linked into every test program of a ThreadSanitizer build: the in-frame parallel loops run on the calling
// thread. Debian's oneTBB is not instrumented, so the sanitizer would report every hand-over inside it as a race
// and bury what it finds in the project's own threads (the scan's workers, the cache's writer).
#include <tbb/global_control.h>

namespace {

const tbb::global_control InlineLoops(tbb::global_control::max_allowed_parallelism, 1);

} // namespace
