// Counting by replacing the C library's allocation entry points in this program: every block,
// whether from malloc, operator new or aligned_alloc, passes through here to glibc's own
// functions, and is counted by its usable size.
#include <malloc.h>

#include <cerrno>
#include <cstddef>

#include "memory/HeapCount.h"
#include "memory/HeapCounter.h"

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* block);
}

namespace {

using namespace flvtest::heapcount;

void* Counted(void* block)
{
    if (block)
        Allocated((int64_t)malloc_usable_size(block));
    return block;
}

} // namespace

extern "C" {

void* malloc(size_t bytes) { return Counted(__libc_malloc(bytes)); }

void* calloc(size_t count, size_t bytes) { return Counted(__libc_calloc(count, bytes)); }

void free(void* block)
{
    if (block)
        Freed((int64_t)malloc_usable_size(block));
    __libc_free(block);
}

void* realloc(void* block, size_t bytes)
{
    const int64_t before = block ? (int64_t)malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, bytes);
    if (moved) {
        Freed(before);
        Allocated((int64_t)malloc_usable_size(moved));
    } else if (block && bytes == 0) {
        Freed(before); // realloc(block, 0) frees the block
    }
    return moved;
}

void* memalign(size_t alignment, size_t bytes) { return Counted(__libc_memalign(alignment, bytes)); }

void* aligned_alloc(size_t alignment, size_t bytes) { return Counted(__libc_memalign(alignment, bytes)); }

int posix_memalign(void** out, size_t alignment, size_t bytes)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = Counted(__libc_memalign(alignment, bytes));
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(size_t bytes) { return Counted(__libc_memalign(4096, bytes)); }

} // extern "C"

namespace flvtest {

int64_t HeapInUse() { return heapcount::InUse.load(); }
int64_t HeapPeak() { return heapcount::Peak.load(); }
void ResetHeapPeak() { heapcount::Peak.store(heapcount::InUse.load()); }

} // namespace flvtest
