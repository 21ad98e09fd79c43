// The parser's checks of the first rung of the order of trust (flv/TagTrust.h).
#include "flv/TagTrust.h"

#include "flv/FLVParser.h"
#include "support/ByteOrder.h"

using namespace TagTrust;

bool FLVParser::FitsData(int64_t end)
{
    if (end > AvailableLength && Known.Total && Reader)
        AskLengths();
    return end <= AvailableLength;
}

bool FLVParser::IsValidTagAt(int64_t position, const FLVTagHeader& tag) { return FollowedByChain(position, tag); }

bool FLVParser::ContinuesChain(int64_t position, const FLVTagHeader& tag)
{
    if (!IsTagType(tag.TagType))
        return false;
    const int64_t next = NextElement(position, tag);
    if (!FitsData(next))
        return false;
    // The data ends there: its trailing back-pointer, or a header cut by the end.
    if (!FitsData(next + FLVPayloadOffset))
        return true;
    FLVTagHeader after;
    if (ReadTagHeader(next, after) != S_OK)
        return false;
    // Damage right after a tag does not unmake it when its own back-pointer vouches for it.
    if (!IsTagType(after.TagType))
        return BackPointerNames(after, tag);
    // A last tag cut by the end of the data is vouched for by its back-pointer.
    return FitsData(NextElement(next, after)) || BackPointerAgrees(after, tag);
}

bool FLVParser::TrailingBackPointerAgrees(int64_t position, const FLVTagHeader& last)
{
    // Cut inside it: nothing vouches for the tag.
    uint8_t field[4];
    if (!FitsData(position + 4) || Read(position, 4, field) != S_OK)
        return false;
    FLVTagHeader trailing;
    trailing.PreviousTagSize = ReadBigEndian32(field);
    return BackPointerAgrees(trailing, last);
}

bool FLVParser::FollowedByChain(int64_t position, const FLVTagHeader& candidate)
{
    if (!IsTagType(candidate.TagType) || StreamId(candidate) != 0 || !FitsData(NextElement(position, candidate)))
        return false;
    // Payload bytes pass for a header now and then: the candidate must have the StreamID of 0
    // that the format prescribes, and agreeing back-pointers make two more headers enough.
    // Without them it takes three, each with a StreamID of 0 too, so that a run of bytes
    // repeating with the period of its own DataSize is no chain.
    const FLVTagHeader* before = &candidate;
    FLVTagHeader elements[3];
    bool agreeing = true;
    bool zeroIds = true;
    for (int i = 0; i < 3; ++i) {
        position = NextElement(position, *before);
        if (!FitsData(position + FLVPayloadOffset))
            return zeroIds || (agreeing && TrailingBackPointerAgrees(position, *before)); // the chain ends the data
        FLVTagHeader& element = elements[i];
        if (ReadTagHeader(position, element) != S_OK || !IsTagType(element.TagType))
            return false;
        agreeing = agreeing && BackPointerAgrees(element, *before);
        zeroIds = zeroIds && StreamId(element) == 0;
        if (!FitsData(NextElement(position, element)))
            return agreeing; // a last tag cut by the end, if the back-pointers vouch for it
        if (i == 1 && agreeing)
            return true;
        if (!agreeing && !zeroIds)
            return false;
        before = &element;
    }
    return true;
}
