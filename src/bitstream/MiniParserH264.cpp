#include "bitstream/MiniParserH264.h"

#include "bitstream/Q264Decoder.h"

int32_t CMiniParserH264::Parse(const uint8_t* data, int32_t length)
{
    // nal_unit_type 7 in the low five bits; the library checks forbidden_zero_bit itself.
    return ScanChunk(*this, data, length, 0x1F, 7, [this](const uint8_t* unit, int32_t unitLength) {
        Q264PictureSize size;
        int32_t result = DecodeSPS(size, unit, unitLength);
        if (result == Q264Decoded) {
            Width = size.Width;
            Height = size.Height;
            Progressive = size.FrameMbsOnly;
        }
        return result;
    });
}
