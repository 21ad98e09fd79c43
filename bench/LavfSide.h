// libavformat's side of the benchmark: its FLV demuxer as a program would drive it.
#pragma once

#include "Figures.h"

namespace qmxbench {

class LavfSide final : public Side {
public:
    LavfSide();
    const char* Name() const override { return "libavformat"; }
    double TimeOpen(const std::string& path) override;
    ReadCounts CountOpen(const std::string& path) override;
    PlayFigures Play(const std::string& path) override { return PlayThrough(path, false, nullptr); }
    ReadCounts CountPlay(const std::string& path) override;
    std::vector<SeekFigures> Seek(const std::string& path, const std::vector<double>& targets,
                                  bool counted) override;

    KeyFrameWalkFigures WalkKeyFrames(const std::string& path, bool reverse, double fromSeconds,
                                      uint64_t maxKeyFrames) override;

    // The presentation's duration as libavformat reports it after opening, in seconds.
    static double Duration(const std::string& path);

private:
    PlayFigures PlayThrough(const std::string& path, bool counted, ReadCounts* counts);
};

} // namespace qmxbench
