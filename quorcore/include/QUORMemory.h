// Helpers over the engine's tracked allocator: every heap block of the
// module carries an owner tag.
#pragma once

#include <QuorServices.h>

#include <new>
#include <type_traits>
#include <utility>

#define QUOR_MALLOC(size, tag) QUORMallocWithTracking((size), (tag), __FILE__, __LINE__)
#define QUOR_FREE(block) QUORFreeWithTracking(block)

// Constructs a T in tracked storage; null when the allocation fails.
template <class T, class... Args>
T* QuorNewTracked(const char* tag, const char* file, int line, Args&&... args) {
    void* block = QUORMallocWithTracking(sizeof(T), tag, file, line);
    if (!block) return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

#define QUOR_NEW(T, tag, ...) QuorNewTracked<T>((tag), __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Destroys an object made by QUOR_NEW, also through a pointer to a
// polymorphic base (the storage of the most derived object is freed).
template <class T>
void QuorDelete(T* object) {
    if (!object) return;
    void* block;
    if constexpr (std::is_polymorphic_v<T>) {
        block = dynamic_cast<void*>(object);
    } else {
        block = object;
    }
    object->~T();
    QUORFreeWithTracking(block);
}
