// Regular FLV images for seek tests: video and audio tags at fixed steps, in time order, with
// key frames at a fixed interval, and the lookups that say where a seek must end.
#pragma once

#include <cstdint>
#include <vector>

#include "support/FlvWriter.h"

namespace flvtest {

struct SeekClipLayout {
    uint32_t startMs = 0;
    uint32_t durationMs = 20000;   // tags at times below this
    uint32_t videoStepMs = 40;     // 0: no video
    uint32_t keyEveryMs = 1000;    // key frames at startMs + multiples of this
    uint32_t audioStepMs = 0;      // 0: no audio
    uint32_t videoSize = 60;       // payload bytes; inter frames vary a little around it
    uint32_t audioSize = 30;
    bool audioAtVideoTimes = true; // false: no audio tag at a time that has a video tag
};

struct SeekClipTag {
    int64_t position;
    uint8_t type;
    uint32_t timeMs;
    bool key;
};

class SeekClip {
public:
    explicit SeekClip(const SeekClipLayout& layout);

    const Bytes& Image() const { return Writer.Image(); }
    const std::vector<SeekClipTag>& Tags() const { return All; }
    int64_t FirstPosition() const { return All.front().position; }

    // The last tag of the type at or before (or strictly before) a time; null when none.
    const SeekClipTag* LastAtOrBefore(uint8_t type, uint32_t timeMs) const;
    const SeekClipTag* LastBefore(uint8_t type, uint32_t timeMs) const;
    // The tag of the type at exactly that time; null when none.
    const SeekClipTag* At(uint8_t type, uint32_t timeMs) const;
    // The last video key frame at or before the position.
    const SeekClipTag* KeyFrameAtOrBefore(int64_t position) const;
    // The tag at a position; null when none starts there.
    const SeekClipTag* ByPosition(int64_t position) const;

private:
    FlvWriter Writer;
    std::vector<SeekClipTag> All;
};

} // namespace flvtest
