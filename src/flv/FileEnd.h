// The end of a file learnt from its tail, without walking the tags before it: the last tags
// through the trailing back-pointer, else the last valid tag chain of the file's last windows.
#pragma once

#include <cstdint>

#include "flv/FLVParser.h"

struct FileEnd {
    int64_t FirstPosition = 0; // the earliest media tag taken into account
    uint32_t FirstTime = 0;    // its time (TimestampExtended as the top byte)
    // The largest time among the media tags taken into account, extended from FirstTime across
    // any 24-bit wrap between them, so never below FirstTime.
    uint32_t LastTime = 0;
    int64_t LastPosition = 0;  // the tag of LastTime
    // A tag taken into account carries a TimestampExtended byte other than 0: its writer sets
    // the byte, so FirstTime is the writer's own 32-bit time and no lap is to be guessed.
    bool ExtendedTimes = false;
};

// The most bytes at the end of the file that the resynchronising scan looks at: 16 KiB first,
// then 64 KiB and 256 KiB, then this. A file with no valid tag in them is walked whole.
constexpr int64_t FileEndWindow = 1024 * 1024;

// Only complete media tags (payload inside the data, DataSize not 0) count. The tag that the
// trailing back-pointer names is checked by its own header, whatever its size (one read): a
// known type whose DataSize + 11 equals the back-pointer. The walk back from it goes on through
// back-pointers that name their tag the same way, across the last second or so, at most
// MaxWalkBackBytes below the named tag. Failing that, the last chain of tags in the growing
// windows; data that is no tag (zeros, garbage) is stepped over by the scan and never kept.
// S_OK found, S_FALSE nothing usable in the tail, or a failure other than a short read.
[[nodiscard]] HRESULT FindFileEnd(FLVParser& parser, int64_t firstTag, FileEnd& end);
