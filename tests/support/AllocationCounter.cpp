#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define BREVANTO_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define BREVANTO_SANITIZER_OWNS_MALLOC 1
 #endif
#endif

#if defined(__SANITIZE_THREAD__)
 #define BREVANTO_THREAD_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define BREVANTO_THREAD_SANITIZER 1
 #endif
#endif

namespace
{
// Plain thread-locals of the program itself: initial-exec, so that reading them inside malloc
// never calls into the dynamic loader (which may itself allocate).
#define BREVANTO_COUNTER_TLS thread_local __attribute__ ((tls_model ("initial-exec")))

BREVANTO_COUNTER_TLS bool countingOnThisThread = false;
BREVANTO_COUNTER_TLS std::size_t allocationsOnThisThread = 0;
BREVANTO_COUNTER_TLS std::size_t releasesOnThisThread = 0;

inline void countAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

inline void countRelease (const volatile void* memory) noexcept
{
    if (countingOnThisThread && memory != nullptr)
        ++releasesOnThisThread;
}
} // namespace

#if BREVANTO_SANITIZER_OWNS_MALLOC

// The sanitizer's malloc, new and their releases call these hooks on the calling thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, std::size_t) { countAllocation(); }
void onFree (const volatile void* memory) { countRelease (memory); }

bool installCounting()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
    return installed;
}
} // namespace

 #if BREVANTO_THREAD_SANITIZER

// ThreadSanitizer's aligned allocators call no hook: the program's own, in front of the
// sanitizer's (which its runtime also exports under these names), count and forward to it.
extern "C"
{
void* __interceptor_memalign (std::size_t, std::size_t);
void* __interceptor_aligned_alloc (std::size_t, std::size_t);
int __interceptor_posix_memalign (void**, std::size_t, std::size_t);
void* __interceptor_valloc (std::size_t);
void* __interceptor_pvalloc (std::size_t);

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __interceptor_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __interceptor_aligned_alloc (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __interceptor_posix_memalign (result, alignment, size);
}

void* valloc (std::size_t size) noexcept
{
    countAllocation();
    return __interceptor_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    countAllocation();
    return __interceptor_pvalloc (size);
}
} // extern "C"

 #endif

#else

// glibc's own entry points, which its documentation offers to a program that replaces malloc.
extern "C"
{
void* __libc_malloc (std::size_t) noexcept;
void* __libc_calloc (std::size_t, std::size_t) noexcept;
void* __libc_realloc (void*, std::size_t) noexcept;
void __libc_free (void*) noexcept;
void* __libc_memalign (std::size_t, std::size_t) noexcept;
void* __libc_valloc (std::size_t) noexcept;
void* __libc_pvalloc (std::size_t) noexcept;

// The program's malloc family: counts, then forwards to glibc. The standard library's new and
// delete, JUCE's HeapBlock and glibc's own internal calls all come through here.
void* malloc (std::size_t size) noexcept
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* memory, std::size_t size) noexcept
{
    // glibc's realloc to 0 bytes frees; anything else may allocate.
    if (memory != nullptr && size == 0)
        countRelease (memory);
    else
        countAllocation();

    return __libc_realloc (memory, size);
}

void free (void* memory) noexcept
{
    countRelease (memory);
    __libc_free (memory);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;

    countAllocation();

    if (void* memory = __libc_memalign (alignment, size))
    {
        *result = memory;
        return 0;
    }

    return ENOMEM;
}

void* valloc (std::size_t size) noexcept
{
    countAllocation();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    countAllocation();
    return __libc_pvalloc (size);
}
} // extern "C"

// The program's new and delete, every form: counted here and taken straight from glibc, so that
// each is counted on its own and not only through the malloc and free that the standard
// library's own forms happen to call.
namespace
{
void* allocateForNew (std::size_t size, std::size_t alignment)
{
    countAllocation();

    if (size == 0)
        size = 1;

    for (;;)
    {
        void* memory = alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? __libc_memalign (alignment, size)
                                                                    : __libc_malloc (size);

        if (memory != nullptr)
            return memory;

        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateForNewWithoutThrowing (std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return allocateForNew (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void releaseForDelete (void* memory) noexcept
{
    countRelease (memory);
    __libc_free (memory);
}

constexpr auto defaultAlignment = (std::size_t) __STDCPP_DEFAULT_NEW_ALIGNMENT__;
} // namespace

void* operator new (std::size_t size) { return allocateForNew (size, defaultAlignment); }
void* operator new[] (std::size_t size) { return allocateForNew (size, defaultAlignment); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateForNew (size, (std::size_t) alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateForNew (size, (std::size_t) alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateForNewWithoutThrowing (size, defaultAlignment); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateForNewWithoutThrowing (size, defaultAlignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateForNewWithoutThrowing (size, (std::size_t) alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateForNewWithoutThrowing (size, (std::size_t) alignment); }

void operator delete (void* memory) noexcept { releaseForDelete (memory); }
void operator delete[] (void* memory) noexcept { releaseForDelete (memory); }
void operator delete (void* memory, std::size_t) noexcept { releaseForDelete (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { releaseForDelete (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { releaseForDelete (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { releaseForDelete (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { releaseForDelete (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { releaseForDelete (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { releaseForDelete (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { releaseForDelete (memory); }
void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { releaseForDelete (memory); }
void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { releaseForDelete (memory); }

namespace
{
bool installCounting() { return true; }
} // namespace

#endif

namespace
{
// Whether this program's malloc and free reach the counter at all: through a volatile pointer,
// so that the compiler cannot drop the pair.
bool counterSeesTheHeap()
{
    static const bool seen = []
    {
        if (! installCounting())
            return false;

        void* (*volatile allocate) (std::size_t) = std::malloc;
        void (*volatile release) (void*) = std::free;

        const auto allocationsBefore = allocationsOnThisThread, releasesBefore = releasesOnThisThread;
        const auto wasCounting = countingOnThisThread;
        countingOnThisThread = true;
        release (allocate (24));
        countingOnThisThread = wasCounting;

        return allocationsOnThisThread - allocationsBefore == 1 && releasesOnThisThread - releasesBefore == 1;
    }();

    return seen;
}
} // namespace

namespace brevanto::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
{
    if (! counterSeesTheHeap())
        ADD_FAILURE() << "The allocation counter does not see malloc and free in this program: its count would say nothing";

    allocationsAtStart = allocationsOnThisThread;
    releasesAtStart = releasesOnThisThread;
    wasCounting = countingOnThisThread;
    countingOnThisThread = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    countingOnThisThread = wasCounting;
}

HeapCalls ScopedAllocationCounter::calls() const
{
    return { allocationsOnThisThread - allocationsAtStart, releasesOnThisThread - releasesAtStart };
}
} // namespace brevanto::test
