#include "DumpFormats.h"

#include "EnhancedDumpFormats.h"

#include <cstring>

namespace flvsource {

namespace {

constexpr uint32_t SubtypeAvc = FourCC('a', 'v', 'c', '1');
constexpr uint32_t SubtypeHevc = FourCC('h', 'v', 'c', '1');
constexpr uint32_t SubtypeAac = FourCC('m', 'p', '4', 'a');
// The platform decoders' types: start-code samples, and AAC whose user data is the
// HEAACWAVEINFO tail (12 bytes) and the AudioSpecificConfig.
constexpr uint32_t SubtypeH264 = FourCC('H', '2', '6', '4');
constexpr uint32_t SubtypeHevcStartCodes = FourCC('H', 'E', 'V', 'C');
constexpr uint32_t SubtypeHeAac = 0x1610;
constexpr size_t HeAacInfoTailSize = 12;
constexpr uint32_t SubtypePcm = 0x0001;
constexpr uint32_t SubtypeMpegAudio = 0x0050;  // MPEG-1 audio layers I and II
constexpr uint32_t SubtypeMp3 = 0x0055;
// Dolby subtypes are no FOURCC subtypes: their first fields.
constexpr uint32_t SubtypeDolbyAc3 = 0xE06D802C;
constexpr uint32_t SubtypeDolbyDDPlus = 0xA7FB87AF;

const uint8_t StartCode[] = {0, 0, 0, 1};

uint32_t BigEndian(const uint8_t* p, unsigned size)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

// One parameter set of a record: 16-bit length, then the unit, appended behind a start code.
bool TakeUnit(const Bytes& record, size_t& at, Bytes& out, const char* what, std::string& error)
{
    if (record.size() - at < 2) {
        error = std::string("the decoder configuration record ends inside the length of a ") + what;
        return false;
    }
    size_t length = BigEndian(&record[at], 2);
    at += 2;
    if (record.size() - at < length) {
        error = std::string("a ") + what + " runs past the end of the decoder configuration record";
        return false;
    }
    out.insert(out.end(), StartCode, StartCode + sizeof StartCode);
    out.insert(out.end(), record.begin() + (std::ptrdiff_t)at, record.begin() + (std::ptrdiff_t)(at + length));
    at += length;
    return true;
}

class BitReader {
public:
    explicit BitReader(const Bytes& data) : Data(data) {}
    bool Read(unsigned bits, uint32_t& value)
    {
        value = 0;
        for (unsigned i = 0; i < bits; ++i) {
            if (Position >= Data.size() * 8)
                return false;
            value = value << 1 | ((Data[Position / 8] >> (7 - Position % 8)) & 1);
            ++Position;
        }
        return true;
    }

private:
    const Bytes& Data;
    size_t Position = 0;
};

const uint32_t AacFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000, 7350};

bool ReadFrequencyIndex(BitReader& bits, uint32_t& index, std::string& error)
{
    if (!bits.Read(4, index))
        return false;
    if (index != 15)
        return true;
    uint32_t frequency = 0;
    if (!bits.Read(24, frequency))
        return false;
    for (uint32_t i = 0; i < sizeof AacFrequencies / sizeof AacFrequencies[0]; ++i) {
        if (AacFrequencies[i] == frequency) {
            index = i;
            return true;
        }
    }
    error = "the AudioSpecificConfig gives the sample rate " + std::to_string(frequency) +
            " Hz, which an ADTS header cannot carry";
    index = 15;
    return true;
}

bool ReadObjectType(BitReader& bits, uint32_t& type)
{
    if (!bits.Read(5, type))
        return false;
    if (type != 31)
        return true;
    uint32_t extension = 0;
    if (!bits.Read(6, extension))
        return false;
    type = 32 + extension;
    return true;
}

class AnnexBDumper : public StreamDumper {
public:
    explicit AnnexBDumper(ParameterSets sets, const char* extension) : Sets(std::move(sets)), Ext(extension) {}
    bool Begin(DumpSink&, std::string&) override { return true; }
    bool Sample(DumpSink& sink, const Bytes& data, bool cleanPoint, std::string& error) override
    {
        if (data.empty())
            return true;
        Bytes out;
        // A decoder can start at the first frame and at every key frame.
        if (First || cleanPoint)
            out = Sets.AnnexB;
        First = false;
        if (!LengthPrefixedToAnnexB(data, Sets.LengthSize, out, error))
            return false;
        return Write(sink, out, error);
    }
    bool End(DumpSink&, std::string&) override { return true; }
    const char* Extension() const override { return Ext; }

private:
    static bool Write(DumpSink& sink, const Bytes& bytes, std::string& error)
    {
        if (sink.Append(bytes))
            return true;
        error = "cannot write the output file";
        return false;
    }
    ParameterSets Sets;
    const char* Ext;
    bool First = true;
};

class AdtsDumper : public StreamDumper {
public:
    explicit AdtsDumper(AacConfig config) : Config(config) {}
    bool Begin(DumpSink&, std::string&) override { return true; }
    bool Sample(DumpSink& sink, const Bytes& data, bool, std::string& error) override
    {
        if (data.empty())
            return true;
        Bytes out;
        if (!AdtsHeader(Config, data.size(), out, error))
            return false;
        out.insert(out.end(), data.begin(), data.end());
        if (sink.Append(out))
            return true;
        error = "cannot write the output file";
        return false;
    }
    bool End(DumpSink&, std::string&) override { return true; }
    const char* Extension() const override { return "aac"; }

private:
    AacConfig Config;
};

class RawDumper : public StreamDumper {
public:
    explicit RawDumper(const char* extension) : Ext(extension) {}
    bool Begin(DumpSink&, std::string&) override { return true; }
    bool Sample(DumpSink& sink, const Bytes& data, bool, std::string& error) override
    {
        if (data.empty() || sink.Append(data))
            return true;
        error = "cannot write the output file";
        return false;
    }
    bool End(DumpSink&, std::string&) override { return true; }
    const char* Extension() const override { return Ext; }

private:
    const char* Ext;
};

class WavDumper : public StreamDumper {
public:
    WavDumper(unsigned channels, unsigned rate, unsigned bits) : Channels(channels), Rate(rate), Bits(bits) {}
    bool Begin(DumpSink& sink, std::string& error) override
    {
        // The sizes are written again at the end, when they are known.
        return Check(sink.Append(WavHeader(Channels, Rate, Bits, 0)), error);
    }
    bool Sample(DumpSink& sink, const Bytes& data, bool, std::string& error) override
    {
        if (data.empty())
            return true;
        if (data.size() > 0xFFFFFFF0u - DataBytes) {
            error = "the PCM data does not fit into a WAV file";
            return false;
        }
        DataBytes += (uint32_t)data.size();
        return Check(sink.Append(data), error);
    }
    bool End(DumpSink& sink, std::string& error) override
    {
        if (DataBytes % 2 != 0) {
            const uint8_t pad = 0;
            if (!Check(sink.Append(&pad, 1), error))
                return false;
        }
        Bytes header = WavHeader(Channels, Rate, Bits, DataBytes);
        return Check(sink.Rewrite(0, header.data(), header.size()), error);
    }
    const char* Extension() const override { return "wav"; }

private:
    static bool Check(bool ok, std::string& error)
    {
        if (!ok)
            error = "cannot write the output file";
        return ok;
    }
    unsigned Channels, Rate, Bits;
    uint32_t DataBytes = 0;
};

} // namespace

void PutLittle(Bytes& out, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        out.push_back((uint8_t)(value >> (8 * i)));
}

bool MemorySink::Append(const uint8_t* data, size_t size)
{
    Data.insert(Data.end(), data, data + size);
    return true;
}

bool MemorySink::Rewrite(uint64_t offset, const uint8_t* data, size_t size)
{
    if (offset > Data.size() || Data.size() - offset < size)
        return false;
    std::memcpy(Data.data() + offset, data, size);
    return true;
}

FileSink::FileSink(const std::string& path) : File(std::fopen(path.c_str(), "wb")) {}

FileSink::~FileSink() { Close(); }

bool FileSink::Append(const uint8_t* data, size_t size)
{
    return File && std::fwrite(data, 1, size, File) == size;
}

bool FileSink::Rewrite(uint64_t offset, const uint8_t* data, size_t size)
{
    if (!File || offset > (uint64_t)0x7FFFFFFF || std::fflush(File) != 0)
        return false;
    long end = std::ftell(File);
    if (end < 0 || std::fseek(File, (long)offset, SEEK_SET) != 0)
        return false;
    bool ok = std::fwrite(data, 1, size, File) == size;
    return std::fseek(File, end, SEEK_SET) == 0 && ok;
}

bool FileSink::Close()
{
    if (!File)
        return true;
    bool ok = std::fclose(File) == 0;
    File = nullptr;
    return ok;
}

bool RecordFromBox(const Bytes& box, Bytes& record, std::string& error)
{
    if (box.size() < 8) {
        error = "the media type carries no decoder configuration record";
        return false;
    }
    uint32_t size = BigEndian(box.data(), 4);
    if (size < 8 || size > box.size()) {
        error = "the size of the decoder configuration box (" + std::to_string(size) +
                ") does not fit the media type's user data (" + std::to_string(box.size()) + " bytes)";
        return false;
    }
    record.assign(box.begin() + 8, box.begin() + size);
    return true;
}

bool AvcParameterSets(const Bytes& record, ParameterSets& out, std::string& error)
{
    if (record.size() < 6 || record[0] != 1) {
        error = "not an AVCDecoderConfigurationRecord of version 1";
        return false;
    }
    out = ParameterSets{};
    out.LengthSize = (record[4] & 3u) + 1;
    size_t at = 5;
    unsigned sps = record[at++] & 0x1Fu;
    for (unsigned i = 0; i < sps; ++i)
        if (!TakeUnit(record, at, out.AnnexB, "sequence parameter set", error))
            return false;
    if (at >= record.size()) {
        error = "the decoder configuration record ends before its picture parameter sets";
        return false;
    }
    unsigned pps = record[at++];
    for (unsigned i = 0; i < pps; ++i)
        if (!TakeUnit(record, at, out.AnnexB, "picture parameter set", error))
            return false;
    if (sps == 0 || pps == 0) {
        error = "the decoder configuration record lacks a sequence or picture parameter set";
        return false;
    }
    return true;
}

bool HevcParameterSets(const Bytes& record, ParameterSets& out, std::string& error)
{
    if (record.size() < 23 || record[0] != 1) {
        error = "not an HEVCDecoderConfigurationRecord of version 1";
        return false;
    }
    out = ParameterSets{};
    out.LengthSize = (record[21] & 3u) + 1;
    unsigned arrays = record[22];
    size_t at = 23;
    for (unsigned a = 0; a < arrays; ++a) {
        if (record.size() - at < 3) {
            error = "the decoder configuration record ends inside an array header";
            return false;
        }
        unsigned count = BigEndian(&record[at + 1], 2);
        at += 3;
        for (unsigned i = 0; i < count; ++i)
            if (!TakeUnit(record, at, out.AnnexB, "parameter set", error))
                return false;
    }
    if (out.AnnexB.empty()) {
        error = "the decoder configuration record holds no parameter sets";
        return false;
    }
    return true;
}

bool LengthPrefixedToAnnexB(const Bytes& sample, unsigned lengthSize, Bytes& out, std::string& error)
{
    if (lengthSize < 1 || lengthSize > 4) {
        error = "NAL unit length fields of " + std::to_string(lengthSize) + " bytes";
        return false;
    }
    size_t at = 0;
    while (at < sample.size()) {
        if (sample.size() - at < lengthSize) {
            error = "a sample ends inside a NAL unit length field";
            return false;
        }
        size_t length = BigEndian(&sample[at], lengthSize);
        at += lengthSize;
        if (sample.size() - at < length) {
            error = "a NAL unit of " + std::to_string(length) + " bytes runs past the end of its sample";
            return false;
        }
        out.insert(out.end(), StartCode, StartCode + sizeof StartCode);
        out.insert(out.end(), sample.begin() + (std::ptrdiff_t)at, sample.begin() + (std::ptrdiff_t)(at + length));
        at += length;
    }
    return true;
}

bool ParseAudioSpecificConfig(const Bytes& asc, AacConfig& out, std::string& error)
{
    BitReader bits(asc);
    uint32_t type = 0, index = 0, channels = 0;
    std::string frequencyError;
    if (!ReadObjectType(bits, type) || !ReadFrequencyIndex(bits, index, frequencyError) ||
        !bits.Read(4, channels)) {
        error = "the AudioSpecificConfig (" + std::to_string(asc.size()) + " bytes) is too short";
        return false;
    }
    if (type == 5 || type == 29) {
        // Explicit SBR or PS signalling: the extension's rate, then the core coder, whose
        // object type and rate the ADTS header carries.
        uint32_t extensionIndex = 0;
        std::string ignored;
        if (!ReadFrequencyIndex(bits, extensionIndex, ignored) || !ReadObjectType(bits, type)) {
            error = "the AudioSpecificConfig ends inside its SBR signalling";
            return false;
        }
    }
    if (!frequencyError.empty()) {
        error = frequencyError;
        return false;
    }
    if (index > 12) {
        error = "the AudioSpecificConfig has the reserved sampling frequency index " + std::to_string(index);
        return false;
    }
    out.ObjectType = type;
    out.FrequencyIndex = index;
    out.ChannelConfiguration = channels;
    return true;
}

bool AdtsHeader(const AacConfig& config, size_t frameSize, Bytes& out, std::string& error)
{
    if (config.ObjectType < 1 || config.ObjectType > 4) {
        error = "AAC object type " + std::to_string(config.ObjectType) + " has no ADTS profile";
        return false;
    }
    if (config.ChannelConfiguration < 1 || config.ChannelConfiguration > 7) {
        error = "AAC channel configuration " + std::to_string(config.ChannelConfiguration) +
                " (a program config element) is not written to ADTS here";
        return false;
    }
    if (config.FrequencyIndex > 12) {
        error = "AAC sampling frequency index " + std::to_string(config.FrequencyIndex) + " has no ADTS form";
        return false;
    }
    size_t length = frameSize + 7;
    if (length > 0x1FFF) {
        error = "an AAC frame of " + std::to_string(frameSize) + " bytes is too long for an ADTS header";
        return false;
    }
    uint8_t header[7];
    header[0] = 0xFF;
    header[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    header[2] = (uint8_t)((config.ObjectType - 1) << 6 | config.FrequencyIndex << 2 | config.ChannelConfiguration >> 2);
    header[3] = (uint8_t)((config.ChannelConfiguration & 3) << 6 | length >> 11);
    header[4] = (uint8_t)(length >> 3);
    header[5] = (uint8_t)((length & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable rate
    header[6] = 0xFC;                                 // one raw data block
    out.insert(out.end(), header, header + sizeof header);
    return true;
}

Bytes WavHeader(unsigned channels, unsigned samplesPerSecond, unsigned bitsPerSample, uint32_t dataBytes)
{
    unsigned blockAlign = channels * ((bitsPerSample + 7) / 8);
    Bytes out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutLittle(out, 36 + dataBytes + (dataBytes & 1), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLittle(out, 16, 4);
    PutLittle(out, 1, 2);  // WAVE_FORMAT_PCM
    PutLittle(out, channels, 2);
    PutLittle(out, samplesPerSecond, 4);
    PutLittle(out, samplesPerSecond * blockAlign, 4);
    PutLittle(out, blockAlign, 2);
    PutLittle(out, bitsPerSample, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLittle(out, dataBytes, 4);
    return out;
}

std::string SubtypeName(uint32_t subtype)
{
    bool printable = true;
    for (unsigned i = 0; i < 4; ++i) {
        unsigned c = (subtype >> (8 * i)) & 0xFF;
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable)
        return std::string{(char)(subtype & 0xFF), (char)(subtype >> 8 & 0xFF), (char)(subtype >> 16 & 0xFF),
                           (char)(subtype >> 24 & 0xFF)};
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", (unsigned)subtype);
    return text;
}

std::unique_ptr<StreamDumper> MakeStreamDumper(const StreamFormat& format, std::string& error)
{
    if (!format.FourCCBase) {
        if (!format.Video && format.Subtype == SubtypeDolbyAc3)
            return std::make_unique<RawDumper>("ac3");
        if (!format.Video && format.Subtype == SubtypeDolbyDDPlus)
            return std::make_unique<RawDumper>("eac3");
        error = std::string(format.Video ? "video" : "audio") + " of subtype " + SubtypeName(format.Subtype) +
                " cannot be dumped: it has no elementary-stream form that ordinary tools read";
        return nullptr;
    }
    if (std::unique_ptr<StreamDumper> enhanced = MakeEnhancedDumper(format, error))
        return enhanced;
    if (!error.empty())
        return nullptr;
    if (format.Video && (format.Subtype == SubtypeAvc || format.Subtype == SubtypeHevc)) {
        bool avc = format.Subtype == SubtypeAvc;
        Bytes record;
        ParameterSets sets;
        if (!RecordFromBox(format.UserData, record, error) ||
            !(avc ? AvcParameterSets(record, sets, error) : HevcParameterSets(record, sets, error)))
            return nullptr;
        return std::make_unique<AnnexBDumper>(std::move(sets), avc ? "h264" : "h265");
    }
    // Already the elementary stream, parameter sets in front of every key frame.
    if (format.Video && format.Subtype == SubtypeH264)
        return std::make_unique<RawDumper>("h264");
    if (format.Video && format.Subtype == SubtypeHevcStartCodes)
        return std::make_unique<RawDumper>("h265");
    if (!format.Video && (format.Subtype == SubtypeAac || format.Subtype == SubtypeHeAac)) {
        Bytes config = format.UserData;
        if (format.Subtype == SubtypeHeAac) {
            if (config.size() <= HeAacInfoTailSize) {
                error = "the AAC user data holds no AudioSpecificConfig";
                return nullptr;
            }
            config.erase(config.begin(), config.begin() + HeAacInfoTailSize);
        }
        AacConfig parsed;
        Bytes unused;
        if (!ParseAudioSpecificConfig(config, parsed, error) || !AdtsHeader(parsed, 0, unused, error))
            return nullptr;
        return std::make_unique<AdtsDumper>(parsed);
    }
    if (!format.Video && format.Subtype == SubtypeMp3)
        return std::make_unique<RawDumper>("mp3");
    if (!format.Video && format.Subtype == SubtypeMpegAudio)
        return std::make_unique<RawDumper>("mp2");
    if (!format.Video && format.Subtype == SubtypePcm) {
        if (format.Channels == 0 || format.SamplesPerSecond == 0 ||
            (format.BitsPerSample != 8 && format.BitsPerSample != 16)) {
            error = "PCM of " + std::to_string(format.Channels) + " channels, " +
                    std::to_string(format.SamplesPerSecond) + " Hz, " + std::to_string(format.BitsPerSample) +
                    " bits has no WAV form here";
            return nullptr;
        }
        return std::make_unique<WavDumper>(format.Channels, format.SamplesPerSecond, format.BitsPerSample);
    }
    error = std::string(format.Video ? "video" : "audio") + " of subtype " + SubtypeName(format.Subtype) +
            " cannot be dumped: it has no elementary-stream form that ordinary tools read";
    return nullptr;
}

} // namespace flvsource
