// sharedHandleC: the reference-counted pointer through which the caches hold function records and ports.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

namespace vindar {

// The object and a separately allocated count that starts at 1. Copying a handle adds one, releasing
// one subtracts one, and the last release deletes the count and then the object (through its virtual
// destructor where it has one).
//
// Threads: the count is not atomic. Handles are copied and released only by the connection thread that
// owns the cache; Zelmar's thread uses the objects through get() while that thread waits for its call.
template <typename T>
class sharedHandleC {
public:
    sharedHandleC() = default;

    // Takes ownership of object. If the count cannot be allocated the object is deleted and the failure
    // passes on, so that nothing leaks.
    explicit sharedHandleC(T* object) : target(object) {
        if (target == nullptr) return;
        try {
            count = new std::int32_t(1);
        } catch (...) {
            // No count, no handle: the object goes, and the failure passes on.
            delete target;
            target = nullptr;
            throw;
        }
    }

    sharedHandleC(const sharedHandleC& other) : target(other.target), count(other.count) {
        if (count != nullptr) ++*count;
    }
    sharedHandleC(sharedHandleC&& other) noexcept
        : target(std::exchange(other.target, nullptr)), count(std::exchange(other.count, nullptr)) {}

    sharedHandleC& operator=(sharedHandleC other) noexcept {
        std::swap(target, other.target);
        std::swap(count, other.count);
        return *this;
    }

    ~sharedHandleC() { release(); }

    void release() noexcept {
        if (count != nullptr && --*count == 0) {
            delete count;
            delete target;
        }
        count = nullptr;
        target = nullptr;
    }

    T* get() const { return target; }
    T* operator->() const { return target; }
    T& operator*() const { return *target; }
    explicit operator bool() const { return target != nullptr; }
    std::int32_t useCount() const { return count == nullptr ? 0 : *count; }

private:
    T* target = nullptr;
    std::int32_t* count = nullptr;
};

}  // namespace vindar
