// A growable array whose storage comes from the tracked allocator under the
// container's own name. Growth: the larger of size + 1 and capacity * 1.5.
#pragma once

#include <QuorServices.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

template <class T>
class TrackableContainer {
public:
    explicit TrackableContainer(const char* name) {
        std::strncpy(m_name, name ? name : "", sizeof(m_name) - 1);
        m_name[sizeof(m_name) - 1] = '\0';
    }
    TrackableContainer(const TrackableContainer&) = delete;
    TrackableContainer& operator=(const TrackableContainer&) = delete;
    ~TrackableContainer() { Release(); }

    T* begin() { return m_begin; }
    T* end() { return m_end; }
    const T* begin() const { return m_begin; }
    const T* end() const { return m_end; }
    size_t size() const { return static_cast<size_t>(m_end - m_begin); }
    size_t capacity() const { return static_cast<size_t>(m_capacity - m_begin); }
    bool empty() const { return m_begin == m_end; }
    T& operator[](size_t i) { return m_begin[i]; }
    const T& operator[](size_t i) const { return m_begin[i]; }
    T& back() { return m_end[-1]; }
    const char* GetName() const { return m_name; }

    // Appends a copy; false when the storage could not grow.
    bool push_back(T value) {
        if (m_end == m_capacity && !Grow()) return false;
        new (m_end) T(std::move(value));
        ++m_end;
        return true;
    }

    void pop_back() {
        --m_end;
        m_end->~T();
    }

    // Removes the element at `index`, keeping the order of the others.
    void erase(size_t index) {
        for (T* p = m_begin + index; p + 1 < m_end; ++p) *p = std::move(p[1]);
        pop_back();
    }

    void clear() {
        while (m_end != m_begin) pop_back();
    }

    // Destroys the elements and gives the storage back.
    void Release() {
        clear();
        if (m_begin) QUORFreeWithTracking(m_begin);
        m_begin = m_end = m_capacity = nullptr;
    }

private:
    bool Grow() {
        size_t size = this->size();
        size_t cap = capacity();
        size_t newCap = cap + cap / 2;
        if (newCap < size + 1) newCap = size + 1;
        T* storage = static_cast<T*>(QUORMallocWithTracking(newCap * sizeof(T), m_name,
                                                            "quorcore/include/TrackableContainer", 54));
        if (!storage) return false;
        for (size_t i = 0; i < size; ++i) {
            new (storage + i) T(std::move(m_begin[i]));
            m_begin[i].~T();
        }
        if (m_begin) QUORFreeWithTracking(m_begin);
        m_begin = storage;
        m_end = storage + size;
        m_capacity = storage + newCap;
        return true;
    }

    T* m_begin = nullptr;
    T* m_end = nullptr;
    T* m_capacity = nullptr;
    char m_name[64];
};
