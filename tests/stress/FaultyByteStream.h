// A byte stream over a clip whose reads fail, come back short or take their time, each by a
// throw of its own seeded generator: the same seed gives the same throws in the same order of calls.
#pragma once

#include <mutex>
#include <random>

#include "support/TestByteStream.h"

namespace flvstress {

class FaultyByteStream final : public flvtest::TestByteStream {
public:
    FaultyByteStream(std::vector<uint8_t> data, uint32_t seed);

    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG length, ULONG* read) override;

    uint32_t Failures() const;

private:
    ~FaultyByteStream() override = default;

    mutable std::mutex ThrowLock;
    std::mt19937 Throws;
    uint32_t Failed = 0;
};

} // namespace flvstress
