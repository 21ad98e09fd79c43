// The key frames a writer lists in onMetaData's "keyframes" object, "filepositions" and "times"
// (as ffmpeg's add_keyframe_index, yamdi and flvmeta write them): a place for the start search
// to begin close before its target. A hint only: the tag at a position is checked before use.
#pragma once

#include <cstdint>
#include <memory>

#include "platform.h"

class FLVParser;

class KeyFrameIndex {
public:
    // Longer lists are not kept (about 9 hours at a key frame a second): 12 bytes an entry.
    static constexpr uint32_t MaxEntries = 1u << 15;

    // Takes the lists of one script-data payload, unless an index is held already. Lists of
    // different lengths, positions that do not increase, times that go back or do not fit
    // leave the index empty. S_OK; E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Take(const uint8_t* data, uint32_t size);
    void Clear();
    bool Empty() const { return Count == 0; }
    uint32_t Size() const { return Count; }

    // The last entry at or before timeMs: its tag's position (where the tag's header is read,
    // with the back-pointer in front of it) and its time. false when none is.
    bool Before(uint32_t timeMs, int64_t& position, uint32_t& entryTimeMs) const;
    // Before's entry (or the one before it), trusted only when the tag there is a key frame of
    // the video stream (StreamID 0) inside the file at or before timeMs, by the tag's own time,
    // which entryTimeMs then is. The reader is asked first to read ahead, in one read, from
    // `readBefore` bytes before the key frame expected to pass to the bytes of AheadMs past
    // timeMs, which the start's walk and its first samples take.
    bool CheckedBefore(FLVParser& parser, uint32_t timeMs, int64_t& position, uint32_t& entryTimeMs,
                       int64_t readBefore = 0);

    // How far past the target the read ahead reaches: a run's fill of samples of each stream.
    static constexpr uint32_t AheadMs = 500;

private:
    // The number of entries at or before timeMs.
    uint32_t UpperBound(uint32_t timeMs) const;
    // The same on the tags' clock, as far as ListedLagMs tells it.
    uint32_t UpperBoundOfTags(uint32_t tagTimeMs) const;
    // Where the tag of tagTimeMs lies, between the positions of the entries around it.
    int64_t EstimatedPosition(uint32_t tagTimeMs) const;
    int64_t AheadStart(uint32_t entry, int64_t readBefore) const
    {
        return Positions[entry] > readBefore ? Positions[entry] - readBefore : 0;
    }
    // The read ahead for a start from `entry`; its first byte's position.
    int64_t ReadAheadFrom(FLVParser& parser, uint32_t entry, uint32_t timeMs, int64_t readBefore) const;
    std::unique_ptr<int64_t[]> Positions;
    std::unique_ptr<uint32_t[]> Times;
    uint32_t Count = 0;
    // The tag's time less the listed time at the last entry whose tag was read: writers list
    // the times from their own origin (ffmpeg 23 ms before the tags' on a file with AAC), which
    // decides whether the entry at the target or the one before it is taken.
    int32_t ListedLagMs = 0;
};
