#include "EnhancedDumpFormats.h"

namespace flvsource {

namespace {

constexpr uint32_t SubtypeAv1 = FourCC('A', 'V', '0', '1');
constexpr uint32_t SubtypeVp9 = FourCC('V', 'P', '9', '0');
constexpr uint32_t SubtypeOpus = 0x704F;
constexpr uint32_t SubtypeFlac = 0xF1AC;
constexpr size_t IvfHeaderSize = 32;
constexpr size_t FlacStreamInfoSize = 34;
constexpr size_t Av1RecordHeadSize = 4;
constexpr size_t OpusHeadSize = 19;
constexpr size_t OggMaxSegments = 255;

bool Check(bool ok, std::string& error)
{
    if (!ok)
        error = "cannot write the output file";
    return ok;
}

// IVF: a 32-byte file header, then per frame its size, a 64-bit time stamp and the frame. The
// time stamps count frames; the frame count is written again at the end.
class IvfDumper : public StreamDumper {
public:
    IvfDumper(uint32_t fourcc, unsigned width, unsigned height, Bytes firstPrefix)
        : Code(fourcc), Width(width), Height(height), Prefix(std::move(firstPrefix))
    {
    }
    bool Begin(DumpSink& sink, std::string& error) override { return Check(sink.Append(Header()), error); }
    bool Sample(DumpSink& sink, const Bytes& data, bool, std::string& error) override
    {
        if (data.empty())
            return true;
        // AV1: the configuration's OBUs (its sequence header) in front of the first frame.
        Bytes frame = Frames == 0 ? Prefix : Bytes();
        frame.insert(frame.end(), data.begin(), data.end());
        if (frame.size() > 0xFFFFFFFFu) {
            error = "a frame too large for IVF";
            return false;
        }
        Bytes head;
        PutLittle(head, frame.size(), 4);
        PutLittle(head, Frames++, 8);
        return Check(sink.Append(head) && sink.Append(frame), error);
    }
    bool End(DumpSink& sink, std::string& error) override
    {
        Bytes header = Header();
        return Check(sink.Rewrite(0, header.data(), header.size()), error);
    }
    const char* Extension() const override { return "ivf"; }

private:
    Bytes Header() const
    {
        Bytes out = {'D', 'K', 'I', 'F'};
        PutLittle(out, 0, 2);
        PutLittle(out, IvfHeaderSize, 2);
        PutLittle(out, Code, 4);
        PutLittle(out, Width, 2);
        PutLittle(out, Height, 2);
        PutLittle(out, 30, 4); // time base 1/30: the stamps count frames
        PutLittle(out, 1, 4);
        PutLittle(out, Frames, 4);
        PutLittle(out, 0, 4);
        return out;
    }
    uint32_t Code;
    unsigned Width, Height;
    Bytes Prefix;
    uint32_t Frames = 0;
};

// Ogg Opus (RFC 7845): the identification header, a comment header, then one packet a page,
// each page's granule position the samples decoded up to its end.
class OggOpusDumper : public StreamDumper {
public:
    explicit OggOpusDumper(Bytes head) : Head(std::move(head)) {}
    bool Begin(DumpSink& sink, std::string& error) override
    {
        const Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
        return Page(sink, Head, BeginOfStream, 0, error) && Page(sink, tags, 0, 0, error);
    }
    bool Sample(DumpSink& sink, const Bytes& data, bool, std::string& error) override
    {
        if (data.empty())
            return true;
        // Each packet waits for the next, so that the last one's page can end the stream.
        if (!Pending.empty() && !Page(sink, Pending, 0, Granule, error))
            return false;
        Pending = data;
        Granule += OpusPacketSamples(data);
        return true;
    }
    bool End(DumpSink& sink, std::string& error) override
    {
        return Pending.empty() || Page(sink, Pending, EndOfStream, Granule, error);
    }
    const char* Extension() const override { return "opus"; }

private:
    static constexpr uint8_t BeginOfStream = 0x02;
    static constexpr uint8_t EndOfStream = 0x04;

    bool Page(DumpSink& sink, const Bytes& packet, uint8_t flags, uint64_t granule, std::string& error)
    {
        const size_t segments = packet.size() / 255 + 1;
        if (segments > OggMaxSegments) {
            error = "an Opus packet of " + std::to_string(packet.size()) + " bytes does not fit one Ogg page";
            return false;
        }
        Bytes page = {'O', 'g', 'g', 'S', 0, flags};
        PutLittle(page, granule, 8);
        PutLittle(page, Serial, 4);
        PutLittle(page, Sequence++, 4);
        PutLittle(page, 0, 4); // the CRC, filled in below
        page.push_back((uint8_t)segments);
        for (size_t i = 0; i + 1 < segments; ++i)
            page.push_back(255);
        page.push_back((uint8_t)(packet.size() % 255));
        page.insert(page.end(), packet.begin(), packet.end());
        const uint32_t crc = OggCrc(page.data(), page.size());
        for (unsigned i = 0; i < 4; ++i)
            page[22 + i] = (uint8_t)(crc >> (8 * i));
        return Check(sink.Append(page), error);
    }

    static constexpr uint32_t Serial = 0x51D1A0F1;
    Bytes Head;
    Bytes Pending;
    uint64_t Granule = 0;
    uint32_t Sequence = 0;
};

// A FLAC file: the marker, STREAMINFO as the last metadata block, then the frames.
class FlacDumper : public StreamDumper {
public:
    explicit FlacDumper(Bytes streamInfo) : StreamInfo(std::move(streamInfo)) {}
    bool Begin(DumpSink& sink, std::string& error) override
    {
        Bytes head = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, (uint8_t)FlacStreamInfoSize};
        head.insert(head.end(), StreamInfo.begin(), StreamInfo.end());
        return Check(sink.Append(head), error);
    }
    bool Sample(DumpSink& sink, const Bytes& data, bool, std::string& error) override
    {
        return data.empty() || Check(sink.Append(data), error);
    }
    bool End(DumpSink&, std::string&) override { return true; }
    const char* Extension() const override { return "flac"; }

private:
    Bytes StreamInfo;
};

} // namespace

unsigned OpusPacketSamples(const Bytes& packet)
{
    if (packet.empty())
        return 0;
    const unsigned config = packet[0] >> 3;
    // Frame sizes in 48 kHz samples: SILK 10/20/40/60 ms, hybrid 10/20 ms, CELT 2.5/5/10/20 ms.
    static const unsigned Silk[4] = {480, 960, 1920, 2880};
    static const unsigned Hybrid[2] = {480, 960};
    static const unsigned Celt[4] = {120, 240, 480, 960};
    const unsigned frame = config < 12 ? Silk[config & 3] : config < 16 ? Hybrid[config & 1] : Celt[config & 3];
    switch (packet[0] & 3) {
    case 0:
        return frame;
    case 1:
    case 2:
        return 2 * frame;
    default:
        return packet.size() < 2 ? 0 : (packet[1] & 0x3F) * frame;
    }
}

uint32_t OggCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= (uint32_t)data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::unique_ptr<StreamDumper> MakeEnhancedDumper(const StreamFormat& format, std::string& error)
{
    if (!format.FourCCBase)
        return nullptr;
    if (format.Video && (format.Subtype == SubtypeAv1 || format.Subtype == SubtypeVp9)) {
        Bytes prefix;
        if (format.Subtype == SubtypeAv1 && format.UserData.size() > Av1RecordHeadSize)
            prefix.assign(format.UserData.begin() + Av1RecordHeadSize, format.UserData.end());
        return std::make_unique<IvfDumper>(format.Subtype, format.Width, format.Height, std::move(prefix));
    }
    if (!format.Video && format.Subtype == SubtypeOpus) {
        if (format.UserData.size() < OpusHeadSize) {
            error = "the Opus media type carries no identification header";
            return nullptr;
        }
        return std::make_unique<OggOpusDumper>(format.UserData);
    }
    if (!format.Video && format.Subtype == SubtypeFlac) {
        if (format.UserData.size() != FlacStreamInfoSize) {
            error = "the FLAC media type carries no STREAMINFO block";
            return nullptr;
        }
        return std::make_unique<FlacDumper>(format.UserData);
    }
    return nullptr;
}

} // namespace flvsource
