/*
 * Keeps large arrays for reuse in lists keyed by exact length, all behind one mutex. Take pops
 * from the list of the wanted length, or allocates after letting go of the lock; Give first
 * empties the lists of other lengths, then adds its array if there is room. m_count follows the
 * lists and changes only while the lock is held, so Count can read it without locking.
 */
#include "engine/readers/FrameBuffers.h"
#include "engine/readers/ReaderLimits.h"

#include "common/Errors.h"

#include <limits>
#include <vector>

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
        // A length whose last array was taken keeps an empty list in the map, so finding the key
        // is not enough.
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
    // Arrays let go of are freed after the lock is released: returning a plane's pages takes a while.
    std::vector<FloatArray> dropped;
    {
        std::lock_guard lock(m_mutex);
        const std::size_t size = array.size();
        for (auto it = m_free.begin(); it != m_free.end();) {
            if (it->first == size) {
                ++it;
                continue;
            }
            m_count.fetch_sub(static_cast<std::int32_t>(it->second.size()), std::memory_order_relaxed);
            for (FloatArray& held : it->second)
                dropped.push_back(std::move(held));
            it = m_free.erase(it);
        }
        // Only arrays of this length are still counted here. With 12 of another length held at the
        // default limits, the loop brings the count to 0 and this array is kept as the first.
        if (m_count.load(std::memory_order_relaxed) >= m_limits.MaxPooled) {
            dropped.push_back(std::move(array));
            return;
        }
        m_free[size].push_back(std::move(array));
        m_count.fetch_add(1, std::memory_order_relaxed);
    }
}

void FrameBuffers::Clear() {
    // Declared before the lock and so destroyed after it: the memory is freed once other threads
    // can use the pool again.
    std::unordered_map<std::size_t, std::vector<FloatArray>> dropped;
    std::lock_guard lock(m_mutex);
    dropped.swap(m_free);
    m_count.store(0, std::memory_order_relaxed);
}

FrameBuffers& FrameBuffers::Shared() {
    static FrameBuffers pool;
    return pool;
}

} // namespace vantorel
