#pragma once

#include "engine/FloatArray.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::detail {

// A large per-frame byte buffer kept by the calling thread between frames, so frame after frame reuses the same
// pages: a fresh 24-MP buffer per frame costs page faults and kernel page zeroing, and freeing it makes the
// kernel stop the process's other threads to flush their mappings. Each `Tag` names one buffer. A thread that is
// already holding its buffer (a thread waiting in a parallel loop may run another frame's analysis) gets a buffer
// of its own for the nested use. The kept buffer is as large as the largest frame the thread analysed and goes
// when the thread ends. The contents are left as they were: callers write every byte they read.
template <typename Tag>
class ScratchBuffer {
public:
    using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

    explicit ScratchBuffer(std::size_t size) : _bytes(Kept().InUse ? _own : Kept().Buffer) {
        if (&_bytes == &Kept().Buffer)
            Kept().InUse = true;
        _bytes.resize(size);
    }
    ~ScratchBuffer() {
        if (&_bytes == &Kept().Buffer)
            Kept().InUse = false;
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    Bytes& Get() noexcept { return _bytes; }

private:
    struct Slot {
        Bytes Buffer;
        bool InUse = false;
    };
    static Slot& Kept() {
        thread_local Slot slot;
        return slot;
    }

    Bytes _own;
    Bytes& _bytes;
};

} // namespace vantorel::detail
