#include "bitstream/Vp9FrameHeader.h"

#include "bitstream/BitCursor.h"

namespace {

constexpr uint32_t FrameMarker = 2;
constexpr uint32_t SyncCode = 0x498342;
constexpr uint32_t ColorSpaceRgb = 7;

bool ReadColorConfig(BitCursor& bits, uint32_t profile)
{
    uint32_t colorSpace = 0, reserved = 0;
    if (profile >= 2 && !bits.Skip(1)) // ten_or_twelve_bit
        return false;
    if (!bits.Read(3, colorSpace))
        return false;
    const bool subsampled = profile == 1 || profile == 3;
    if (colorSpace != ColorSpaceRgb) {
        if (!bits.Skip(1)) // color_range
            return false;
        if (subsampled && (!bits.Skip(2) || !bits.Read(1, reserved) || reserved))
            return false;
    } else if (subsampled && (!bits.Read(1, reserved) || reserved)) {
        return false;
    }
    return true;
}

} // namespace

bool ReadVp9FrameHeader(const uint8_t* frame, uint32_t size, Vp9FrameHeader& out)
{
    out = Vp9FrameHeader();
    BitCursor bits(frame, size);
    uint32_t marker = 0, low = 0, high = 0, reserved = 0, showExisting = 0, frameType = 0;
    if (!bits.Read(2, marker) || marker != FrameMarker || !bits.Read(1, low) || !bits.Read(1, high))
        return false;
    out.Profile = (high << 1) | low;
    if (out.Profile == 3 && (!bits.Read(1, reserved) || reserved))
        return false;
    if (!bits.Read(1, showExisting))
        return false;
    if (showExisting)
        return true; // shows an earlier frame: not a key frame
    if (!bits.Read(1, frameType) || !bits.Skip(2)) // show_frame, error_resilient_mode
        return false;
    if (frameType != 0)
        return true;
    uint32_t sync = 0, width = 0, height = 0;
    if (!bits.Read(24, sync) || sync != SyncCode || !ReadColorConfig(bits, out.Profile) || !bits.Read(16, width) ||
        !bits.Read(16, height))
        return false;
    out.KeyFrame = true;
    out.Width = width + 1;
    out.Height = height + 1;
    return true;
}
