// The context of every tag operation: the reader, its lengths, the duration and the source's
// back-pointer fix-ups. Short-lived: one per opening scan or parse-loop run, owned by one
// caller at a time, so the operations take no lock of their own.
#pragma once

#include <atomic>
#include <cstdint>

#include "flv/FLVTagHeader.h"
#include "flv/PreviousTagFixups.h"
#include "readers/IStreamReader.h"

// Results besides S_OK: 1 (S_FALSE) means that there is no such tag where an operation says
// so, and is also the reader's short read; failures are HRESULTs.
// The data's lengths kept by the parser's owner from one parser to the next (the source's), so
// that a parser made for every run of a parse loop need not ask the reader again.
struct KnownLengths {
    int64_t* Total;
    int64_t* Available;
};

// A legacy video tag's first byte: frame type 1, a key frame.
inline bool IsLegacyKeyFrameByte(uint8_t first) { return (first & 0xF0) == 0x10; }

class FLVParser {
public:
    // Takes a reference on the reader (which may be null) and both lengths from one Length
    // call; a failing call leaves both 0. The fix-up table is not owned and may be null.
    FLVParser(IStreamReader* reader, uint32_t durationMs, PreviousTagFixups* fixups);
    // Starts from the known lengths (asking the reader only when they are 0) and asks again,
    // writing the answer back, only when a read or Holds reaches past them: a growing file is
    // seen when its old end is reached.
    FLVParser(IStreamReader* reader, uint32_t durationMs, PreviousTagFixups* fixups, const KnownLengths& known);
    ~FLVParser();
    FLVParser(const FLVParser&) = delete;
    FLVParser& operator=(const FLVParser&) = delete;

    // The file header at position 0. A read's non-zero result (a short read included) is
    // returned unchanged; a bad signature, no media flag or a DataOffset below 9 give
    // VFW_E_INVALID_FILE_FORMAT.
    [[nodiscard]] HRESULT ReadFileHeader(FLVFileHeader& out);

    // The element at a tag position: back-pointer and tag header, in one read, the time with
    // TimestampExtended as its top byte. A read cut short
    // at the end of the data leaves the fields before the cut written; a failure writes none.
    [[nodiscard]] HRESULT ReadTagHeader(int64_t position, FLVTagHeader& out);

    // From a tag position forward, the first tag of the type. expectedPreviousSize 0 leaves
    // the first back-pointer unchecked. 0 found (found written, time extended against the
    // reference), 1 end of data, VFW_E_INVALID_FILE_FORMAT where a back-pointer contradicts the
    // tag before and no tag lies there by the chain (IsValidTagAt), or a read's result. `out`
    // receives every header read.
    [[nodiscard]] HRESULT FindNextTag(int64_t position, uint32_t referenceTime, uint32_t expectedPreviousSize,
                                      uint8_t tagType, FLVTagHeader& out, int64_t& found);

    // From the tag at `position`, whose header is passed in, back to the previous tag of the
    // type. 0 found (header and found written), 1 no earlier tag, or a read's result; on a
    // result other than 0 the header and found position are left as they were.
    [[nodiscard]] HRESULT FindPreviousTag(int64_t position, uint8_t tagType, FLVTagHeader& header,
                                          int64_t& found, uint32_t referenceTime);

    // Byte scan for the first plausible tag at or after an arbitrary position: a candidate is
    // accepted by the chain after it (IsValidTagAt), its cheap fields checked first. 0 found, E_FAIL when the
    // scan reaches AvailableLength (a start at or past it included) without one,
    // E_INVALIDARG for a negative position, E_OUTOFMEMORY, E_PENDING when ScanBudget runs out
    // (found: where to go on), MF_E_SHUTDOWN when cut short, or a read's result. `out` is
    // written only when a tag is found.
    [[nodiscard]] HRESULT FindNextTagHeaderSlow(int64_t position, uint32_t referenceTime, FLVTagHeader& out,
                                                int64_t& found);
    // The same, with only candidates at positions before `end` taken: E_FAIL past it.
    [[nodiscard]] HRESULT FindNextTagHeaderSlow(int64_t position, uint32_t referenceTime, FLVTagHeader& out,
                                                int64_t& found, int64_t end);

    // Whether the data holds the bytes before `end`, by the total length, asked again when
    // `end` lies past it.
    [[nodiscard]] bool Holds(int64_t end);

    // Whether decoding may start at the tag: every tag but video is a clean point; a video
    // tag is one when its frame type is 1 (key frame), or when its first byte cannot be read.
    [[nodiscard]] bool IsCleanPoint(const FLVTagHeader& header, int64_t position);

    // The start tag of a stream for a target time: a linear walk near the start position, an
    // interpolating binary search when the target is more than 5 s away, then fine steps onto
    // the last tag of the type at or before the target (the first one when none is). 0 settled
    // (position, targetTime and header describe the tag), or the first FindNextTag result when
    // no tag of the type lies at or after the position; MF_E_SHUTDOWN once Cancelled is set,
    // with position left alone. The fine steps count frameIndex.
    // hintOverridesTime: the first tag found counts as at the hint when more than a second
    // away from it, for a search from the file's first tag, whose time may be anything; a
    // search from a tag of the other stream's own search passes false, its times being real.
    [[nodiscard]] HRESULT FindPreviousFrame(uint8_t tagType, int64_t& position, uint32_t hintTime,
                                            uint32_t& targetTime, FLVTagHeader& header, int64_t& frameIndex,
                                            bool hintOverridesTime = true);

    // Narrows a position range by interpolating the target time between its bounds until a
    // probe lands within 5 s of the target or the bounds are within 5 s of each other; header
    // and found hold the last tag a probe found. Stops too when a probe does not narrow the
    // range, and after MaxBinarySeekProbes probes. 0, or the failure of the byte scan.
    [[nodiscard]] HRESULT PerformBinarySeek(uint32_t targetTime, int64_t lowPosition, uint32_t lowTime,
                                            int64_t highPosition, uint32_t highTime, FLVTagHeader& header,
                                            int64_t& found);

    // Interpolation needs a handful of probes on any real file; past this the fine steps
    // finish the walk tag by tag.
    static constexpr int MaxBinarySeekProbes = 32;
    static constexpr uint32_t SlowScanChunkSize = 8192;

    IStreamReader* Reader = nullptr; // a reference held for the parser's lifetime
    int64_t AvailableLength = 0;
    int64_t TotalLength = 0;
    uint32_t DurationMs = 0;         // upper time bound of the binary search
    PreviousTagFixups* Fixups = nullptr;
    // The first tag's position. When known, a backward step checks the back-pointer against the
    // tag it names, and finds the tag before one whose back-pointer is 0 or wrong by walking
    // forward from an earlier tag (learning the fix-up); unknown (0), a zero back-pointer ends
    // the walk.
    int64_t FirstTagPosition = 0;
    // Set by the start search: a checked forward walk that meets a back-pointer contradicting a
    // valid tag (IsValidTagAt) records it as a fix-up; without it the walk goes on all the same.
    bool LearnFixups = false;

    // Rung 1 of the order of trust (flv/TagTrust.h) for the header read at `position`, the
    // same rule as a byte scan's candidate (FollowedByChain).
    [[nodiscard]] bool IsValidTagAt(int64_t position, const FLVTagHeader& tag);
    // The same for a tag that the chain before it already vouches for (a walk from a tag,
    // whose back-pointer agrees): a valid header followed by one more, or by the data's end;
    // a next tag cut by the end counts when its back-pointer agrees.
    [[nodiscard]] bool ContinuesChain(int64_t position, const FLVTagHeader& tag);
    KnownLengths Known{nullptr, nullptr}; // written back when the lengths are asked again

    // The stretch of one part of a recording whose times restart, for the start search: the
    // backward steps stop at SearchStart (0: no bound) and the forward search and steps at
    // SearchEnd (-1: the end of the data), whose times are of another clock.
    int64_t SearchStart = 0;
    uint32_t SearchStartTime = 0; // the time of the tag at SearchStart, on its part's clock
    int64_t SearchEnd = -1;
    // The last media tag the open found, at DurationMs: the search's upper bound in the last
    // part, so that what follows it (zeros, a tag cut short, bytes written since) is never
    // probed. -1: not known, the end of the data.
    int64_t LastTagPosition = -1;

    // Bytes the byte scans of this parser may still look at (negative: no limit). A crafted
    // region makes every byte a candidate worth several reads, so one parse-loop run scans a
    // bounded stretch and leaves the rest to the next: a scan that reaches the limit answers
    // E_PENDING with the position to go on from in `found`.
    int64_t ScanBudget = -1;
    // Set by the source's shutdown, which waits for the running operation: the scans and the
    // walks over tags answer MF_E_SHUTDOWN once it is set. Null: never cut short.
    const std::atomic<bool>* Cancelled = nullptr;
    // The caller holds the reader's lock (ReadsHeld) for the parser's reads.
    bool ReadsLocked = false;
    // A start's reads (0: as every other read). Each probe of the search reads SearchProbeBytes
    // at its position instead of a window; once a probe lands near the target, one read of
    // StretchBytes ending StretchAfterMs past the target's estimated position brings what the
    // walks to the target and back to its key frame and the first samples take.
    uint32_t SearchProbeBytes = 0;
    int64_t StretchBytes = 0;
    uint32_t StretchAfterMs = 0;
    // The reads that start before this position are a probe's, far from the others: made as
    // asked (SyncReadSized), filling no read-ahead window with bytes nothing else reads. -1: none.
    int64_t SizedReadsEnd = -1;

private:
    void AskLengths();
    // The search's probe at `position` (SearchProbeBytes read there first), a byte scan.
    [[nodiscard]] HRESULT Probe(int64_t position, uint32_t referenceTime, FLVTagHeader& out, int64_t& found);
    // The start's stretch around `targetTime`, estimated from a landing and the bytes per
    // millisecond between the search's bounds.
    void ReadStretch(uint32_t targetTime, int64_t landing, uint32_t landingTime, double bytesPerMs);
    // Whether the data holds the bytes before `end`, asking for the lengths again past them.
    [[nodiscard]] bool FitsData(int64_t end);
    // The element field by field, for the fields before a cut.
    [[nodiscard]] HRESULT ReadTagHeaderFields(int64_t position, FLVTagHeader& out);
    [[nodiscard]] HRESULT Read(int64_t position, LONG length, uint8_t* buffer);
    // S_OK with the tag a back-pointer names, S_FALSE when it is unusable and the forward walk
    // may find the tag, 2 when there is no earlier tag, or a read failure.
    [[nodiscard]] HRESULT PreviousByBackPointer(int64_t position, uint32_t previousTagSize, int64_t& previous);
    [[nodiscard]] HRESULT PreviousByWalkingForward(int64_t position, int64_t& previous);
    // The elements after a slow-scan candidate (TagTrust.cpp): two valid headers whose
    // back-pointers agree, or three valid headers whatever their back-pointers, or a chain that
    // ends the data.
    [[nodiscard]] bool FollowedByChain(int64_t position, const FLVTagHeader& candidate);
    // The back-pointer at `position`, after the last tag of the data, is 0 or names it; false
    // when the data ends inside it.
    [[nodiscard]] bool TrailingBackPointerAgrees(int64_t position, const FLVTagHeader& last);
};

// FLVParser::SizedReadsEnd for a scope (none: `end` -1), as it was after.
class SizedReadsScope {
public:
    SizedReadsScope(FLVParser& parser, int64_t end) : Parser(parser), Before(parser.SizedReadsEnd)
    {
        if (end >= 0)
            Parser.SizedReadsEnd = end;
    }
    ~SizedReadsScope() { Parser.SizedReadsEnd = Before; }
    SizedReadsScope(const SizedReadsScope&) = delete;
    SizedReadsScope& operator=(const SizedReadsScope&) = delete;

private:
    FLVParser& Parser;
    int64_t Before;
};
