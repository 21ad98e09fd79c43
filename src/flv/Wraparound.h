// Extends a tag's 24-bit time stamp past its wrap, relative to a neighbouring tag's time.
#pragma once

#include <cstdint>

#include "flv/FLVTagHeader.h"

// The 24-bit field is taken as the low bits of a 32-bit millisecond clock whose high byte
// comes from the reference (the already extended time of a neighbouring tag): the time is
// placed in the lap-long span that starts 65,536 ms below the reference, so a time more than
// 65,536 ms below the reference is read as wrapped. TimestampExtended plays no part.
void WraparoundDetected(uint32_t referenceTime, FLVTagHeader& header);
