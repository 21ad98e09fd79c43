/*
 * Matches each row of a clip's packet list with the tag at its position in the FLV image and
 * hashes the payload bytes a sample of it would carry. Rows whose tag or size does not fit in the
 * image are dropped before bytes outside it could be read. The rest go, per stream, into a list
 * and an index keyed by time and hash, which the lookup uses to answer with list positions.
 */
#include "stress/ClipTranscript.h"

#include "support/TestData.h"

namespace flvstress {

uint64_t HashBytes(const uint8_t* data, size_t size)
{
    uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

ClipTranscript::ClipTranscript(const std::string& name) : Name(name), Image(flvtest::ReadTestData(name + ".flv"))
{
    for (const flvtest::ProbedPacket& probed : flvtest::ReadProbedPackets(name + ".packets.csv")) {
        // A sample carries the last Size bytes of its tag's payload: the prefix goes.
        const int64_t header = probed.Position;
        if (header < 0 || (uint64_t)header + 11 > Image.size())
            continue;
        // Payload size in three bytes, high byte first: 00 01 2C is 300.
        const uint32_t dataSize = (uint32_t)Image[header + 1] << 16 | (uint32_t)Image[header + 2] << 8 | Image[header + 3];
        if (probed.Size > dataSize || (uint64_t)header + 11 + dataSize > Image.size())
            continue;
        TranscriptPacket packet;
        packet.Time = probed.PtsMs * 10000;
        packet.DecodeTime = (int64_t)probed.TimeMs * 10000;
        packet.Size = probed.Size;
        packet.Hash = HashBytes(Image.data() + header + 11 + dataSize - probed.Size, probed.Size);
        const uint32_t stream = probed.Video ? Video : Audio;
        // The list's size before the push is the new packet's position, so the index goes first.
        Index[stream][{packet.Time, packet.Hash}].push_back(Packets[stream].size());
        Packets[stream].push_back(packet);
        const int64_t endMs = probed.PtsMs > (int64_t)probed.TimeMs ? probed.PtsMs : (int64_t)probed.TimeMs;
        if (endMs > (int64_t)DurationMs)
            DurationMs = (uint32_t)endMs;
    }
}

const std::vector<size_t>* ClipTranscript::Candidates(uint32_t stream, int64_t time, uint64_t hash) const
{
    if (stream > Audio)
        return nullptr;
    auto it = Index[stream].find({time, hash});
    return it == Index[stream].end() ? nullptr : &it->second;
}

} // namespace flvstress
