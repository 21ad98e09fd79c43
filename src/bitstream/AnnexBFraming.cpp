#include "bitstream/AnnexBFraming.h"

#include <cstring>

#include "support/ByteOrder.h"
#include "support/Result.h"

namespace {

constexpr uint8_t StartCode[4] = {0, 0, 0, 1};

constexpr uint8_t AvcSps = 7, AvcPps = 8, AvcDelimiter = 9;
constexpr uint8_t HevcVps = 32, HevcSps = 33, HevcPps = 34, HevcDelimiter = 35;

constexpr uint32_t AvcRecordHeadSize = 6;   // up to and with the sequence parameter set count
constexpr uint32_t HevcRecordHeadSize = 23; // up to and with numOfArrays

// A cursor over a record whose end is the hard end.
class Cursor {
public:
    Cursor(const uint8_t* data, uint32_t size) : Next(data), Left(size) {}

    [[nodiscard]] bool ReadU8(uint8_t& value)
    {
        if (Left < 1)
            return false;
        value = *Next++;
        --Left;
        return true;
    }
    // A 16-bit length and that many bytes.
    [[nodiscard]] bool TakeUnit(const uint8_t*& unit, uint16_t& length)
    {
        if (Left < 2 || (uint32_t)ReadBigEndian16(Next) > Left - 2)
            return false;
        length = ReadBigEndian16(Next);
        unit = Next + 2;
        Next += 2u + length;
        Left -= 2u + length;
        return true;
    }
    uint32_t Remaining() const { return Left; }

private:
    const uint8_t* Next;
    uint32_t Left;
};

HRESULT AppendUnit(CBuffer& out, const uint8_t* unit, uint32_t length)
{
    if (length == 0)
        return S_OK;
    RETURN_IF_FAILED(out.Append(StartCode, sizeof StartCode));
    return out.Append(unit, (int32_t)length);
}

// Walks the units of a tag: calls visit(unit, length) for each whole one; false when a length
// runs past the data.
template <class Visit>
bool WalkUnits(const uint8_t* units, uint32_t size, uint32_t lengthSize, Visit visit)
{
    uint32_t at = 0;
    while (at < size) {
        if (size - at < lengthSize)
            return false;
        uint32_t length = 0;
        for (uint32_t i = 0; i < lengthSize; ++i)
            length = (length << 8) | units[at + i];
        at += lengthSize;
        if (length > size - at)
            return false;
        if (!visit(units + at, length))
            return true;
        at += length;
    }
    return true;
}

} // namespace

uint8_t AnnexBFraming::UnitType(uint8_t headerByte) const
{
    return Codec == NalCodec::Avc ? (uint8_t)(headerByte & 0x1F) : (uint8_t)((headerByte >> 1) & 0x3F);
}

bool AnnexBFraming::IsSequenceSet(uint8_t type) const { return type == (Codec == NalCodec::Avc ? AvcSps : HevcSps); }

bool AnnexBFraming::IsPictureSet(uint8_t type) const { return type == (Codec == NalCodec::Avc ? AvcPps : HevcPps); }

bool AnnexBFraming::IsDelimiter(uint8_t type) const
{
    return type == (Codec == NalCodec::Avc ? AvcDelimiter : HevcDelimiter);
}

bool AnnexBFraming::IsStandardHevcRecord(const uint8_t* record, uint32_t size)
{
    if (!record || size < HevcRecordHeadSize || record[0] != 1)
        return false;
    Cursor cursor(record + HevcRecordHeadSize - 1, size - (HevcRecordHeadSize - 1));
    uint8_t arrays = 0;
    if (!cursor.ReadU8(arrays))
        return false;
    for (uint32_t i = 0; i < arrays; ++i) {
        uint8_t type = 0, countHigh = 0, countLow = 0;
        if (!cursor.ReadU8(type) || !cursor.ReadU8(countHigh) || !cursor.ReadU8(countLow))
            return false;
        for (uint32_t j = 0, count = ((uint32_t)countHigh << 8) | countLow; j < count; ++j) {
            const uint8_t* unit = nullptr;
            uint16_t length = 0;
            if (!cursor.TakeUnit(unit, length))
                return false;
        }
    }
    return true;
}

HRESULT AnnexBFraming::ConfigureAvcLayout(const uint8_t* record, uint32_t size, CBuffer& sets,
                                          uint32_t& lengthSize) const
{
    if (size < AvcRecordHeadSize)
        return VFW_E_INVALID_FILE_FORMAT;
    lengthSize = (record[4] & 3u) + 1;
    Cursor cursor(record + AvcRecordHeadSize, size - AvcRecordHeadSize);
    // Sequence parameter sets (for HEVC in this layout the units before the count byte), then
    // the picture parameter sets.
    uint32_t count = record[5] & 0x1Fu;
    for (int list = 0; list < 2; ++list) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* unit = nullptr;
            uint16_t length = 0;
            if (!cursor.TakeUnit(unit, length))
                return VFW_E_INVALID_FILE_FORMAT;
            RETURN_IF_FAILED(AppendUnit(sets, unit, length));
        }
        uint8_t pictureSets = 0;
        if (list == 0 && !cursor.ReadU8(pictureSets))
            return VFW_E_INVALID_FILE_FORMAT;
        count = pictureSets;
    }
    return S_OK;
}

HRESULT AnnexBFraming::ConfigureHevcLayout(const uint8_t* record, uint32_t size, CBuffer& sets,
                                           uint32_t& lengthSize) const
{
    lengthSize = (record[21] & 3u) + 1;
    Cursor cursor(record + HevcRecordHeadSize, size - HevcRecordHeadSize);
    for (uint32_t i = 0, arrays = record[HevcRecordHeadSize - 1]; i < arrays; ++i) {
        uint8_t type = 0, countHigh = 0, countLow = 0;
        if (!cursor.ReadU8(type) || !cursor.ReadU8(countHigh) || !cursor.ReadU8(countLow))
            return VFW_E_INVALID_FILE_FORMAT;
        const uint8_t unitType = type & 0x3F;
        // Parameter sets only: SEI arrays belong to the samples that need them.
        const bool keep = unitType == HevcVps || unitType == HevcSps || unitType == HevcPps;
        for (uint32_t j = 0, count = ((uint32_t)countHigh << 8) | countLow; j < count; ++j) {
            const uint8_t* unit = nullptr;
            uint16_t length = 0;
            if (!cursor.TakeUnit(unit, length))
                return VFW_E_INVALID_FILE_FORMAT;
            if (keep)
                RETURN_IF_FAILED(AppendUnit(sets, unit, length));
        }
    }
    return S_OK;
}

HRESULT AnnexBFraming::Configure(const uint8_t* record, uint32_t size)
{
    if (size == 0)
        return VFW_E_INVALID_FILE_FORMAT;
    if (!record)
        return E_POINTER;
    CBuffer sets;
    uint32_t lengthSize = 0;
    HRESULT hr = Codec == NalCodec::Hevc && IsStandardHevcRecord(record, size)
                     ? ConfigureHevcLayout(record, size, sets, lengthSize)
                     : ConfigureAvcLayout(record, size, sets, lengthSize);
    RETURN_IF_FAILED(hr);
    // Every set lies behind a four-byte start code: find a sequence parameter set among them.
    bool hasSequenceSet = false;
    for (uint32_t at = 0; at + 4 < sets.Size && !hasSequenceSet; ++at) {
        if (sets.Data[at] == 0 && sets.Data[at + 1] == 0 && sets.Data[at + 2] == 0 && sets.Data[at + 3] == 1)
            hasSequenceSet = IsSequenceSet(UnitType(sets.Data[at + 4]));
    }
    if (!hasSequenceSet)
        return VFW_E_INVALID_FILE_FORMAT;
    RETURN_IF_FAILED(Sets.Swap(&sets));
    LengthSize = lengthSize;
    return S_OK;
}

HRESULT AnnexBFraming::CopyFrom(const AnnexBFraming& other)
{
    if (&other == this)
        return S_OK;
    RETURN_IF_FAILED(Sets.Assign(other.Sets.Data, (int32_t)other.Sets.Size));
    Codec = other.Codec;
    LengthSize = other.LengthSize;
    return S_OK;
}

bool AnnexBFraming::CarriesParameterSets(const uint8_t* units, uint32_t size) const
{
    bool video = Codec == NalCodec::Avc, sequence = false, picture = false;
    WalkUnits(units, size, LengthSize, [&](const uint8_t* unit, uint32_t length) {
        if (length == 0)
            return true;
        const uint8_t type = UnitType(unit[0]);
        video = video || type == HevcVps;
        sequence = sequence || IsSequenceSet(type);
        picture = picture || IsPictureSet(type);
        return true;
    });
    return video && sequence && picture;
}

template <class PlaceSets, class PlaceUnit>
bool AnnexBFraming::WalkFramed(const uint8_t* units, uint32_t size, bool keyFrame, PlaceSets placeSets,
                               PlaceUnit placeUnit, bool& whole) const
{
    bool setsPending = keyFrame && Sets.Size > 0 && !CarriesParameterSets(units, size);
    bool first = true, going = true;
    whole = WalkUnits(units, size, LengthSize, [&](const uint8_t* unit, uint32_t length) {
        // An access unit delimiter stays the first unit of the access unit.
        const bool delimiter = first && length > 0 && IsDelimiter(UnitType(unit[0]));
        first = false;
        if (setsPending && !delimiter) {
            setsPending = false;
            going = placeSets();
        }
        going = going && placeUnit(unit, length);
        return going;
    });
    // A key frame with no whole unit still restarts the decoder.
    if (going && setsPending)
        going = placeSets();
    return going;
}

HRESULT AnnexBFraming::Convert(const uint8_t* units, uint32_t size, bool keyFrame, CBuffer& out) const
{
    if (!Configured())
        return E_UNEXPECTED;
    if (size > 0 && !units)
        return E_POINTER;
    HRESULT hr = S_OK;
    bool whole = true;
    WalkFramed(
        units, size, keyFrame, [&] { return SUCCEEDED(hr = out.Append(Sets.Data, (int32_t)Sets.Size)); },
        [&](const uint8_t* unit, uint32_t length) { return SUCCEEDED(hr = AppendUnit(out, unit, length)); }, whole);
    RETURN_IF_FAILED(hr);
    return whole ? S_OK : S_FALSE;
}

HRESULT AnnexBFraming::ConvertInPlace(uint8_t* buffer, uint32_t room, uint32_t size, bool keyFrame,
                                      uint32_t& written) const
{
    written = 0;
    if (!ConvertsInPlace())
        return E_UNEXPECTED;
    if (!buffer)
        return E_POINTER;
    const uint8_t* units = buffer + room;
    if (keyFrame && room < Sets.Size && !CarriesParameterSets(units, size))
        return E_INVALIDARG;
    // The write position never passes the unit being read: each unit's start code is as long as
    // its length field, and the parameter sets fill the room in front.
    uint32_t out = 0;
    bool whole = true;
    WalkFramed(
        units, size, keyFrame,
        [&] {
            std::memcpy(buffer + out, Sets.Data, Sets.Size);
            out += Sets.Size;
            return true;
        },
        [&](const uint8_t* unit, uint32_t length) {
            if (length == 0)
                return true;
            uint8_t* target = buffer + out;
            if (target + sizeof StartCode != unit)
                std::memmove(target + sizeof StartCode, unit, length);
            std::memcpy(target, StartCode, sizeof StartCode);
            out += (uint32_t)sizeof StartCode + length;
            return true;
        },
        whole);
    written = out;
    return whole ? S_OK : S_FALSE;
}
