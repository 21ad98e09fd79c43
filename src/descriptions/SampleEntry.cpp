#include "descriptions/SampleEntry.h"

HRESULT SampleEntry::GetMediaType(int32_t, MediaTypeRecord&) { return E_UNEXPECTED; }

int32_t SampleEntry::ReadFromTag(IStreamReader*, int64_t, const FLVTagHeader&, uint32_t) { return E_UNEXPECTED; }

int32_t SampleEntry::ReadStreamEnhancedHeader(IStreamReader* reader, int64_t position, uint32_t dataSize,
                                              EnhancedTagHeader& header, bool& first)
{
    first = false;
    const HRESULT hr = ReadEnhancedTagHeader(reader, position, dataSize, TagType == 9, TrackId, header);
    if (hr == S_FALSE)
        return 3;
    if (hr == VFW_E_INVALID_FILE_FORMAT)
        return DescribedByLaterTag; // a header that contradicts itself: a later tag may do
    if (hr != S_OK)
        return hr;
    if (!header.TrackFound || header.Command)
        return DescribedByLaterTag;
    if (!Enhanced) {
        Enhanced = true;
        EnhancedFourCC = header.FourCC;
        TrackId = header.TrackId;
        first = true;
    } else if (header.FourCC != EnhancedFourCC) {
        return DescribedByLaterTag; // another codec on the track: only the first one is played
    }
    return 0;
}
