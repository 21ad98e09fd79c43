#include "flv/Wraparound.h"

#include "support/Trace.h"

void WraparoundDetected(uint32_t referenceTime, FLVTagHeader& header)
{
    uint32_t time = header.TimeStamp;
    if (referenceTime <= time + 65536u)
        return;
    uint32_t wrapped = (referenceTime & 0xFF000000u) + time;
    if (wrapped < referenceTime)
        wrapped += 0x1000000u;
    TraceMessage("\nWraparoundDetected: update tag timestamp from %s to %s", FormatTime(time), FormatTime(wrapped));
    header.TimeStamp = wrapped;
}
