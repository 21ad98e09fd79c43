#include "flv/TimelineParts.h"

#include "flv/Wraparound.h"

namespace {

constexpr int64_t Lap = 0x1000000;

int64_t WriterTime(const FLVTagHeader& tag) { return (int64_t)TimelineParts::AsWritten(tag); }

} // namespace

bool TimelineParts::Joins(const FLVTagHeader& before, const FLVTagHeader& after, bool adjacent) const
{
    const int64_t step = WriterTime(after) - WriterTime(before);
    if (!adjacent)
        return step < (before.TagType == after.TagType ? 0 : -(int64_t)SuspectMs);
    if (step >= -(int64_t)ReorderMs && step <= (int64_t)JumpMs)
        return false;
    if (step > 0)
        return Steps >= JumpHistory && (uint64_t)step > JumpLimit();
    // The extended byte left as it was across a wrap of the 24-bit field.
    const bool sameLap = (before.ExtStreamID >> 24) == (after.ExtStreamID >> 24);
    const int64_t acrossWrap = step + Lap;
    return !(sameLap && acrossWrap >= -(int64_t)ReorderMs && (uint64_t)acrossWrap <= JumpLimit());
}

uint64_t TimelineParts::JumpLimit() const
{
    const uint64_t sparse = Steps ? StepSumMs / Steps * JumpSteps : 0;
    return sparse > JumpMs ? sparse : JumpMs;
}

bool TimelineParts::NextJoins(StreamSteps& steps, const FLVTagHeader& tag)
{
    const int type = tag.TagType == FLVTagVideo ? 1 : 0;
    bool joins = false;
    if (steps.Have[type] && !steps.JoinedSince[type]) {
        joins = Joins(steps.Last[type], tag);
        if (!joins)
            Learn(steps.Last[type], tag);
    }
    if (joins)
        steps.JoinedSince[1 - type] = true;
    steps.JoinedSince[type] = false;
    steps.Last[type] = tag;
    steps.Have[type] = true;
    return joins;
}

void TimelineParts::Learn(const FLVTagHeader& before, const FLVTagHeader& after)
{
    const int64_t step = WriterTime(after) - WriterTime(before);
    if (step > 0 && step < Lap) {
        StepSumMs += (uint64_t)step;
        ++Steps;
    }
}

void TimelineParts::Reset(int64_t position, uint32_t firstTime)
{
    Parts.clear();
    StepSumMs = 0;
    Steps = 0;
    TimelinePart part;
    part.Position = position;
    part.FirstTime = part.LastTime = part.Begin = firstTime;
    Parts.push_back(part);
}

void TimelineParts::Join(int64_t position, uint32_t firstTime, uint32_t lastTimeBefore)
{
    if (Parts.empty())
        return Reset(position, firstTime);
    Close(lastTimeBefore);
    const TimelinePart& previous = Parts.back();
    TimelinePart part;
    part.Position = position;
    part.FirstTime = part.LastTime = firstTime;
    part.Begin = previous.Begin + (previous.LastTime - previous.FirstTime) + JoinStepMs;
    Parts.push_back(part);
}

void TimelineParts::Close(uint32_t lastTime)
{
    if (!Parts.empty())
        Parts.back().LastTime = lastTime > Parts.back().FirstTime ? lastTime : Parts.back().FirstTime;
}

void TimelineParts::NoteTime(uint32_t time)
{
    if (Parts.size() < 2)
        return;
    TimelinePart& part = Parts.back();
    if (time < part.FirstTime && part.FirstTime - time <= ReorderMs)
        part.FirstTime = time;
}

bool TimelineParts::Split(size_t index, int64_t position, uint32_t firstTime, uint32_t lastTimeBefore)
{
    if (index >= Parts.size() || Parts.size() >= MaxParts || position <= Parts[index].Position ||
        (index + 1 < Parts.size() && position >= Parts[index + 1].Position))
        return false;
    TimelinePart& before = Parts[index];
    TimelinePart part;
    part.Position = position;
    part.FirstTime = firstTime;
    // The part's end as the open knew it lies past the join, as far as anything is known.
    part.LastTime = before.LastTime > firstTime ? before.LastTime : firstTime;
    before.LastTime = lastTimeBefore > before.FirstTime ? lastTimeBefore : before.FirstTime;
    Parts.insert(Parts.begin() + (std::ptrdiff_t)index + 1, part);
    for (size_t i = index + 1; i < Parts.size(); ++i) {
        const TimelinePart& previous = Parts[i - 1];
        Parts[i].Begin = previous.Begin + (previous.LastTime - previous.FirstTime) + JoinStepMs;
    }
    ++Splits;
    return true;
}

size_t TimelineParts::IndexOf(int64_t position) const
{
    size_t low = 0, high = Parts.size();
    while (high - low > 1) {
        size_t middle = (low + high) / 2;
        (Parts[middle].Position <= position ? low : high) = middle;
    }
    return low;
}

size_t TimelineParts::IndexAtTime(uint32_t continuous) const
{
    size_t index = 0;
    while (index + 1 < Parts.size() && Parts[index + 1].Begin <= continuous)
        ++index;
    return index;
}

uint32_t TimelineParts::Continuous(size_t index, uint32_t time) const
{
    // The first part's clock is the timeline's own.
    if (index == 0 || index >= Parts.size())
        return time;
    const TimelinePart& part = Parts[index];
    // A tag a little before its part's first (reordered at the join) stays at the part's start.
    return time >= part.FirstTime ? part.Begin + (time - part.FirstTime) : part.Begin;
}

uint32_t TimelineParts::OnClock(size_t index, uint32_t continuous) const
{
    if (index == 0 || index >= Parts.size())
        return continuous;
    const TimelinePart& part = Parts[index];
    return continuous >= part.Begin ? part.FirstTime + (continuous - part.Begin) : part.FirstTime;
}

uint32_t TimelineParts::AsWritten(const FLVTagHeader& tag)
{
    return (tag.ExtStreamID & 0xFF000000u) | (tag.TimeStamp & 0xFFFFFFu);
}

uint32_t TimelineParts::FirstOnClock(size_t index, const FLVTagHeader& tag) const
{
    return index < Parts.size() ? OnClockNear(tag, Parts[index].FirstTime) : tag.TimeStamp;
}

uint32_t TimelineParts::OnClockNear(const FLVTagHeader& tag, uint32_t reference) const
{
    FLVTagHeader written = tag;
    written.TimeStamp = AsWritten(tag);
    WraparoundDetected(reference, written);
    return written.TimeStamp;
}

uint32_t TimelineParts::End() const
{
    if (Parts.empty())
        return 0;
    const TimelinePart& last = Parts.back();
    return last.Begin + (last.LastTime - last.FirstTime);
}
