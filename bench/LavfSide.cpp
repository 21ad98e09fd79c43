/*
 * Drives libavformat through opening, playing, seeking and walking by key frames, and measures
 * each. An Input owns one opened demuxer, either on libavformat's own file access for timed runs
 * or on a CountingFile whose callbacks tally reads, bytes and jumps. The counters run on for as
 * long as the Input lives, so seeks and walks take a reading before and after and keep the
 * difference. Errors leave as exceptions through Fail.
 */
#include "LavfSide.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace qmxbench {

namespace {

// The buffer size of libavformat's own file protocol, so counted runs read as plain ones do.
constexpr int IoBufferSize = 32768;

// Never returns, so callers go on after it as if the error case were closed.
[[noreturn]] void Fail(const char* what, int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    throw std::runtime_error(std::string("libavformat: ") + what + ": " + text);
}

// A file read through a custom AVIOContext whose callbacks count what libavformat asks for.
struct CountingFile {
    int Fd = -1;
    // Position follows the descriptor's offset; LastReadEnd is where the last read stopped. They
    // differ only after a seek to somewhere else.
    int64_t Position = 0;
    int64_t LastReadEnd = 0;
    ReadCounts Counts;

    static int Read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<CountingFile*>(opaque);
        self->Counts.Reads++;
        if (self->Position != self->LastReadEnd)
            self->Counts.Jumps++;
        ssize_t got = ::read(self->Fd, buffer, (size_t)size);
        if (got < 0)
            return AVERROR(errno);
        self->Position += got;
        self->LastReadEnd = self->Position;
        // libavformat expects AVERROR_EOF at the end, not 0. This last call has already been
        // counted as a read, with no bytes.
        if (got == 0)
            return AVERROR_EOF;
        self->Counts.Bytes += (uint64_t)got;
        return (int)got;
    }

    static int64_t SeekTo(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<CountingFile*>(opaque);
        // With this flag libavformat asks for the file's size and nothing may move.
        if (whence & AVSEEK_SIZE) {
            struct stat info;
            return fstat(self->Fd, &info) == 0 ? (int64_t)info.st_size : AVERROR(errno);
        }
        // AVSEEK_FORCE is libavformat's own flag and means nothing to lseek, so it is masked out.
        off_t at = ::lseek(self->Fd, (off_t)offset, whence & ~AVSEEK_FORCE);
        if (at < 0)
            return AVERROR(errno);
        // A seek is not a jump by itself; only the next read can become one, and not if the
        // position has come back to LastReadEnd.
        self->Position = (int64_t)at;
        return (int64_t)at;
    }
};

// An opened demuxer: over libavformat's file protocol, or over a CountingFile.
class Input {
public:
    Input(const std::string& path, bool counted)
    {
        if (counted) {
            File.Fd = ::open(path.c_str(), O_RDONLY);
            if (File.Fd < 0)
                throw std::runtime_error("cannot open " + path);
            auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferSize));
            // The context keeps the address of File, so the Input must stay where it is; copying
            // is deleted below.
            Io = avio_alloc_context(buffer, IoBufferSize, 0, &File, &CountingFile::Read, nullptr,
                                    &CountingFile::SeekTo);
            Context = avformat_alloc_context();
            Context->pb = Io;
            // Tells libavformat that the I/O context belongs to the caller, so closing the input
            // leaves it for Close to free.
            Context->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        int result = avformat_open_input(&Context, path.c_str(), nullptr, nullptr);
        if (result < 0) {
            // The destructor does not run when the constructor throws, so what is open so far is
            // released by hand.
            Close();
            Fail("avformat_open_input", result);
        }
        result = avformat_find_stream_info(Context, nullptr);
        if (result < 0) {
            Close();
            Fail("avformat_find_stream_info", result);
        }
    }
    ~Input() { Close(); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVFormatContext* Format() const { return Context; }
    const ReadCounts& Counts() const { return File.Counts; }

private:
    // Can run more than once: what it releases becomes null or -1. The demuxer goes first because
    // it still refers to the I/O context.
    void Close()
    {
        avformat_close_input(&Context);
        if (Io) {
            // Freed through the context and not through the pointer first allocated, since
            // libavformat may have replaced the buffer.
            av_freep(&Io->buffer);
            avio_context_free(&Io);
        }
        if (File.Fd >= 0)
            ::close(File.Fd);
        File.Fd = -1;
    }

    CountingFile File;
    AVIOContext* Io = nullptr;
    AVFormatContext* Context = nullptr;
};

// Both are readings of the same growing counters, the later one first, so the unsigned
// subtractions do not wrap.
ReadCounts Difference(const ReadCounts& after, const ReadCounts& before)
{
    return {after.Bytes - before.Bytes, after.Reads - before.Reads, after.Jumps - before.Jumps};
}

} // namespace

LavfSide::LavfSide() { av_log_set_level(AV_LOG_ERROR); }

double LavfSide::Duration(const std::string& path)
{
    // Static, so it can run when no LavfSide was ever constructed; it therefore sets the log level
    // itself.
    av_log_set_level(AV_LOG_ERROR);
    Input input(path, false);
    // An unknown duration is AV_NOPTS_VALUE, which is negative and caught here too. A known one is
    // in microseconds: 600000000 gives 600 s.
    if (input.Format()->duration <= 0)
        throw std::runtime_error("libavformat finds no duration in " + path);
    return (double)input.Format()->duration / AV_TIME_BASE;
}

double LavfSide::TimeOpen(const std::string& path)
{
    Clock::time_point start = Clock::now();
    Input input(path, false);
    // The time is taken before the Input is destroyed, so closing is not part of it.
    return MillisecondsSince(start);
}

ReadCounts LavfSide::CountOpen(const std::string& path)
{
    Input input(path, true);
    return input.Counts();
}

ReadCounts LavfSide::CountPlay(const std::string& path)
{
    ReadCounts counts;
    PlayThrough(path, true, &counts);
    return counts;
}

PlayFigures LavfSide::PlayThrough(const std::string& path, bool counted, ReadCounts* counts)
{
    PlayFigures figures;
    AVPacket* packet = av_packet_alloc();
    const Usage used = Usage::Now();
    Clock::time_point start = Clock::now();
    {
        // The inner block closes the Input before the clock and the usage are read, so the figures
        // span opening to closing.
        Input input(path, counted);
        int result;
        while ((result = av_read_frame(input.Format(), packet)) >= 0) {
            figures.Samples++;
            figures.PayloadBytes += (uint64_t)packet->size;
            av_packet_unref(packet);
        }
        // The loop ends on any negative result; only the end of the file is a normal end.
        if (result != AVERROR_EOF)
            Fail("av_read_frame", result);
        // Must be copied while the Input still exists, as the counters live inside it.
        if (counts)
            *counts = input.Counts();
    }
    figures.Seconds = MillisecondsSince(start) / 1000;
    Usage::Now().Since(used, figures);
    av_packet_free(&packet);
    return figures;
}

std::vector<SeekFigures> LavfSide::Seek(const std::string& path, const std::vector<double>& targets,
                                        bool counted)
{
    std::vector<SeekFigures> figures;
    Input input(path, counted);
    AVFormatContext* format = input.Format();
    AVPacket* packet = av_packet_alloc();
    for (double target : targets) {
        SeekFigures seek;
        seek.TargetSeconds = target;
        ReadCounts before = input.Counts();
        Clock::time_point start = Clock::now();
        // Stream -1 means the time is in microseconds: 12.5 s becomes 12500000. The backward flag
        // asks for a point at or before the target.
        int result = av_seek_frame(format, -1, (int64_t)(target * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
        if (result < 0)
            Fail("av_seek_frame", result);
        // A seek is finished when each stream has delivered a packet. With two streams missing
        // goes 2, 1, 0, however many packets of the first stream come before the second one's.
        std::vector<bool> seen(format->nb_streams, false);
        unsigned missing = format->nb_streams;
        while (missing > 0) {
            result = av_read_frame(format, packet);
            if (result < 0)
                Fail("av_read_frame after a seek", result);
            // Reading can add streams to the format; one added after `seen` was sized is passed
            // over here.
            if ((unsigned)packet->stream_index < seen.size() && !seen[packet->stream_index]) {
                seen[packet->stream_index] = true;
                missing--;
                const AVStream* stream = format->streams[packet->stream_index];
                if (counted && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                    // The decoding time is preferred, the presentation time stands in when there
                    // is none.
                    const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                    seek.LandedSeconds = time * av_q2d(stream->time_base);
                    seek.LandedPosition = packet->pos;
                }
            }
            av_packet_unref(packet);
        }
        seek.Milliseconds = MillisecondsSince(start);
        seek.Counts = Difference(input.Counts(), before);
        figures.push_back(seek);
    }
    av_packet_free(&packet);
    return figures;
}

// Forward: every packet read, the video key frames kept, as a player that thins by dropping.
// Backward: a seek to just before the last key frame found, then the packets up to the next
// video key frame, as a player rewinds with libavformat.
KeyFrameWalkFigures LavfSide::WalkKeyFrames(const std::string& path, bool reverse, double fromSeconds,
                                            uint64_t maxKeyFrames)
{
    KeyFrameWalkFigures figures;
    Input input(path, true);
    AVFormatContext* format = input.Format();
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        Fail("av_find_best_stream", video);
    const AVRational base = format->streams[video]->time_base;
    AVPacket* packet = av_packet_alloc();
    const ReadCounts before = input.Counts();
    Clock::time_point start = Clock::now();
    int result = 0;
    if (!reverse) {
        while ((result = av_read_frame(format, packet)) >= 0) {
            // Adds 1 for a video key frame and 0 otherwise. The forward walk uses neither
            // fromSeconds nor maxKeyFrames.
            figures.KeyFrames += packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY);
            av_packet_unref(packet);
        }
        if (result != AVERROR_EOF)
            Fail("av_read_frame", result);
    } else {
        int64_t target = (int64_t)(fromSeconds * AV_TIME_BASE);
        int64_t last = INT64_MAX; // the time of the last key frame found, in microseconds
        int misses = 0;            // seeks in a row that found no earlier key frame
        // Stops at the limit, before the start of the file, or after 100 fruitless seeks in a row,
        // which bounds the loop when no earlier key frame turns up.
        while (figures.KeyFrames < maxKeyFrames && target >= 0 && misses < 100) {
            result = av_seek_frame(format, -1, target, AVSEEK_FLAG_BACKWARD);
            if (result < 0)
                Fail("av_seek_frame", result);
            int64_t found = -1;
            while (found < 0 && (result = av_read_frame(format, packet)) >= 0) {
                // Converted to microseconds, the unit of the seek target: with a time base of
                // 1/1000, 4000 becomes 4000000.
                if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY))
                    found = av_rescale_q(packet->dts, base, AV_TIME_BASE_Q);
                av_packet_unref(packet);
            }
            // Reaching the end without a key frame is allowed, since the target may lie behind the
            // last one.
            if (found < 0 && result != AVERROR_EOF)
                Fail("av_read_frame after a seek", result);
            // With key frames at 0, 2 and 4 s, finding 4000000 sets the target to 3999999, and the
            // next seek should find 2000000. The first find is accepted because `last` starts at
            // the maximum.
            if (found >= 0 && found < last) {
                ++figures.KeyFrames;
                last = found;
                target = found - 1;
                misses = 0;
            } else {
                // Past the end, or the same key frame again: further back.
                target -= AV_TIME_BASE;
                ++misses;
            }
            // A key frame at time 0 has nothing before it.
            if (found == 0)
                break;
        }
    }
    figures.Seconds = MillisecondsSince(start) / 1000;
    figures.Counts = Difference(input.Counts(), before);
    av_packet_free(&packet);
    return figures;
}

} // namespace qmxbench
