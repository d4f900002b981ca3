/*
 * Replaces the C allocation functions of the whole program with versions that count and then
 * forward to glibc's own entry points. A TAllocationCount switches counting on for its thread
 * while it lives, so allocations on other threads are left out. Sanitizer builds omit the
 * replacements, and Works() then returns false.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
// Sanitizers bring their own allocator, which these definitions would displace.
#define VOPA_NO_MALLOC_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOPA_NO_MALLOC_COUNT 1
#endif

namespace {
// Plain thread-locals with constant initialisation: touching them never allocates.
thread_local bool tCounting = false;
// Shared by all counter objects of a thread: a nested one resets the count, and its destructor
// ends counting for the outer one too.
thread_local long tCount = 0;

inline void Note()
{
    if (tCounting)
        ++tCount;
}
} // namespace

#ifndef VOPA_NO_MALLOC_COUNT
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n)
{
    Note();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size)
{
    Note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n)
{
    // Counts each call, even one that shrinks a block or grows it in place.
    Note();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n)
{
    Note();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n)
{
    Note();
    *p = __libc_memalign(alignment, n);
    return *p ? 0 : ENOMEM;
}
void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    Note();
    return __libc_memalign(alignment, n);
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

namespace vopa::test {

TAllocationCount::TAllocationCount()
{
    tCount = 0;
    tCounting = true;
}

TAllocationCount::~TAllocationCount()
{
    tCounting = false;
}

long TAllocationCount::Count() const
{
    return tCount;
}

bool TAllocationCount::Works()
{
#ifdef VOPA_NO_MALLOC_COUNT
    return false;
#else
    return true;
#endif
}

} // namespace vopa::test
