// The state machine under load: many sources at once, each driven by threads that start, seek,
// pause, stop, change the rate and the selection, ask for samples and shut the source down at a
// random moment, through the file path, a byte stream and a byte stream whose reads fail, come
// back short or take their time; every transcript is checked against the clip's packets.
//
//   qmx_stress [--seconds N] [--seed S] [--sources 1,8,64] [--timeout MS] [--replay SEED]
//
// QMX_STRESS_SECONDS and QMX_STRESS_SEED stand in for the first two. A failure prints the
// session's seed and the calls of each of its threads; --replay runs that session alone.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "stress/ClipTranscript.h"
#include "stress/StressSession.h"
#include "stress/Watchdog.h"
#include "support/BaseObject.h"
#include "support/RecordingPipeline.h"

namespace {

using namespace flvstress;

const char* const ClipNames[] = {"h264_aac",     "flv1_mp3",        "h264_mp3_20s",     "flashsv_pcm",
                                 "h264_aac_nometa", "flv1_mp3_nometa", "flashsv_pcm_nometa"};

struct Settings {
    double Seconds = 20;
    uint32_t Seed = 0;
    bool SeedGiven = false;
    std::vector<uint32_t> Sources = {1, 8, 64};
    uint32_t TimeoutMs = 60000;
    bool Replay = false;
    uint32_t ReplaySeed = 0;
};

// Base 0 lets the prefix choose the base: 0x1f is 31, 31 is 31 and 010 is 8. The replay line of a
// failure prints its seed with 0x, so it can be pasted back as it stands.
uint32_t ParseNumber(const char* text) { return (uint32_t)std::strtoul(text, nullptr, 0); }

// The environment is read first, so an option on the command line wins over it. False means a bad
// command line, for which main prints the usage.
bool Parse(int argc, char** argv, Settings& settings)
{
    if (const char* seconds = std::getenv("QMX_STRESS_SECONDS"))
        settings.Seconds = std::atof(seconds);
    if (const char* seed = std::getenv("QMX_STRESS_SEED")) {
        settings.Seed = ParseNumber(seed);
        settings.SeedGiven = true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so one that stands last without a value is refused, and so is
        // an unknown name further down.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--seconds") {
            settings.Seconds = std::atof(value);
        } else if (option == "--seed") {
            settings.Seed = ParseNumber(value);
            settings.SeedGiven = true;
        } else if (option == "--timeout") {
            settings.TimeoutMs = ParseNumber(value);
        } else if (option == "--replay") {
            settings.Replay = true;
            settings.ReplaySeed = ParseNumber(value);
        } else if (option == "--sources") {
            // The list given replaces the default levels rather than adding to them: "2,16" runs
            // two levels, of 2 and of 16 sources.
            settings.Sources.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                settings.Sources.push_back(ParseNumber(item.c_str()));
        } else {
            return false;
        }
    }
    return settings.Seconds > 0 && !settings.Sources.empty();
}

// The sums of one level. Its slots add to them from their own threads, hence the atomics.
struct Figures {
    std::atomic<uint64_t> Sessions{0}, Opened{0}, Calls{0}, Samples{0}, Failed{0};
};

std::mutex PrintLock;
// Failed sessions of all levels, plus one for leaked objects and one for leaked handles; anything
// but zero makes the exit code 1.
std::atomic<uint64_t> Failures{0};

void Report(const SessionPlan& plan, const SessionOutcome& outcome, const std::vector<ClipTranscript>& clips)
{
    // Held for the whole report, so that sessions failing at the same time on other slots do not
    // mix their lines into it.
    std::lock_guard<std::mutex> guard(PrintLock);
    std::fprintf(stderr, "FAILED %s\n", plan.Describe(clips[plan.Clip].Name).c_str());
    for (const std::string& fault : outcome.Faults)
        std::fprintf(stderr, "  %s\n", fault.c_str());
    std::fprintf(stderr, "%s  replay: qmx_stress --replay 0x%x\n", outcome.Transcript.c_str(), plan.Seed);
}

// Runs one session to its end on the calling thread and adds its outcome to the figures. A session
// counts as failed once, however many faults it has.
void RunOne(const SessionPlan& plan, const std::vector<ClipTranscript>& clips, Watchdog& watchdog, uint32_t timeoutMs,
            Figures& figures)
{
    SessionOutcome outcome = RunSession(plan, clips, watchdog, timeoutMs);
    ++figures.Sessions;
    figures.Opened += outcome.Opened;
    figures.Calls += outcome.Calls;
    figures.Samples += outcome.SamplesChecked;
    if (!outcome.Faults.empty()) {
        ++figures.Failed;
        Report(plan, outcome, clips);
    }
}

// `sources` sessions at a time, each slot starting its next one as the last ends, until the time is up.
void RunLevel(uint32_t sources, double seconds, uint32_t seed, const std::vector<ClipTranscript>& clips,
              Watchdog& watchdog, uint32_t timeoutMs)
{
    Figures figures;
    const int64_t began = SteadyMs();
    const int64_t until = began + (int64_t)(seconds * 1000);
    std::vector<std::thread> slots;
    for (uint32_t slot = 0; slot < sources; ++slot) {
        // The slot number is captured by value because the loop goes on changing it; the rest may
        // be captured by reference because the threads are joined before this function returns.
        slots.emplace_back([&, slot] {
            // Seed, level and slot together start each slot's generator, so slots differ from one
            // another and the same seed gives a slot the same sessions in the same order. How many
            // of them it gets through depends on the time.
            std::seed_seq sequence{seed, sources, slot};
            std::mt19937 seeds(sequence);
            // The time is looked at only between sessions. One that has begun runs to its end, so
            // a level may last longer than its share, and the rates below are worked out from the
            // time it really took.
            while (SteadyMs() < until)
                RunOne(SessionPlan::FromSeed((uint32_t)seeds(), clips.size()), clips, watchdog, timeoutMs, figures);
        });
    }
    for (std::thread& slot : slots)
        slot.join();
    const double elapsed = (double)(SteadyMs() - began) / 1000.0;
    std::printf("%3u sources at once: %6.1f s, %6llu sessions (%llu opened and closed, %.1f per second), "
                "%8llu calls (%.0f per second), %9llu samples checked, %llu failed\n",
                sources, elapsed, (unsigned long long)figures.Sessions.load(), (unsigned long long)figures.Opened.load(),
                (double)figures.Opened.load() / elapsed, (unsigned long long)figures.Calls.load(),
                (double)figures.Calls.load() / elapsed, (unsigned long long)figures.Samples.load(),
                (unsigned long long)figures.Failed.load());
    std::fflush(stdout);
    Failures += figures.Failed.load();
}

DWORD HandleCount()
{
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!Parse(argc, argv, settings)) {
        std::fprintf(stderr, "usage: qmx_stress [--seconds N] [--seed S] [--sources 1,8,64] [--timeout MS] "
                             "[--replay SEED]\n");
        return 2;
    }
    // Without a given seed each run draws a new one. It is printed before the levels start, so
    // that the run can be repeated with --seed.
    if (!settings.SeedGiven)
        settings.Seed = std::random_device()();
    if (MFStartup(MF_VERSION) != S_OK) {
        std::fprintf(stderr, "MFStartup failed\n");
        return 2;
    }
    std::vector<ClipTranscript> clips;
    for (const char* name : ClipNames) {
        clips.emplace_back(name);
        // A clip whose files are missing comes back empty instead of failing, and sessions over it
        // would have no packets to compare with. The run stops here instead.
        if (clips.back().Image.empty() || clips.back().Packets[0].size() + clips.back().Packets[1].size() == 0) {
            std::fprintf(stderr, "the clip %s or its transcript cannot be read\n", name);
            return 2;
        }
    }
    // Both counts are taken after Media Foundation has started and the clips are loaded, and
    // before the watchdog and the first session exist, so what the sessions leave behind shows up
    // as a difference.
    const LONG liveBefore = MediaFoundationSamples::BaseObject::LiveObjectCount();
    const DWORD handlesBefore = HandleCount();
    {
        // The inner scope ends the watchdog before the objects and handles are counted again, so
        // that nothing it holds counts as a leak.
        Watchdog watchdog(settings.TimeoutMs);
        if (settings.Replay) {
            Figures figures;
            const SessionPlan plan = SessionPlan::FromSeed(settings.ReplaySeed, clips.size());
            std::printf("replaying %s\n", plan.Describe(clips[plan.Clip].Name).c_str());
            RunOne(plan, clips, watchdog, settings.TimeoutMs, figures);
            std::printf("%llu calls, %llu samples checked\n", (unsigned long long)figures.Calls.load(),
                        (unsigned long long)figures.Samples.load());
            Failures += figures.Failed.load();
        } else {
            std::printf("seed 0x%x, %.0f s over %zu levels\n", settings.Seed, settings.Seconds, settings.Sources.size());
            std::fflush(stdout);
            // The levels run one after another and share the time equally: 20 s over the three
            // default levels gives each about 6.7 s.
            for (uint32_t sources : settings.Sources)
                RunLevel(sources, settings.Seconds / (double)settings.Sources.size(), settings.Seed, clips, watchdog,
                         settings.TimeoutMs);
        }
    }
    // The work queue's last items may still be letting go of what they held.
    if (!flvtest::Eventually([&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() == liveBefore; },
                             settings.TimeoutMs)) {
        std::fprintf(stderr, "FAILED: %ld objects of the module are still alive at the end\n",
                     (long)(MediaFoundationSamples::BaseObject::LiveObjectCount() - liveBefore));
        ++Failures;
    }
    // The count has to come back to exactly the number from before; it is polled until the
    // timeout, as threads and work items may close their handles late.
    if (!flvtest::Eventually([&] { return HandleCount() == handlesBefore; }, settings.TimeoutMs)) {
        std::fprintf(stderr, "FAILED: %lu handles open at the end, %lu before\n", (unsigned long)HandleCount(),
                     (unsigned long)handlesBefore);
        ++Failures;
    }
    MFShutdown();
    // Exit codes: 0 when no session failed and nothing leaked, 1 for failures, 2 when the run
    // could not begin.
    if (Failures.load()) {
        std::fprintf(stderr, "%llu failures; seed 0x%x\n", (unsigned long long)Failures.load(), settings.Seed);
        return 1;
    }
    std::printf("all sessions kept every promise\n");
    return 0;
}
