#pragma once
// Counts the heap allocations (malloc, calloc, realloc and the aligned forms, so also operator new
// and Qt's containers) that the calling thread makes while a TAllocationCount lives. Linked only
// into the executables that count: it replaces the C library's allocation entry points. Under a
// sanitizer the sanitizer owns the allocator, nothing is counted and Works() is false.

namespace vopa::test {

class TAllocationCount
{
public:
    // Starts counting this thread's allocations from zero.
    TAllocationCount();
    ~TAllocationCount();
    TAllocationCount(const TAllocationCount&) = delete;
    TAllocationCount& operator=(const TAllocationCount&) = delete;

    // Allocations of this thread since the start.
    long Count() const;

    static bool Works();
};

// Allocations made by `f` on the calling thread.
template <typename F> long CountAllocations(F&& f)
{
    TAllocationCount count;
    f();
    return count.Count();
}

} // namespace vopa::test
