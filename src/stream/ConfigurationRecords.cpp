// The decoder configuration records that the start-code framing takes from the file: one met
// while playing, and the one in force at a start, found among the video tags around it.
#include "flv/FLVParser.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "stream/SampleRange.h"
#include "bitstream/Buffer.h"
#include "support/Result.h"

namespace {

// The video tags looked at for the configuration in force at a start: writers put the record
// some tags before the key frame it configures, and a part of a recording begins with its own.
constexpr int MaxConfigurationSteps = 16;
// The walk back from a start goes on past those tags up to ConfigurationWalkBytes (small
// pictures: a start a key-frame interval after the record); farther back, the records that
// playback met stand in. Every start in the start-code framing pays for the walk: 256 KiB
// tripled a seek's reads.
constexpr int MaxConfigurationWalkSteps = 4096;

} // namespace

HRESULT FLVStream::TakeConfiguration(int64_t position, uint32_t offset, uint32_t size)
{
    if (size == 0)
        return S_OK;
    Source->VideoConfigurations.Note(position);
    CBuffer record;
    uint8_t* data = nullptr;
    RETURN_IF_FAILED(record.Extend((int32_t)size, &data));
    HRESULT hr = Source->Reader->SyncRead(position + FLVPayloadOffset + offset, (LONG)size, data);
    if (hr != S_OK)
        return SUCCEEDED(hr) ? S_OK : hr; // a record cut short configures nothing
    // A record that cannot configure the framing leaves the one before in place.
    hr = Framing->Configure(data, size);
    return hr == E_OUTOFMEMORY ? hr : S_OK;
}

HRESULT FLVStream::TakeConfigurationBefore(FLVParser& parser)
{
    FLVTagHeader tag = CurrentTag;
    int64_t at = Position;
    SampleRange range;
    for (int step = 0; step < MaxConfigurationWalkSteps && (step < MaxConfigurationSteps || Position - at <= ConfigurationWalkBytes);
         ++step) {
        int64_t previous = at;
        HRESULT hr = parser.FindPreviousTag(at, FLVTagVideo, tag, previous, tag.TimeStamp);
        if (hr == E_OUTOFMEMORY || hr == MF_E_SHUTDOWN)
            return hr;
        if (hr != S_OK)
            break; // nothing readable before: what the part's start holds, or the opening record
        at = previous;
        if (SUCCEEDED(RangeAt(*Description, Source->Reader, at, tag, range)) && range.Configuration)
            return TakeConfiguration(at, range.RecordOffset, range.RecordLength);
    }
    const int64_t partStart = Part > 0 ? Source->Parts[Part].Position : 0;
    const int64_t known = Source->VideoConfigurations.LastBefore(at, partStart);
    if (known >= 0 && parser.ReadTagHeader(known, tag) == S_OK &&
        SUCCEEDED(RangeAt(*Description, Source->Reader, known, tag, range)) && range.Configuration)
        return TakeConfiguration(known, range.RecordOffset, range.RecordLength);
    if (Part == 0)
        return S_OK;
    return TakeConfigurationOfPart(parser, range);
}

HRESULT FLVStream::TakeConfigurationOfPart(FLVParser& parser, SampleRange& range)
{
    // The last record among the first video tags of the part, before the start tag.
    int64_t position = Source->Parts[Part].Position;
    int64_t record = -1;
    FLVTagHeader tag;
    SampleRange recordRange;
    for (int step = 0; step < MaxConfigurationSteps && position < Position; ++step) {
        int64_t found = position;
        HRESULT hr = parser.FindNextTag(position, Source->Parts[Part].FirstTime, 0, FLVTagVideo, tag, found);
        if (FAILED(hr))
            return hr == E_OUTOFMEMORY || hr == MF_E_SHUTDOWN ? hr : S_OK;
        if (hr != S_OK || found >= Position)
            break;
        if (SUCCEEDED(RangeAt(*Description, Source->Reader, found, tag, range)) && range.Configuration) {
            record = found;
            recordRange = range;
        }
        position = found + FLVPayloadOffset + tag.DataSize;
    }
    return record < 0 ? S_OK : TakeConfiguration(record, recordRange.RecordOffset, recordRange.RecordLength);
}
