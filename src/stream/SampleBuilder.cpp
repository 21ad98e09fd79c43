// The current tag's sample: its payload read into one buffer (start codes written in place
// where the lengths allow, converted into a second buffer where they do not), time-stamped
// and flagged.
#include <cstring>

#include "flv/FLVParser.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "stream/PayloadBuffer.h"
#include "stream/SampleRange.h"
#include "support/Result.h"

HRESULT FLVStream::BuildSample(FLVParser& parser, int64_t time, int64_t nextTime, IMFSample** built,
                               int64_t& sampleTime, bool& delivered)
{
    // A payload that runs past the end of the data is dropped, whether the length says so or
    // the read comes back short, and no buffer is made for the bytes that the file only claims
    // to hold.
    const bool pastTheEnd =
        parser.TotalLength > 0 && !parser.Holds(Position + FLVPayloadOffset + (int64_t)CurrentTag.DataSize);
    PayloadHead head;
    ReadHead(Source->Reader, Position, CurrentTag, head);
    SampleRange range;
    HRESULT hr = RangeOf(*Description, Source->Reader, Position, CurrentTag, head, range);
    const bool carriesMedia = range.CarriesMedia;
    if (SUCCEEDED(hr) && range.Configuration && Framing && !pastTheEnd)
        hr = TakeConfiguration(Position, range.RecordOffset, range.RecordLength);
    if (SUCCEEDED(hr))
        CleanPoint = CleanPointOf(parser, CurrentTag, Position, head, range);
    const bool readPayload = SUCCEEDED(hr) && carriesMedia && !pastTheEnd;
    // With four-byte lengths the start codes are written where the payload is read, behind
    // room for a key frame's parameter sets: one buffer, each byte copied once.
    const bool inPlace = readPayload && Framing && Framing->ConvertsInPlace();
    // An encoder's key frames all carry their parameter sets or none do: room is kept as the
    // last key frame needed it, since a payload read behind room it does not fill is moved.
    const uint32_t room = inPlace && CleanPoint && !KeyFramesCarrySets ? Framing->ParameterSets().Size : 0;
    PayloadBuffer* payload = nullptr;
    if (FAILED(PayloadBuffer::Create(readPayload ? room + range.Length : 0, &payload)))
        return E_OUTOFMEMORY;
    IMFMediaBuffer* buffer = payload;
    bool shortRead = SUCCEEDED(hr) && carriesMedia && pastTheEnd;
    if (readPayload) {
        bool converted = false;
        hr = ReadPayload(*payload, range, inPlace, room, shortRead, converted);
        if (SUCCEEDED(hr) && Framing && !converted && !shortRead)
            hr = ConvertToStartCodes(buffer, CleanPoint);
    }
    // The start-code framing has no place for a tag without media: configuration goes in front
    // of key frames instead.
    delivered = !shortRead && !(Framing && !carriesMedia);

    IMFSample* sample = nullptr;
    if (SUCCEEDED(hr)) {
        HRESULT created = MFCreateSample(&sample);
        if (FAILED(created) || !sample) {
            buffer->Release();
            return E_OUTOFMEMORY;
        }
        hr = sample->AddBuffer(buffer);
    }
    buffer->Release();
    if (SUCCEEDED(hr)) {
        sampleTime = StampSample(sample, time, nextTime, range);
        *built = sample;
        return S_OK;
    }
    if (sample)
        sample->Release();
    return hr;
}

HRESULT FLVStream::ReadPayload(PayloadBuffer& buffer, const SampleRange& range, bool inPlace, uint32_t room,
                               bool& shortRead, bool& converted)
{
    BYTE* data = buffer.Data();
    uint32_t length = range.Length;
    HRESULT hr = Source->Reader->SyncReadHeld(Position + FLVPayloadOffset + range.Offset, (LONG)range.Length, data + room);
    shortRead = hr == S_FALSE;
    if (shortRead) {
        hr = S_OK;
    } else if (SUCCEEDED(hr) && inPlace) {
        if (CleanPoint) {
            KeyFramesCarrySets = Framing->CarriesParameterSets(data + room, range.Length);
            // No room kept for the sets this key frame lacks: it is converted by a copy.
            inPlace = KeyFramesCarrySets || room >= Framing->ParameterSets().Size;
        }
        if (inPlace)
            hr = Framing->ConvertInPlace(data, room, range.Length, CleanPoint, length);
        converted = inPlace;
    }
    if (SUCCEEDED(hr))
        hr = buffer.SetLength(length);
    return hr;
}

int64_t FLVStream::StampSample(IMFSample* sample, int64_t time, int64_t nextTime, const SampleRange& range) const
{
    // AVC and HEVC samples carry their presentation time, and their decoding time besides;
    // durations stay on the tags' times. Times that go back (a reset, a damaged tag) give no
    // negative duration: 0, as the file tells nothing sensible about the sample's length.
    const int64_t decodeTime = time + range.TimeOffset;
    const int64_t presentationTime = decodeTime + (int64_t)range.CompositionTime * 10000;
    sample->SetSampleTime(presentationTime);
    sample->SetSampleDuration(nextTime > decodeTime ? nextTime - decodeTime : 0);
    if (PrefixOf(*Description).Bytes == 5)
        sample->SetUINT64(MFSampleExtension_DecodeTimestamp, (UINT64)decodeTime);
    // Both flags are FALSE where they are absent: set only when true, each a locked store on
    // the platform.
    if (CleanPoint)
        sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    if (Discontinuity)
        sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
    return presentationTime;
}

HRESULT FLVStream::ConvertToStartCodes(IMFMediaBuffer*& buffer, bool keyFrame)
{
    BYTE* data = nullptr;
    DWORD length = 0;
    RETURN_IF_FAILED(buffer->Lock(&data, nullptr, &length));
    CBuffer stream;
    HRESULT hr = Framing->Convert(data, length, keyFrame, stream);
    buffer->Unlock();
    RETURN_IF_FAILED(hr);
    PayloadBuffer* converted = nullptr;
    RETURN_IF_FAILED(PayloadBuffer::Create(stream.Size, &converted));
    if (stream.Size)
        std::memcpy(converted->Data(), stream.Data, stream.Size);
    hr = converted->SetLength(stream.Size);
    if (FAILED(hr)) {
        converted->Release();
        return hr;
    }
    buffer->Release();
    buffer = converted;
    return S_OK;
}
