#pragma once

#include "engine/FloatArray.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vantorel {

// A pool of large float arrays reused between frames of equal size without clearing them. The process-wide pool
// (Shared, and the static Rent and Return) is what the readers use; tests make their own with other limits.
class FrameBuffers {
public:
    struct Limits {
        // Arrays shorter than this (in floats) are never kept: reusing them saves nothing worth the memory.
        std::size_t MinLength = 1'048'576;
        // At most this many arrays are held at once.
        std::int32_t MaxPooled = 12;
    };

    FrameBuffers() = default;
    explicit FrameBuffers(Limits limits) : m_limits(limits) {}
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;

    // An array of exactly `length` floats: a pooled one of that length when one is free, else a new one. Arrays
    // under 512 floats are zero-filled; larger new ones are left uninitialised, pooled ones hold old samples.
    // More than 2,147,483,647 floats fails with NotSupportedException "Frame too large".
    FloatArray Take(std::int64_t length);
    // Offers an array back; it is kept only when long enough and fewer than MaxPooled arrays are held. The pool
    // holds arrays of one length: one of another length replaces those held, so frames of mixed sizes never keep
    // a plane of every size alive.
    void Give(FloatArray&& array);
    // Drops every array held (at the end of a scan, so an idle program holds no planes).
    void Clear();
    // Arrays held now.
    std::int32_t Count() const noexcept { return m_count.load(std::memory_order_relaxed); }
    const Limits& GetLimits() const noexcept { return m_limits; }

    // The process-wide pool.
    static FrameBuffers& Shared();
    static FloatArray Rent(std::int64_t length) { return Shared().Take(length); }
    static void Return(FloatArray&& array) { Shared().Give(std::move(array)); }

private:
    Limits m_limits;
    std::atomic<std::int32_t> m_count{0};
    mutable std::mutex m_mutex;
    std::unordered_map<std::size_t, std::vector<FloatArray>> m_free; // length -> free arrays of that length
};

} // namespace vantorel
