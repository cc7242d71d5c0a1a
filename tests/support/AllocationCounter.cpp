// The replacements of the global allocation functions that AllocationCounter.h counts with. The
// build adds this file to every test or benchmark program that includes the header.

#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
 #define QV_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define QV_TEST_UNDER_TSAN 1
 #endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(QV_TEST_UNDER_TSAN)
 #define QV_TEST_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define QV_TEST_COUNT_MALLOC 0
 #endif
#endif
#ifndef QV_TEST_COUNT_MALLOC
 #define QV_TEST_COUNT_MALLOC 1
#endif

#if defined(QV_TEST_UNDER_TSAN)
// ThreadSanitizer's runtime brings its own operator new, linked whole, so it cannot be replaced:
// its allocator's hook counts every allocation instead. OperatorNewFailure has no effect here.
#include <sanitizer/allocator_interface.h>

namespace
{
void countAllocation (const volatile void*, std::size_t) { qv::test::noteAllocation(); }
[[maybe_unused]] const int hookInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, nullptr);
} // namespace
#else

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#if QV_TEST_COUNT_MALLOC
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    qv::test::noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    qv::test::noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* block, std::size_t size)
{
    qv::test::noteAllocation();
    return __libc_realloc (block, size);
}

void* operator new (std::size_t size)
{
    if (qv::test::noteOperatorNew())
        throw std::bad_alloc();
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
#else
void* operator new (std::size_t size)
{
    if (qv::test::noteOperatorNew())
        throw std::bad_alloc();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
#endif

void* operator new[] (std::size_t size)                         { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return operator new (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return operator new (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept                         { std::free (p); }
void operator delete[] (void* p) noexcept                       { std::free (p); }
void operator delete (void* p, std::size_t) noexcept            { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept          { std::free (p); }
#pragma GCC diagnostic pop
#endif
