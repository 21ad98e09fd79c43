// The parts of a recording whose time stamps restart or jump (a live stream that dropped and
// came back into the same file), each with the offset that puts its times on one continuous
// timeline. Filled by the open; read, under the source's lock, by the duration, the start
// search and playback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flv/FLVTagHeader.h"

// The last media tag of each type along a walk over adjacent tags: a restart shows as a step
// back of each stream against its own tags, whatever the writer's interleaving of the two.
struct StreamSteps {
    FLVTagHeader Last[2];
    bool Have[2] = {false, false};
    bool JoinedSince[2] = {false, false}; // a join lies between that tag and now
};

struct TimelinePart {
    int64_t Position = 0;  // its first media tag; the part runs to the next part's
    uint32_t FirstTime = 0; // that tag's time on the part's own clock
    uint32_t LastTime = 0;  // the largest media time of the part, on its own clock
    uint32_t Begin = 0;     // where FirstTime lies on the continuous timeline
};

class TimelineParts {
public:
    // A step back of up to this between two media tags is the reordering writers make (audio a
    // little behind video, an end of sequence), also at a join: not a restart.
    static constexpr uint32_t ReorderMs = 1000;
    // A step forward beyond this, and beyond JumpSteps times the mean step between the media
    // tags walked so far (a sparse file steps far on every tag), is a jump that the timeline
    // closes; shorter gaps (a pause in a live stream) are kept as they are.
    static constexpr uint32_t JumpMs = 30000;
    static constexpr uint32_t JumpSteps = 64;
    // Steps seen before a forward step may count as a jump.
    static constexpr uint32_t JumpHistory = 8;
    // The space between the last time of a part and the next part's first, as after a stream's
    // last sample.
    static constexpr uint32_t JoinStepMs = 26;

    // Whether the media tag `after` starts a new part after the media tag `before`, from their
    // 24-bit times and TimestampExtended bytes (TimeStamp may be extended already: only its low
    // 24 bits count). A 24-bit wrap is no join: the extended byte counts up across it, or, where
    // it does not, the times go from near 2^24 ms to near 0.
    // `adjacent`: no media tag lies between them. Between tags apart, only a step back counts (a
    // wrap too: the caller looks closer), as a jump cannot be told from the media between: any
    // step back of one stream, beyond SuspectMs between the two streams.
    [[nodiscard]] bool Joins(const FLVTagHeader& before, const FLVTagHeader& after, bool adjacent = true) const;
    // A step between adjacent media tags of one part, for the mean step.
    void Learn(const FLVTagHeader& before, const FLVTagHeader& after);
    // The next media tag of a walk over adjacent tags: whether a new part starts at it, judged
    // against the last tag of its own stream; remembered for the next.
    [[nodiscard]] bool NextJoins(StreamSteps& steps, const FLVTagHeader& tag);
    // Between tags apart (probes), a step back beyond this is looked at closer: more than the
    // head start writers give audio over video.
    static constexpr uint32_t SuspectMs = 3000;

    // One part from the first media tag, with the time it has on the chain.
    void Reset(int64_t position, uint32_t firstTime);
    // Ends the last part at `lastTime` (on its clock) and starts one at the tag.
    void Join(int64_t position, uint32_t firstTime, uint32_t lastTimeBefore);
    // The last part's largest time, once known; the continuous offsets follow from it.
    void Close(uint32_t lastTime);
    // A time of the last part met after its first tag: one a little earlier (audio written
    // behind video at the join) becomes the part's first, so that no time of it lies before.
    void NoteTime(uint32_t time);
    // A join that playback meets inside a part (one the open's probes could not see): the part
    // ends at `lastTimeBefore` and a new one starts at the media tag at `position`, on a clock
    // whose first time is `firstTime`, keeping what was known of the part's end; the parts after
    // move along. False when the position is not inside the part, or the table is full.
    bool Split(size_t index, int64_t position, uint32_t firstTime, uint32_t lastTimeBefore);
    // Counts the splits: a stream that holds a part's index looks it up again when it changed.
    [[nodiscard]] uint32_t Generation() const { return Splits; }
    // Parts past this stay in the one before: a crafted file cannot grow the table by a part per tag.
    static constexpr size_t MaxParts = 1024;

    [[nodiscard]] size_t Count() const { return Parts.size(); }
    [[nodiscard]] const TimelinePart& operator[](size_t index) const { return Parts[index]; }
    // The part that holds a tag position (0 before the first part).
    [[nodiscard]] size_t IndexOf(int64_t position) const;
    // The part whose stretch of the continuous timeline holds the time (the first for a time
    // before it, the last for one past its end).
    [[nodiscard]] size_t IndexAtTime(uint32_t continuous) const;
    // A time on a part's clock on the continuous timeline, and back; the first part's clock is
    // the timeline's.
    [[nodiscard]] uint32_t Continuous(size_t index, uint32_t time) const;
    [[nodiscard]] uint32_t OnClock(size_t index, uint32_t continuous) const;
    // A tag's time as the file gives it (TimestampExtended its top byte, whatever laps a walk
    // from another part added) on a part's clock, extended across a 24-bit wrap from the part's
    // first time; OnClockNear from another time of the part's clock (its last, walking back).
    [[nodiscard]] uint32_t FirstOnClock(size_t index, const FLVTagHeader& tag) const;
    [[nodiscard]] uint32_t OnClockNear(const FLVTagHeader& tag, uint32_t reference) const;
    // The time the file gives a tag: its 24-bit field under its TimestampExtended byte.
    [[nodiscard]] static uint32_t AsWritten(const FLVTagHeader& tag);
    // The largest time on the continuous timeline.
    [[nodiscard]] uint32_t End() const;

private:
    std::vector<TimelinePart> Parts;
    [[nodiscard]] uint64_t JumpLimit() const;
    uint64_t StepSumMs = 0;
    uint32_t Steps = 0;
    uint32_t Splits = 0;
};
