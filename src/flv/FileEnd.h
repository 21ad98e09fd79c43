// The end of a file learnt from its tail, without walking the tags before it: the last tags
// through the trailing back-pointer, else the last valid tag chain of the file's last window.
#pragma once

#include <cstdint>

#include "flv/FLVParser.h"

struct FileEnd {
    int64_t FirstPosition = 0; // the earliest media tag taken into account
    uint32_t FirstTime = 0;    // its 24-bit time
    // The largest time among the media tags taken into account, extended from FirstTime across
    // any 24-bit wrap between them, so never below FirstTime.
    uint32_t LastTime = 0;
    int64_t LastPosition = 0;  // the tag of LastTime
};

// The most bytes at the end of the file that the resynchronising scan looks at: 16 KiB first,
// then 64 KiB, then this.
constexpr int64_t FileEndWindow = 256 * 1024;

// Only complete media tags (payload inside the data, DataSize not 0) count. A trailing
// back-pointer is accepted when the tag it names is of a known type and its DataSize + 11
// equals it; the walk back from it goes on through such back-pointers until a tag more than a
// second below the largest time. S_OK found, S_FALSE nothing usable in the tail, or a failure
// other than a short read.
[[nodiscard]] HRESULT FindFileEnd(FLVParser& parser, int64_t firstTag, FileEnd& end);
