// A standard allocator over the engine's tracked memory, for containers the
// module keeps internally.
#pragma once

#include <QuorServices.h>

#include <cstddef>
#include <new>

// Sends a container's storage to the tracked heap under `tag`, which rebinding to another element
// type carries along; with no default constructor, a container must be handed an instance.
template <class T>
struct TrackedAllocator {
    using value_type = T;
    const char* tag;

    explicit TrackedAllocator(const char* t) noexcept : tag(t) {}
    template <class U>
    TrackedAllocator(const TrackedAllocator<U>& other) noexcept : tag(other.tag) {}

    T* allocate(size_t n) {
        void* p = QUORMallocWithTracking(n * sizeof(T), tag, __FILE__, __LINE__);
        // Containers expect a throw here, not null.
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { QUORFreeWithTracking(p); }

    // Equal whatever the tags: freeing uses none, so one instance may release another's block.
    template <class U>
    bool operator==(const TrackedAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const TrackedAllocator<U>&) const noexcept { return false; }
};
