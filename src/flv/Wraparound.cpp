#include "flv/Wraparound.h"

#include "support/Trace.h"

void WraparoundDetected(uint32_t referenceTime, FLVTagHeader& header)
{
    uint32_t time = header.TimeStamp;
    if (referenceTime <= time + 65536u)
        return;
    // The one extension of the 24-bit time that lies from 65,536 ms below the reference up to a
    // lap above that: a tag a little earlier than the one before it (an end of sequence after the
    // last audio) stays in the reference's lap, also past the first wrap.
    uint32_t low = referenceTime - 65536u;
    uint32_t wrapped = time < 0x1000000u ? low + ((time - low) & 0xFFFFFFu) : time;
    if (wrapped == time)
        return;
    TraceMessage("\nWraparoundDetected: update tag timestamp from %s to %s", FormatTime(time), FormatTime(wrapped));
    header.TimeStamp = wrapped;
}
