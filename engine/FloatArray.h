#pragma once

#include <memory>
#include <type_traits>
#include <vector>

namespace vantorel {

// An allocator that leaves new elements of trivial types uninitialised: a 24-MP plane is overwritten right after
// it is allocated, so zero-filling it first would only cost time.
template <typename T, typename Base = std::allocator<T>>
class DefaultInitAllocator : public Base {
public:
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    using Base::Base;

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        std::allocator_traits<Base>::construct(static_cast<Base&>(*this), p, std::forward<Args>(args)...);
    }
};

// A plane of 32-bit samples, row-major. resize() leaves new samples uninitialised; use assign() to fill.
using FloatArray = std::vector<float, DefaultInitAllocator<float>>;

} // namespace vantorel
