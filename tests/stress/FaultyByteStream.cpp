/*
 * Reads a clip like its base stream, but lets a seeded generator decide for each read whether it
 * fails, comes back short or is delayed. The throws are drawn under a lock, while the sleep and
 * the real read run outside it.
 */
#include "stress/FaultyByteStream.h"

#include <chrono>
#include <thread>

namespace flvstress {

namespace {

// Out of 1,000 reads.
constexpr uint32_t FailPerMille = 4;
constexpr uint32_t ShortenPerMille = 150;
constexpr uint32_t DelayPerMille = 20;
constexpr uint32_t LongestDelayUs = 2000;
const HRESULT ReadFailures[] = {E_FAIL, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_OUTOFMEMORY};

} // namespace

FaultyByteStream::FaultyByteStream(std::vector<uint8_t> data, uint32_t seed)
    : TestByteStream(std::move(data)), Throws(seed)
{
}

uint32_t FaultyByteStream::Failures() const
{
    std::lock_guard<std::mutex> guard(ThrowLock);
    return Failed;
}

HRESULT STDMETHODCALLTYPE FaultyByteStream::Read(BYTE* buffer, ULONG length, ULONG* read)
{
    uint32_t fault, delayUs, shortened;
    HRESULT failure;
    {
        std::lock_guard<std::mutex> guard(ThrowLock);
        // All four values are drawn on every call, used or not, so that each read takes the same
        // number from the generator.
        fault = Throws() % 1000;
        delayUs = Throws() % LongestDelayUs;
        shortened = length > 1 ? 1 + Throws() % (length - 1) : length;
        failure = ReadFailures[Throws() % (sizeof ReadFailures / sizeof ReadFailures[0])];
        if (fault < FailPerMille)
            ++Failed;
    }
    if (fault < FailPerMille) {
        if (read)
            *read = 0;
        return failure;
    }
    // A slow disk or network: the source's lock is held meanwhile, as a real read holds it.
    if (fault >= 1000 - DelayPerMille)
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    // Of 0 to 999, throws 0 to 3 fail, 4 to 153 shorten and 980 to 999 delay.
    if (fault >= FailPerMille && fault < FailPerMille + ShortenPerMille)
        length = shortened;
    return TestByteStream::Read(buffer, length, read);
}

} // namespace flvstress
