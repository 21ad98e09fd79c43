// A real clip of tests/data with the packets an independent demuxer reads from it, indexed so
// that a delivered sample can be found by its time and its bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/FlvBytes.h"

namespace flvstress {

struct TranscriptPacket {
    int64_t Time = 0;       // presentation time, 100-ns units
    int64_t DecodeTime = 0; // 100-ns units
    uint32_t Size = 0;
    uint64_t Hash = 0;      // of the bytes a sample of the packet carries
};

class ClipTranscript {
public:
    // Reads <name>.flv and <name>.packets.csv; Packets stay empty when either is missing.
    explicit ClipTranscript(const std::string& name);

    static constexpr uint32_t Video = 0;
    static constexpr uint32_t Audio = 1;

    // The packets of a stream that could be this sample, in file order.
    const std::vector<size_t>* Candidates(uint32_t stream, int64_t time, uint64_t hash) const;

    std::string Name;
    flvtest::Bytes Image;
    std::vector<TranscriptPacket> Packets[2];
    uint32_t DurationMs = 0;

private:
    std::map<std::pair<int64_t, uint64_t>, std::vector<size_t>> Index[2];
};

uint64_t HashBytes(const uint8_t* data, size_t size);

} // namespace flvstress
