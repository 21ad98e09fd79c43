// The real clips in tests/data, and ffprobe's packet transcripts of them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/FlvBytes.h"

namespace flvtest {

inline std::string TestDataPath(const char* name) { return std::string(QMX_TEST_DATA_DIR) + "/" + name; }

// A whole file of tests/data; empty when it cannot be read.
inline Bytes ReadTestData(const std::string& name)
{
    std::ifstream in(TestDataPath(name.c_str()), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of a <clip>.packets.csv: type, dts in ms, size without the FLV prefix, position, flags;
// and the same line of <clip>.pts.csv: the packet's pts in ms.
struct ProbedPacket {
    bool Video;
    uint32_t TimeMs;
    int64_t PtsMs;
    uint32_t Size;
    int64_t Position; // as ffprobe gives it: the tag's type byte
    bool Key;
};

inline std::vector<ProbedPacket> ReadProbedPackets(const std::string& name)
{
    std::vector<ProbedPacket> packets;
    std::ifstream file(TestDataPath(name.c_str()));
    const std::string suffix = ".packets.csv";
    std::string ptsName = name;
    if (ptsName.size() > suffix.size() && ptsName.compare(ptsName.size() - suffix.size(), suffix.size(), suffix) == 0)
        ptsName.replace(ptsName.size() - suffix.size(), suffix.size(), ".pts.csv");
    std::ifstream ptsFile(TestDataPath(ptsName.c_str()));
    std::string line;
    while (std::getline(file, line)) {
        std::string pts;
        std::getline(ptsFile, pts);
        std::istringstream fields(line);
        std::string type, time, size, position, flags;
        std::getline(fields, type, ',');
        std::getline(fields, time, ',');
        std::getline(fields, size, ',');
        std::getline(fields, position, ',');
        std::getline(fields, flags, ',');
        const uint32_t dts = (uint32_t)std::stoul(time);
        packets.push_back({type == "video", dts, pts.empty() ? (int64_t)dts : std::stoll(pts), (uint32_t)std::stoul(size),
                           std::stoll(position), flags.find('K') != std::string::npos});
    }
    return packets;
}

} // namespace flvtest
