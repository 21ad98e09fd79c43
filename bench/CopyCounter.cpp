// Loaded before everything else (LD_PRELOAD) into a counting run of the tool: counts the bytes
// that the module itself copies with memcpy and memmove, and prints them when the process ends.
// The copies go on through the C library's own functions.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using CopyFunction = void* (*)(void*, const void*, size_t);

// Both slots start null; Find fills them on first use, so later copies cost one atomic load.
std::atomic<CopyFunction> RealMemcpy{nullptr};
std::atomic<CopyFunction> RealMemmove{nullptr};
// The module's code range, low inclusive and high exclusive. A high of 0 means it has not been
// found yet, so Count searches again.
std::atomic<uintptr_t> ModuleLow{0};
std::atomic<uintptr_t> ModuleHigh{0};
std::atomic<uint64_t> ModuleBytes{0};
std::atomic<uint64_t> ModuleCalls{0};
// True while this thread runs dlsym or dl_iterate_phdr. Copies made inside them come back through
// memcpy here, and the flag stops them from being counted or recursing.
thread_local bool Inside = false;

// Byte by byte, for the calls that come before the C library's functions are found (dlsym's own).
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* CopyBytes(void* target, const void* source,
                                                                               size_t length)
{
    // Volatile writes keep the compiler from turning the loops into a memcpy call, which would
    // come straight back here.
    auto* to = static_cast<volatile unsigned char*>(target);
    auto* from = static_cast<const unsigned char*>(source);
    // Overlapping ranges decide the direction: copying 4 bytes from address 100 to 102 must start
    // at the end, or bytes 102 and 103 are overwritten before they are read.
    if (to < from) {
        for (size_t i = 0; i < length; ++i)
            to[i] = from[i];
    } else {
        for (size_t i = length; i > 0; --i)
            to[i - 1] = from[i - 1];
    }
    return target;
}

// Callback of dl_iterate_phdr: 0 goes on to the next loaded object, 1 ends the search.
int FindModule(dl_phdr_info* info, size_t, void*)
{
    const char* name = info->dlpi_name;
    if (!name || !std::strstr(name, "QMXFFLVSource"))
        return 0;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        // Count compares return addresses, which lie in code, so only executable segments widen
        // the range.
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_X))
            continue;
        uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (start < low)
            low = start;
        if (start + header.p_memsz > high)
            high = start + header.p_memsz;
    }
    ModuleLow = low;
    ModuleHigh = high;
    return 1;
}

// The caller is a return address, so a copy counts for the module whose code made the call. Copies
// the compiler expanded inline never arrive here.
void Count(const void* caller, size_t length)
{
    if (Inside)
        return;
    Inside = true;
    if (ModuleHigh.load(std::memory_order_relaxed) == 0)
        dl_iterate_phdr(FindModule, nullptr);
    const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    if (at >= ModuleLow.load(std::memory_order_relaxed) && at < ModuleHigh.load(std::memory_order_relaxed)) {
        ModuleBytes.fetch_add(length, std::memory_order_relaxed);
        ModuleCalls.fetch_add(1, std::memory_order_relaxed);
    }
    Inside = false;
}

CopyFunction Find(std::atomic<CopyFunction>& slot, const char* name)
{
    CopyFunction found = slot.load(std::memory_order_acquire);
    // May return null during a lookup on this thread; the caller then falls back to CopyBytes.
    if (found || Inside)
        return found;
    Inside = true;
    found = reinterpret_cast<CopyFunction>(dlsym(RTLD_NEXT, name));
    Inside = false;
    slot.store(found, std::memory_order_release);
    return found;
}

// The static object's destructor prints the totals at normal process exit.
struct Report {
    ~Report()
    {
        std::fprintf(stderr, "module copies: %llu bytes in %llu calls\n", (unsigned long long)ModuleBytes.load(),
                     (unsigned long long)ModuleCalls.load());
    }
} AtExit;

} // namespace

extern "C" void* memcpy(void* target, const void* source, size_t length)
{
    // The return address must be taken here; inside Count it would point into this function.
    Count(__builtin_return_address(0), length);
    CopyFunction real = Find(RealMemcpy, "memcpy");
    return real ? real(target, source, length) : CopyBytes(target, source, length);
}

extern "C" void* memmove(void* target, const void* source, size_t length)
{
    Count(__builtin_return_address(0), length);
    CopyFunction real = Find(RealMemmove, "memmove");
    return real ? real(target, source, length) : CopyBytes(target, source, length);
}
