/*
 * Generates a clip by stepping through its span one millisecond at a time, writing a tag wherever
 * a video or audio step falls due and recording it in All. The lookups scan that record, which is
 * in time order, and return pointers into it that stay usable while the clip exists.
 */
#include "flv/SeekClip.h"

namespace flvtest {

SeekClip::SeekClip(const SeekClipLayout& layout)
{
    uint32_t videoCount = 0;
    for (uint32_t t = layout.startMs; t < layout.startMs + layout.durationMs; ++t) {
        uint32_t since = t - layout.startMs;
        // A step of 0 switches the kind off, and testing it first avoids a modulo by zero.
        bool video = layout.videoStepMs && since % layout.videoStepMs == 0;
        bool audio = layout.audioStepMs && since % layout.audioStepMs == 0 && (layout.audioAtVideoTimes || !video);
        if (video) {
            // Inter frame sizes vary by 0 to 22 bytes: counts 1, 2, 3, 4 add 7, 14, 21, 5.
            bool key = since % layout.keyEveryMs == 0;
            // Payload bytes are 0 after the frame byte, so that no tag type byte hides in them.
            Bytes payload(layout.videoSize + (key ? 0 : videoCount * 7 % 23), 0);
            // The high digit is the frame type, 1 for key and 2 for inter; the low digit 7 is AVC.
            payload[0] = key ? 0x17 : 0x27;
            payload[1] = 1; // AVC packet type: NAL units
            WrittenTag tag = Writer.AddVideoTag(t, payload);
            All.push_back({tag.position, 9, t, key});
            ++videoCount;
        }
        if (audio) {
            Bytes payload(layout.audioSize, 0);
            payload[0] = 0xAF;
            payload[1] = 1;
            WrittenTag tag = Writer.AddAudioTag(t, payload);
            All.push_back({tag.position, 8, t, false});
        }
    }
}

const SeekClipTag* SeekClip::LastAtOrBefore(uint8_t type, uint32_t timeMs) const
{
    // The scan runs on past a match, so the latest one wins.
    const SeekClipTag* last = nullptr;
    for (const SeekClipTag& tag : All)
        if (tag.type == type && tag.timeMs <= timeMs)
            last = &tag;
    return last;
}

const SeekClipTag* SeekClip::LastBefore(uint8_t type, uint32_t timeMs) const
{
    const SeekClipTag* last = nullptr;
    for (const SeekClipTag& tag : All)
        if (tag.type == type && tag.timeMs < timeMs)
            last = &tag;
    return last;
}

const SeekClipTag* SeekClip::At(uint8_t type, uint32_t timeMs) const
{
    for (const SeekClipTag& tag : All)
        if (tag.type == type && tag.timeMs == timeMs)
            return &tag;
    return nullptr;
}

const SeekClipTag* SeekClip::KeyFrameAtOrBefore(int64_t position) const
{
    const SeekClipTag* last = nullptr;
    for (const SeekClipTag& tag : All)
        if (tag.type == 9 && tag.key && tag.position <= position)
            last = &tag;
    return last;
}

const SeekClipTag* SeekClip::ByPosition(int64_t position) const
{
    for (const SeekClipTag& tag : All)
        if (tag.position == position)
            return &tag;
    return nullptr;
}

} // namespace flvtest
