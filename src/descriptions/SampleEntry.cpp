#include "descriptions/SampleEntry.h"

HRESULT SampleEntry::GetMediaType(int32_t, MediaTypeRecord&) { return E_UNEXPECTED; }

int32_t SampleEntry::ReadFromTag(IStreamReader*, int64_t, const FLVTagHeader&, uint32_t) { return E_UNEXPECTED; }
