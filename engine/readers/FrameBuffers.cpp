#include "engine/readers/FrameBuffers.h"
#include "engine/readers/ReaderLimits.h"

#include "common/Errors.h"

#include <limits>

namespace vantorel {

namespace {
// Small arrays are handed out cleared: callers of short scratch arrays may rely on zeros.
constexpr std::int64_t ZeroFilledBelow = 512;
} // namespace

FloatArray FrameBuffers::Take(std::int64_t length) {
    if (length > MaxFrameSamples)
        throw NotSupportedException("Frame too large");
    if (length < 0)
        throw InvalidDataException("Negative buffer length");
    const auto size = static_cast<std::size_t>(length);
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_free.find(size); found != m_free.end() && !found->second.empty()) {
            FloatArray array = std::move(found->second.back());
            found->second.pop_back();
            m_count.fetch_sub(1, std::memory_order_relaxed);
            return array;
        }
    }
    FloatArray array;
    if (length < ZeroFilledBelow)
        array.assign(size, 0.0f);
    else
        array.resize(size);
    return array;
}

void FrameBuffers::Give(FloatArray&& array) {
    if (array.size() < m_limits.MinLength)
        return;
    std::lock_guard lock(m_mutex);
    if (m_count.load(std::memory_order_relaxed) >= m_limits.MaxPooled)
        return;
    const std::size_t size = array.size();
    m_free[size].push_back(std::move(array));
    m_count.fetch_add(1, std::memory_order_relaxed);
}

FrameBuffers& FrameBuffers::Shared() {
    static FrameBuffers pool;
    return pool;
}

} // namespace vantorel
