#include "bitstream/Q264Decoder.h"

#include <cstdio>

#include "bitstream/Buffer.h"
#include "bitstream/MiniParser.h"
#include "bitstream/Q264BitReader.h"
#include "bitstream/Q264SequenceParameterSet.h"
#include "support/Trace.h"

namespace {

void ReportError(const char* message) { TraceMessage("---------------------- %s\n", message); }

// Pairs the create and free messages of the trace on every way out of a decode.
struct DecoderObject {
    DecoderObject() { TraceMessage("\nH264StaticLib.Q264_CreateDecoderObject() "); }
    ~DecoderObject() { TraceMessage("\nH264StaticLib.Q264_FreeDecoderObject() "); }
};

} // namespace

int32_t Q264RemoveEmulationPrevention(const uint8_t* in, int32_t length, uint8_t* out)
{
    int32_t written = 0;
    int32_t zeros = 0;
    for (int32_t i = 0; i < length; ++i) {
        uint8_t byte = in[i];
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        out[written++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return written;
}

int32_t RBSPtoSODB(const uint8_t* rbsp, int32_t length)
{
    if (length <= 0) {
        TraceMessage(" Panic: All zero data sequence in RBSP \n");
        return 0;
    }
    int32_t kept = length;
    while (kept > 0 && rbsp[kept - 1] == 0)
        --kept;
    if (kept == 0)
        TraceMessage("\nRBSPtoSODB: Panic: All zero data sequence in RBSP (%d bytes)", length);
    return kept;
}

int32_t DecodeSPS(Q264PictureSize& results, const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return Q264NotDecodable;
    const uint8_t* const end = data + length;

    const uint8_t* header = FindStartCode(data, length);
    while (header && (*header & 0x9F) != 7)
        header = FindStartCode(header, (int32_t)(end - header));
    if (!header)
        return Q264NotDecodable;
    const uint8_t* next = FindStartCode(header, (int32_t)(end - header));
    if (!next)
        return Q264Incomplete;
    const uint8_t* unitEnd = next - 3;
    if (unitEnd - 1 > header && unitEnd[-1] == 0)
        --unitEnd; // the first byte of a four-byte start code
    const int32_t unitLength = (int32_t)(unitEnd - header);

    DecoderObject decoder;
    if (unitLength - 1 > Q264WorkingBufferSize)
        return Q264NotDecodable;
    CBuffer unit;
    if (FAILED(unit.Assign(nullptr, unitLength))) {
        char message[1024];
        std::snprintf(message, sizeof message, "Could not allocate memory: %s", "AllocSPS: SPS");
        ReportError(message);
        return Q264NotDecodable;
    }
    unit.Data[0] = header[0];
    int32_t rbspLength = Q264RemoveEmulationPrevention(header + 1, unitLength - 1, unit.Data + 1);
    int32_t sodbLength = RBSPtoSODB(unit.Data + 1, rbspLength);

    Q264BitReader bits(unit.Data + 1, sodbLength, Q264BitReader::PastEnd::WholeReadIsZero, false);
    Q264SequenceParameterSet sps;
    if (!Q264ReadSequenceParameterSet(bits, sps) || !Q264IsAcceptedProfile(sps.profile_idc))
        return Q264NotDecodable;
    Q264PictureSize size;
    if (!Q264DerivePictureSize(sps, size.Width, size.Height))
        return Q264NotDecodable;
    size.FrameMbsOnly = sps.frame_mbs_only_flag != 0;
    results = size;
    return Q264Decoded;
}
