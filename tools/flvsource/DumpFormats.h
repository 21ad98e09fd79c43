// The elementary-stream forms that `flvsource dump` writes, built from a stream's media type
// and its samples alone: H.264 and HEVC as Annex B, AAC as ADTS, MP3, AC-3 and E-AC-3 as they
// are, PCM as WAV; AV1, VP9, Opus and FLAC in the forms of EnhancedDumpFormats.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace flvsource {

using Bytes = std::vector<uint8_t>;

// A FOURCC subtype code as the platform's media types hold it: the first character lowest.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}

// The low `size` bytes of value, least significant first.
void PutLittle(Bytes& out, uint64_t value, unsigned size);

// Where a dump goes: appended bytes, and a rewrite of bytes already written (the WAV sizes).
class DumpSink {
public:
    virtual ~DumpSink() = default;
    virtual bool Append(const uint8_t* data, size_t size) = 0;
    virtual bool Rewrite(uint64_t offset, const uint8_t* data, size_t size) = 0;
    bool Append(const Bytes& bytes) { return Append(bytes.data(), bytes.size()); }
};

class MemorySink : public DumpSink {
public:
    bool Append(const uint8_t* data, size_t size) override;
    bool Rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
    Bytes Data;
};

class FileSink : public DumpSink {
public:
    // Opens (creates or truncates) the file; Ok() tells whether that worked.
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    bool Ok() const { return File != nullptr; }
    bool Append(const uint8_t* data, size_t size) override;
    bool Rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
    bool Close();

private:
    std::FILE* File = nullptr;
};

// Parameter sets of a decoder configuration record as one Annex B run (4-byte start codes), and
// the size of the length fields in front of each NAL unit of the samples.
struct ParameterSets {
    Bytes AnnexB;
    unsigned LengthSize = 4;
};

// The user data of an "avc1" or "hvc1" media type is one box: 32-bit big-endian size, four
// characters, the record. The record is taken whatever the label (HEVC boxes carry "avcC" too).
bool RecordFromBox(const Bytes& box, Bytes& record, std::string& error);

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15 5.3.3.1): every SPS, then every PPS.
bool AvcParameterSets(const Bytes& record, ParameterSets& out, std::string& error);

// HEVCDecoderConfigurationRecord (ISO/IEC 14496-15 8.3.3.1): every unit of every array, in order.
bool HevcParameterSets(const Bytes& record, ParameterSets& out, std::string& error);

// Appends the NAL units of one length-prefixed sample to `out`, each behind 00 00 00 01.
bool LengthPrefixedToAnnexB(const Bytes& sample, unsigned lengthSize, Bytes& out, std::string& error);

// The fields of an AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) that an ADTS header holds.
struct AacConfig {
    unsigned ObjectType = 0;      // of the core coder when SBR or PS is signalled explicitly
    unsigned FrequencyIndex = 0;  // 0 to 12
    unsigned ChannelConfiguration = 0;
};
bool ParseAudioSpecificConfig(const Bytes& asc, AacConfig& out, std::string& error);

// A 7-byte ADTS header (no CRC) for one raw frame of `frameSize` bytes.
bool AdtsHeader(const AacConfig& config, size_t frameSize, Bytes& out, std::string& error);

// A 44-byte RIFF WAVE header for linear PCM.
Bytes WavHeader(unsigned channels, unsigned samplesPerSecond, unsigned bitsPerSample, uint32_t dataBytes);

// What a dump needs to know about a stream, as its media type gives it.
struct StreamFormat {
    bool Video = false;
    uint32_t Subtype = 0;  // first field of the subtype GUID: a FOURCC or a wave format tag
    bool FourCCBase = true; // the rest of the subtype GUID is the FOURCC base's
    Bytes UserData;        // the bytes after the format header
    unsigned Width = 0;
    unsigned Height = 0;
    unsigned Channels = 0;
    unsigned SamplesPerSecond = 0;
    unsigned BitsPerSample = 0;
};

// Writes one stream's samples in its elementary form. Empty samples (configuration packets)
// are passed over.
class StreamDumper {
public:
    virtual ~StreamDumper() = default;
    virtual bool Begin(DumpSink& sink, std::string& error) = 0;
    virtual bool Sample(DumpSink& sink, const Bytes& data, bool cleanPoint, std::string& error) = 0;
    virtual bool End(DumpSink& sink, std::string& error) = 0;
    // The file name extension that ordinary tools recognise the form by, without the dot.
    virtual const char* Extension() const = 0;
};

// A dumper for the format, or null with the reason in `error` when it has no elementary form here.
std::unique_ptr<StreamDumper> MakeStreamDumper(const StreamFormat& format, std::string& error);

// "avc1" or "0x00000055": how messages name a subtype.
std::string SubtypeName(uint32_t subtype);

} // namespace flvsource
