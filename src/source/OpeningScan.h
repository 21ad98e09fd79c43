// The opening scan's walk over the tags from the start of the file: the stream descriptions, the
// frame-duration measurement, the metadata, the first media times (the timeline's base) and the
// back-pointer fix-ups on the way. It stops when its tasks are done, or walks to the end of the
// data when the file's end has to be learnt that way.
#pragma once

#include <cstdint>

#include "flv/FLVParser.h"
#include "flv/FileEnd.h"
#include "flv/PartSearch.h"

class FLVSource;

class OpeningScan {
public:
    OpeningScan(FLVSource& source, FLVParser& parser, IStreamReader* reader);

    // From the first tag while tasks are left; again, with toTheEnd, from where it stopped to the
    // end of the data. S_OK, or the failure that fails the open.
    [[nodiscard]] HRESULT Walk(bool toTheEnd);
    // The descriptions that the walk could only finish at its end, and the frame duration.
    void Finish();

    // The tail's last time extended across the 24-bit laps, from evidence only: the tail's
    // TimestampExtended bytes where its writer sets them, else the times of a few tags probed
    // between the last tag walked and the tail (one byte scan each), never a byte rate.
    [[nodiscard]] uint32_t ExtendAcrossLaps(const FileEnd& end);

    uint32_t MetadataDurationMs = 0;
    int64_t MetadataFileSize = 0; // the first metadata's that has one, else 0
    bool HasMedia = false;     // LastMediaTime and BaseTime are known
    uint32_t LastMediaTime = 0; // the largest extended time of a media tag walked
    [[nodiscard]] int64_t LastMediaTag() const { return LastMediaPosition; } // where that tag is
    // The earliest time of the first audio and the first video tag that carry media.
    [[nodiscard]] uint32_t BaseTime() const;

    // The last media tag walked (its time as written, TimestampExtended included), its time on its part's clock, and the largest
    // time of that part so far: where the search for the parts after the walk goes on from.
    ProbedTag LastWalked;
    uint32_t LastWalkedClock = 0;
    uint32_t PartLast = 0;
    StreamSteps Steps; // the walk's, for the joins it meets

private:
    [[nodiscard]] HRESULT OnTag(int64_t position, const FLVTagHeader& tag);
    [[nodiscard]] HRESULT OnVideoTag(int64_t position, const FLVTagHeader& tag);
    [[nodiscard]] HRESULT OnAudioTag(int64_t position, const FLVTagHeader& tag);
    void OnScriptTag(int64_t position, const FLVTagHeader& tag);
    void MeasureFrame(uint32_t time);
    void NoteMedia(int64_t position, const FLVTagHeader& tag);
    // A media tag whose time restarts or jumps begins a part of the timeline, on its own clock.
    void NotePart(int64_t position, FLVTagHeader& tag);
    void MeetStream(const FLVTagHeader& tag);
    // Whether the element read at Position is one to walk by the order of trust.
    [[nodiscard]] bool InChain(const FLVTagHeader& tag);
    // From damage at Position on to the next tag; false when there is none.
    [[nodiscard]] bool StepOverDamage();

    FLVSource& Source;
    FLVParser& Parser;
    IStreamReader* Reader;
    uint32_t Tasks = 0;

    int64_t Position = 0;
    int64_t PreviousPosition = 0;
    uint32_t ExpectedPreviousSize = 0;
    uint32_t PreviousTime = 0; // extended time of the tag before, for times past the 24-bit wrap

    int32_t VideoDescriptionTags = 0;
    int32_t AudioDescriptionTags = 0;
    int32_t VideoTagsBeforeMedia = 0, AudioTagsBeforeMedia = 0;
    FLVTagHeader FirstAudioTag;
    int64_t FirstAudioPosition = 0;

    // Frame duration: increasing steps between video times only.
    bool HaveVideoTime = false;
    uint32_t LastVideoTime = 0;
    uint64_t MeasuredMs = 0;
    uint32_t MeasuredSteps = 0;

    bool HaveVideoBase = false, HaveAudioBase = false;
    uint32_t VideoBase = 0, AudioBase = 0;
    uint32_t FirstMediaTime = 0;
    int64_t LastMediaPosition = 0;
};
