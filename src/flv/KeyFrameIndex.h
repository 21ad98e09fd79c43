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
    // which entryTimeMs then is: a read or two.
    bool CheckedBefore(FLVParser& parser, uint32_t timeMs, int64_t& position, uint32_t& entryTimeMs) const;

private:
    // The number of entries at or before timeMs.
    uint32_t UpperBound(uint32_t timeMs) const;
    std::unique_ptr<int64_t[]> Positions;
    std::unique_ptr<uint32_t[]> Times;
    uint32_t Count = 0;
};
