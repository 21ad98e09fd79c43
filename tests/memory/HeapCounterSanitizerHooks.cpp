// Counting under the sanitizers, which own the allocator: their allocation hooks see every
// block, with its size, from the moment they are installed (before main).
#include <cstddef>

#include "memory/HeapCount.h"
#include "memory/HeapCounter.h"

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                               void (*freeHook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

using namespace flvtest::heapcount;

void OnMalloc(const volatile void*, size_t bytes) { Allocated((int64_t)bytes); }

// Called before the block is released, while its size can still be asked.
void OnFree(const volatile void* block)
{
    if (block)
        Freed((int64_t)__sanitizer_get_allocated_size(block));
}

const int Installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

} // namespace

namespace flvtest {

int64_t HeapInUse() { return heapcount::InUse.load(); }
int64_t HeapPeak() { return heapcount::Peak.load(); }
void ResetHeapPeak()
{
    (void)Installed;
    heapcount::Peak.store(heapcount::InUse.load());
}

} // namespace flvtest
