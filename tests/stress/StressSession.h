// One source's life under load: opened through the module's class factory and byte-stream
// handler over one of three routes, driven by several threads at once with a seeded sequence of
// calls each, shut down at a random moment by one of them (or at the end), then checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stress/ClipTranscript.h"
#include "stress/Watchdog.h"

namespace flvstress {

enum class Route { File, ByteStream, FaultyByteStream };

// Everything a session does follows from its seed; only the threads' interleaving does not.
struct SessionPlan {
    static SessionPlan FromSeed(uint32_t seed, size_t clipCount);
    std::string Describe(const std::string& clip) const;

    uint32_t Seed = 0;
    size_t Clip = 0;
    Route Path = Route::File;
    uint32_t Drivers = 2;
    uint32_t CallsPerDriver = 40;
    uint32_t ShutdownAt = 0; // the call, counted over all drivers, that is a Shutdown; past the end: after them
    bool BlockingStreams = false; // the streams' events by GetEvent threads, else by BeginGetEvent
    bool Answering = false;       // the pipeline asks again after each sample, as a session does
    bool TrickPlay = false;       // rates that thin, reverse or scrub among the others
};

struct SessionOutcome {
    bool Opened = false;
    uint64_t Calls = 0;
    uint64_t SamplesChecked = 0;
    std::vector<std::string> Faults;
    std::string Transcript; // the calls each driver made, for the failure message
};

SessionOutcome RunSession(const SessionPlan& plan, const std::vector<ClipTranscript>& clips, Watchdog& watchdog,
                          uint32_t timeoutMs);

} // namespace flvstress
