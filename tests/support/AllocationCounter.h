#pragma once

// Counts heap allocations while an AllocationCounter is alive, on every thread, and can make
// operator new fail from its n-th call on. A test or benchmark program with a file that includes
// this header is built with AllocationCounter.cpp, which replaces the global operator new (and,
// outside sanitizer builds, malloc, calloc and realloc); under ThreadSanitizer, whose operator
// new cannot be replaced, it counts through the runtime's allocation hook and cannot make
// operator new fail.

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
