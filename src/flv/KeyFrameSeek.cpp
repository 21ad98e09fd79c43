#include "flv/KeyFrameSeek.h"

#include "flv/EnhancedTagHeader.h"
#include "flv/TagPayload.h"

HRESULT SeekToKeyFrame(FLVParser& parser, int64_t& position, FLVTagHeader& header, int64_t& frameIndex)
{
    while (header.TagType == FLVTagVideo) {
        uint8_t first = 0;
        if (!parser.Reader || parser.Reader->SyncRead(position + FLVPayloadOffset, 1, &first) != S_OK)
            return S_OK;
        TagPayloadKind kind;
        const bool key = IsEnhancedVideoByte(first)
                             ? IsEnhancedKeyFrame(parser.Reader, position + FLVPayloadOffset, header.DataSize)
                             : !ReadPayloadKind(parser.Reader, position, header, kind) || kind.KeyFrame;
        if (key)
            return S_OK;
        HRESULT hr = parser.FindPreviousTag(position, FLVTagVideo, header, position, header.TimeStamp);
        if (hr != S_OK)
            return hr;
        --frameIndex;
    }
    return S_OK;
}
