#include "failing_new.h"

#include <stdlib.h>

#include <new>

namespace testing_support {
std::atomic<long> allocations_left{-1};
}

namespace {
// Every form of operator new takes from malloc, so every form of delete can free.
void* allocate(size_t size) {
    long left = testing_support::allocations_left.load();
    if (left >= 0) {
        if (left == 0) return nullptr;
        testing_support::allocations_left.store(left - 1);
    }
    return malloc(size ? size : 1);
}
void* allocate_or_throw(size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return allocate_or_throw(size); }
void* operator new[](size_t size) { return allocate_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
