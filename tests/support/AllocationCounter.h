#pragma once

// Counts heap allocations while an AllocationCounter is alive, on every thread, and can make
// operator new fail from its n-th call on. Include this header in exactly one source file of a
// test executable: it replaces the global operator new (and, outside sanitizer builds, malloc,
// calloc and realloc).

#include <atomic>
#include <cstdlib>
#include <new>

namespace qv::test
{
inline std::atomic<long long> allocationTally { 0 };
inline std::atomic<int> allocationCounting { 0 };

inline void noteAllocation() noexcept
{
    if (allocationCounting.load (std::memory_order_relaxed) > 0)
        allocationTally.fetch_add (1, std::memory_order_relaxed);
}

inline std::atomic<long long> operatorNewTally { 0 };
inline std::atomic<long long> operatorNewsBeforeFailure { -1 }; // -1: never fail

/** Counts one call of operator new; true when it is to throw std::bad_alloc. */
inline bool noteOperatorNew() noexcept
{
    noteAllocation();
    operatorNewTally.fetch_add (1, std::memory_order_relaxed);

    if (operatorNewsBeforeFailure.load() == 0)
        return true;

    if (operatorNewsBeforeFailure.load() > 0)
        operatorNewsBeforeFailure.fetch_sub (1);

    return false;
}

/** Calls of operator new so far, on any thread. */
inline long long operatorNewCalls() noexcept { return operatorNewTally.load(); }

/** While alive, operator new succeeds n more times and then throws std::bad_alloc on every call. */
class OperatorNewFailure
{
public:
    explicit OperatorNewFailure (long long n) noexcept  { operatorNewsBeforeFailure = n; }
    ~OperatorNewFailure()                                { operatorNewsBeforeFailure = -1; }
    OperatorNewFailure (const OperatorNewFailure&) = delete;
    OperatorNewFailure& operator= (const OperatorNewFailure&) = delete;
};

/** While alive, every heap allocation on any thread is counted. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept : start (allocationTally.load())  { allocationCounting.fetch_add (1); }
    ~AllocationCounter()                                            { allocationCounting.fetch_sub (1); }
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    long long count() const noexcept { return allocationTally.load() - start; }

private:
    long long start;
};
} // namespace qv::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QV_TEST_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QV_TEST_COUNT_MALLOC 0
 #endif
#endif
#ifndef QV_TEST_COUNT_MALLOC
 #define QV_TEST_COUNT_MALLOC 1
#endif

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
