#include "flv/KeyFrameSeek.h"

#include "flv/TagPayload.h"

HRESULT SeekToKeyFrame(FLVParser& parser, int64_t& position, FLVTagHeader& header, int64_t& frameIndex)
{
    while (header.TagType == FLVTagVideo) {
        TagPayloadKind kind;
        if (!ReadPayloadKind(parser.Reader, position, header, kind) || kind.KeyFrame)
            return S_OK;
        HRESULT hr = parser.FindPreviousTag(position, FLVTagVideo, header, position, header.TimeStamp);
        if (hr != S_OK)
            return hr;
        --frameIndex;
    }
    return S_OK;
}
