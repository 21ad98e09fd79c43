// What both ways of counting share: the counters and their updates, safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace flvtest {
namespace heapcount {

inline std::atomic<int64_t> InUse{0};
inline std::atomic<int64_t> Peak{0};

inline void Allocated(int64_t bytes)
{
    const int64_t now = InUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = Peak.load(std::memory_order_relaxed);
    while (now > peak && !Peak.compare_exchange_weak(peak, now, std::memory_order_relaxed))
        ;
}

inline void Freed(int64_t bytes) { InUse.fetch_sub(bytes, std::memory_order_relaxed); }

} // namespace heapcount
} // namespace flvtest
