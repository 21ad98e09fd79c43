// What one side of the benchmark measures on one file, and the small helpers both sides share.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qmxbench {

// Bytes and calls one piece of work made to the file.
struct ReadCounts {
    uint64_t Bytes = 0;
    uint64_t Reads = 0;
    uint64_t Jumps = 0; // reads that did not go on where the last read ended
};

struct PlayFigures {
    double Seconds = 0;
    uint64_t Samples = 0;
    uint64_t PayloadBytes = 0;
    double CpuSeconds = 0;       // user and system time of every thread of the process
    uint64_t ContextSwitches = 0; // voluntary and involuntary, of every thread
};

// The process's CPU time and context switches so far.
struct Usage {
    double CpuSeconds = 0;
    uint64_t ContextSwitches = 0;

    static Usage Now()
    {
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        Usage usage;
        usage.CpuSeconds = self.ru_utime.tv_sec + self.ru_utime.tv_usec / 1e6 + self.ru_stime.tv_sec +
                           self.ru_stime.tv_usec / 1e6;
        usage.ContextSwitches = (uint64_t)(self.ru_nvcsw + self.ru_nivcsw);
        return usage;
    }
    // Into the figures: what was used since `before`.
    void Since(const Usage& before, PlayFigures& figures) const
    {
        figures.CpuSeconds = CpuSeconds - before.CpuSeconds;
        figures.ContextSwitches = ContextSwitches - before.ContextSwitches;
    }
};

struct SeekFigures {
    double TargetSeconds = 0;
    double Milliseconds = 0;
    ReadCounts Counts;
    // Counted runs: where the video landed, on the side's own timeline, and the byte position of
    // its tag where the side knows it (-1 otherwise).
    double LandedSeconds = -1;
    int64_t LandedPosition = -1;
};

// A walk by video key frames: thinned forward through the whole file, or backward from a time.
struct KeyFrameWalkFigures {
    double Seconds = 0;
    uint64_t KeyFrames = 0;
    ReadCounts Counts; // of the walk, not of the opening
};

struct MemoryFigures {
    double BaselineMiB = 0; // resident before opening
    double PeakMiB = 0;     // highest resident from then to the end of playback
    uint64_t Samples = 0;
};

// One demuxer under test. Every call starts from the file name and ends with everything closed.
class Side {
public:
    virtual ~Side() = default;
    virtual const char* Name() const = 0;
    // From the file name to a source ready to start, in milliseconds.
    virtual double TimeOpen(const std::string& path) = 0;
    virtual ReadCounts CountOpen(const std::string& path) = 0;
    virtual PlayFigures Play(const std::string& path) = 0;
    // Playback again, reading through a counting reader.
    virtual ReadCounts CountPlay(const std::string& path) = 0;
    // Seeks to each target in turn on one opened source; counted runs read through a counting reader.
    virtual std::vector<SeekFigures> Seek(const std::string& path, const std::vector<double>& targets,
                                          bool counted) = 0;
    // Delivers the video key frames forward from the start, or backward from `fromSeconds` down
    // to the first (at most maxKeyFrames of them), through a counting reader.
    virtual KeyFrameWalkFigures WalkKeyFrames(const std::string& path, bool reverse, double fromSeconds,
                                              uint64_t maxKeyFrames) = 0;
    // A note for the output on how the counts were taken, or nullptr.
    virtual const char* CountNote() const { return nullptr; }
};

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values);

} // namespace qmxbench
