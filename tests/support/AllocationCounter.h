#pragma once

// Counts heap allocations while an AllocationCounter is alive, on every thread (or, with a
// ThreadAllocationCounter, on the thread that made it only), and can make operator new fail from
// its n-th call on. A test or benchmark program with a file that includes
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

// The tally of the calling thread, counted while a ThreadAllocationCounter of that thread lives.
inline constinit thread_local long long threadAllocationTally = 0;
inline constinit thread_local int threadAllocationCounting = 0;

inline void noteAllocation() noexcept
{
    if (allocationCounting.load (std::memory_order_relaxed) > 0)
        allocationTally.fetch_add (1, std::memory_order_relaxed);
    if (threadAllocationCounting > 0)
        ++threadAllocationTally;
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

/** While alive, every heap allocation on the thread that made it is counted; other threads'
    allocations are not (a real-time callback's own, while the program's other threads work). */
class ThreadAllocationCounter
{
public:
    ThreadAllocationCounter() noexcept : start (threadAllocationTally)  { ++threadAllocationCounting; }
    ~ThreadAllocationCounter()                                           { --threadAllocationCounting; }
    ThreadAllocationCounter (const ThreadAllocationCounter&) = delete;
    ThreadAllocationCounter& operator= (const ThreadAllocationCounter&) = delete;

    /** Allocations on this thread since construction; read it on that thread. */
    long long count() const noexcept { return threadAllocationTally - start; }

private:
    long long start;
};
} // namespace qv::test
