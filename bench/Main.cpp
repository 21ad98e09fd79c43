// Benchmark of our FLV source against libavformat's FLV demuxer: open, playback, seek,
// bytes and calls, peak memory, and how each grows from 10 minutes to 3 hours.
// Prints Markdown: one table per file, then the growth lines.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Figures.h"
#include "Floor.h"
#include "LavfSide.h"
#include "Memory.h"
#include "OurSide.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qmxbench {
namespace {

struct InputFile {
    const char* Name;  // file name in the inputs folder, without ".flv"
    const char* Label; // how the tables call it
    // Puts the file into one of two growth groups; PrintGrowth compares only files with the same
    // value.
    bool Metadata;
    bool InGrowth = true; // one of the lengths that the growth lines compare
    // The file whose duration libavformat reads for this one (which has none it can find).
    const char* DurationFrom = nullptr;
    // The file this one is copies of, joined tag after tag, and how many: the seeks aim along
    // the whole joined timeline.
    const char* JoinedFrom = nullptr;
    // Read only together with JoinedFrom: it multiplies one copy's duration into the length of the
    // whole timeline.
    int Copies = 1;
};

// The order matters: PrintGrowth takes the first and the last file of a group as its shortest and
// longest, so lengths must rise within each group. Entries that stop after Metadata take part in
// the growth lines.
const InputFile Inputs[] = {
    {"10min", "10 minutes, with onMetaData", true}, {"1h", "1 hour, with onMetaData", true},
    {"3h", "3 hours, with onMetaData", true},      {"10min-nometa", "10 minutes, no script tag", false},
    {"1h-nometa", "1 hour, no script tag", false}, {"3h-nometa", "3 hours, no script tag", false},
    {"3h-nometa-cut", "3 hours, no script tag, cut inside its last tag", false, false, "3h-nometa"},
    {"3h-bigtail", "3 hours, with onMetaData, a last tag of 300 KB", true, false},
    {"3h-bigtail-zeros", "3 hours, with onMetaData, a last tag of 300 KB, then 1 GB of zeros", true, false},
    {"3h-joined", "3 hours joined to a copy of itself (the times start again at 3 h)", true, false, nullptr, "3h", 2},
    {"1h-index", "1 hour, with onMetaData and ffmpeg's keyframe index", true, false},
};

// The step of 7 in SeekTargets must have no common factor with this, or some slices would be
// visited twice and others not at all. The table labels and the printed text spell out 20 as well.
constexpr int SeekCount = 20;

// Filled in stages by RunOpen, RunPlayback and RunSeekAndMemory. Ran stays false for a side that
// was not asked for, and the printing functions then show a dash or leave the side out.
struct SideRun {
    bool Ran = false;
    double OpenMs = 0;
    ReadCounts OpenCounts;
    PlayFigures Play; // Seconds is the median of the runs
    std::vector<double> PlayRates; // samples per second of each playback run, in the order run
    ReadCounts PlayCounts;
    std::vector<double> SeekMs; // per target, median of the runs, in target order
    std::vector<ReadCounts> SeekCounts;
    std::vector<SeekFigures> Landings; // of the counted run
    MemoryFigures Memory;
};

struct FileRun {
    // Points into the static Inputs table, so it stays valid when the run is moved into the list
    // of runs.
    const InputFile* Input = nullptr;
    std::string Path;
    uint64_t Size = 0;
    double Duration = 0;
    double FloorMs = 0;
    // A joined file: each copy's duration (libavformat's of the file copied) and bytes.
    double PartSeconds = 0;
    uint64_t PartBytes = 0;
    SideRun Sides[2]; // ours, libavformat
};

struct Options {
    std::string InputDir = "build/bench-inputs";
    int Repeat = 3;
    // Names as in Inputs; an empty list runs them all.
    std::vector<std::string> Only;
    bool Ours = true, Lavf = true;
    std::string KeyFrames; // the input of the walks by key frames; empty: the full benchmark
};

// The targets, the same for both sides: the middles of 20 equal slices of the presentation,
// visited in a fixed order that jumps back and forth (7 is prime to 20).
std::vector<double> SeekTargets(double duration)
{
    std::vector<double> targets;
    for (int i = 0; i < SeekCount; ++i) {
        int slice = (i * 7) % SeekCount;
        // The middle of the slice. For 600 s the first target is 600 * 1 / 40 = 15 s, the second,
        // slice 7, is 600 * 15 / 40 = 225 s, and the fourth wraps round to slice 1 at 45 s.
        targets.push_back(duration * (2 * slice + 1) / (2.0 * SeekCount));
    }
    return targets;
}

// A joined file's targets lie along our continuous timeline, the copies one after the other;
// libavformat's times start again in each copy, so its target is the same media time on its
// own clock: the target less the copies before it.
std::vector<double> SideTargets(const FileRun& file, bool lavf)
{
    // PartSeconds is 0 unless the input has a JoinedFrom, so plain files get the same targets on
    // both sides.
    if (file.PartSeconds <= 0)
        return SeekTargets(file.Duration);
    std::vector<double> targets = SeekTargets(file.PartSeconds * file.Input->Copies);
    // With two copies of 10800 s the timeline is 21600 s long. Slice 14 aims at 21600 * 29 / 40 =
    // 15660 s, which for libavformat becomes 4860 s.
    if (lavf) {
        for (double& target : targets)
            target = std::fmod(target, file.PartSeconds);
    }
    return targets;
}

// Goes to stderr because stdout carries the Markdown. The format may hold one %s at most; callers
// without one pass an empty text.
void Progress(const char* format, const std::string& text)
{
    std::fprintf(stderr, format, text.c_str());
    std::fflush(stderr);
}

// The cap and the one-second limit shared by Repeat and RunPlayback.
constexpr int MaxRuns = 25;
constexpr double QuickMs = 1000;

// Runs `run` (which gives its time in ms) at least `repeat` times, and more, up to MaxRuns, while
// all runs together took less than a second, so that quick figures rest on enough runs.
template <class Run>
void Repeat(int repeat, Run run)
{
    // With a repeat of 3, runs of 400 ms stop after three, runs of 300 ms take a fourth because
    // 900 ms is still below the limit, and runs of 5 ms go on to the cap of 25.
    double total = 0;
    for (int i = 0; i < MaxRuns && (i < repeat || total < QuickMs); ++i)
        total += run();
}

void RunOpen(Side& side, SideRun& run, const std::string& path, const Options& options)
{
    Progress("  %s: open\n", side.Name());
    std::vector<double> times;
    Repeat(options.Repeat, [&] {
        times.push_back(side.TimeOpen(path));
        return times.back();
    });
    run.OpenMs = Median(times);
    // The counts come from a separate opening after the timed ones, so that counting does not
    // enter the times.
    run.OpenCounts = side.CountOpen(path);
}

// Both sides' playback, run by run in turn (ours, libavformat; then libavformat, ours; ...), so
// that the machine's drift (its clock, its caches, other load) falls on both alike. Both make the
// same number of runs: at least `repeat`, more (up to MaxRuns) while either side's runs together
// took less than a second.
void RunPlayback(Side* sides[2], SideRun runs[2], const std::string& path, const Options& options)
{
    Progress("  playback, the sides in turn\n", "");
    std::vector<double> times[2], cpu[2], switches[2];
    double total[2] = {0, 0};
    // Plays once for side s and files the figures under that side. The time goes into the total
    // that `quick` looks at, in milliseconds.
    auto playOne = [&](int s) {
        PlayFigures play = sides[s]->Play(path);
        // Each run replaces the last, so the sample and payload counts are those of the final run;
        // the times are replaced by medians further down.
        runs[s].Play = play;
        // A run that took no measurable time gives a rate of 0, which PrintRoundRatios leaves out
        // on libavformat's side.
        runs[s].PlayRates.push_back(play.Seconds > 0 ? play.Samples / play.Seconds : 0);
        times[s].push_back(play.Seconds);
        cpu[s].push_back(play.CpuSeconds);
        switches[s].push_back((double)play.ContextSwitches);
        total[s] += play.Seconds * 1000;
        std::fprintf(stderr, "    %s %.0f samples/s\n", sides[s]->Name(), runs[s].PlayRates.back());
    };
    // A side that is not being run is null and does not ask for more rounds. One slow and one
    // quick side both go on until the quick one has filled its second, which keeps the number of
    // runs equal.
    auto quick = [&] { return (sides[0] && total[0] < QuickMs) || (sides[1] && total[1] < QuickMs); };
    for (int i = 0; i < MaxRuns && (i < options.Repeat || quick()); ++i) {
        for (int k = 0; k < 2; ++k) {
            // Even rounds go 0, 1 and odd rounds 1, 0, so neither side always runs first.
            const int s = (i % 2 == 0) ? k : 1 - k;
            if (sides[s])
                playOne(s);
        }
    }
    for (int s = 0; s < 2; ++s) {
        if (!sides[s])
            continue;
        // Each median is taken by itself, so the time, the CPU time and the switches may come from
        // different runs.
        runs[s].Play.Seconds = Median(times[s]);
        runs[s].Play.CpuSeconds = Median(cpu[s]);
        runs[s].Play.ContextSwitches = (uint64_t)Median(switches[s]);
        runs[s].PlayCounts = sides[s]->CountPlay(path);
    }
}

void RunSeekAndMemory(Side& side, const char* sideName, SideRun& run, const FileRun& file, const Options& options)
{
    const std::string& path = file.Path;
    Progress("  %s: seek", side.Name());
    // Only libavformat's targets are folded back into a single copy. The same name is handed to
    // MeasureInChild below.
    std::vector<double> targets = SideTargets(file, std::string(sideName) == "libavformat");
    // One list of times per target, one entry per pass. This relies on Seek giving its figures in
    // the order of the targets.
    std::vector<std::vector<double>> perTarget(targets.size());
    Repeat(options.Repeat, [&] {
        std::vector<SeekFigures> seeks = side.Seek(path, targets, false);
        // The pass's time is the sum of its seeks, without the opening of the source, and it is
        // this sum that tells Repeat whether the passes were quick.
        double total = 0;
        for (size_t t = 0; t < seeks.size(); ++t) {
            perTarget[t].push_back(seeks[t].Milliseconds);
            total += seeks[t].Milliseconds;
        }
        return total;
    });
    for (auto& values : perTarget)
        run.SeekMs.push_back(Median(values));
    // One further pass with counting on supplies the landings and the read counts; its times are
    // not used.
    run.Landings = side.Seek(path, targets, true);
    for (const SeekFigures& seek : run.Landings)
        run.SeekCounts.push_back(seek.Counts);

    Progress(", memory\n", "");
    run.Memory = MeasureInChild(sideName, path);
    // Set last, once all the figures of this side are in.
    run.Ran = true;
}

// Numbers in a width that keeps three or four significant digits.
std::string Number(double value)
{
    char text[64];
    // The size is judged without its sign, so a negative difference is formatted like a positive
    // one. 1234.6 gives 1235, 123.42 gives 123.4, 12.34 stays 12.34 and 0.0123 gives 0.012.
    double magnitude = std::fabs(value);
    if (magnitude >= 1000)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (magnitude >= 100)
        std::snprintf(text, sizeof text, "%.1f", value);
    else if (magnitude >= 1)
        std::snprintf(text, sizeof text, "%.2f", value);
    else
        std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// For whole counts, which the table rows carry as doubles; no decimals are printed.
std::string Count(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string Ratio(double ours, double theirs)
{
    // Avoids dividing by zero: two zeros count as equal, and anything against zero has no ratio.
    if (theirs == 0)
        return ours == 0 ? "1" : "—";
    char text[64];
    // 150.4 prints as 150, 12.34 as 12.3, 0.5 as 0.50 and 0.0123 as 0.012.
    double ratio = ours / theirs;
    // Small ratios keep two significant digits rather than rounding to 0.00.
    std::snprintf(text, sizeof text, ratio >= 100 ? "%.0f" : ratio >= 10 ? "%.1f" : ratio >= 0.1 ? "%.2f" : "%.2g",
                  ratio);
    return text;
}

// The member pointer picks which counter to use, so one function serves bytes, reads and jumps. An
// empty list gives 0 through Median.
double MedianOf(const std::vector<ReadCounts>& counts, uint64_t ReadCounts::*field)
{
    std::vector<double> values;
    for (const ReadCounts& c : counts)
        values.push_back((double)(c.*field));
    return Median(values);
}

double TotalOf(const std::vector<ReadCounts>& counts, uint64_t ReadCounts::*field)
{
    double total = 0;
    for (const ReadCounts& c : counts)
        total += (double)(c.*field);
    return total;
}

double MaxOf(const std::vector<double>& values)
{
    // Starting from 0 suits the times passed here, which are not negative, and makes an empty list
    // give 0.
    double most = 0;
    for (double v : values)
        most = std::max(most, v);
    return most;
}

double TotalOf(const std::vector<double>& values)
{
    double total = 0;
    for (double v : values)
        total += v;
    return total;
}

// The figures of the table, each as a function of one side's run.
struct Row {
    const char* Label;
    // A plain function pointer, so the lambdas in Rows must not capture anything. The file is
    // passed along for rows that relate a figure to its size.
    double (*Value)(const SideRun&, const FileRun&);
    // Chooses the format in PrintTable: whole numbers through Count, others through Number.
    bool Integer;
};

// Printed in this order. Rows that divide by the samples, the playback time or the file size test
// the divisor first and give 0 instead. The label of the median and of the total over the seeks
// names 20, the value of SeekCount.
const Row Rows[] = {
    {"open, ms", [](const SideRun& r, const FileRun&) { return r.OpenMs; }, false},
    {"open, bytes read", [](const SideRun& r, const FileRun&) { return (double)r.OpenCounts.Bytes; }, true},
    {"open, read calls", [](const SideRun& r, const FileRun&) { return (double)r.OpenCounts.Reads; }, true},
    {"open, non-sequential reads", [](const SideRun& r, const FileRun&) { return (double)r.OpenCounts.Jumps; }, true},
    {"playback, s", [](const SideRun& r, const FileRun&) { return r.Play.Seconds; }, false},
    {"playback, samples", [](const SideRun& r, const FileRun&) { return (double)r.Play.Samples; }, true},
    {"playback, samples/s",
     [](const SideRun& r, const FileRun&) { return r.Play.Seconds > 0 ? r.Play.Samples / r.Play.Seconds : 0; },
     true},
    {"playback, MB/s of file",
     [](const SideRun& r, const FileRun& f) { return r.Play.Seconds > 0 ? f.Size / 1e6 / r.Play.Seconds : 0; },
     false},
    {"playback, bytes read", [](const SideRun& r, const FileRun&) { return (double)r.PlayCounts.Bytes; }, true},
    {"playback, read calls", [](const SideRun& r, const FileRun&) { return (double)r.PlayCounts.Reads; }, true},
    {"playback, read calls per sample",
     [](const SideRun& r, const FileRun&) { return r.Play.Samples ? (double)r.PlayCounts.Reads / r.Play.Samples : 0; },
     false},
    {"playback, bytes read per byte of file",
     [](const SideRun& r, const FileRun& f) { return f.Size ? (double)r.PlayCounts.Bytes / f.Size : 0; }, false},
    {"playback, CPU µs per sample (user + system)",
     [](const SideRun& r, const FileRun&) { return r.Play.Samples ? r.Play.CpuSeconds * 1e6 / r.Play.Samples : 0; },
     false},
    {"playback, context switches", [](const SideRun& r, const FileRun&) { return (double)r.Play.ContextSwitches; },
     true},
    {"playback, context switches per sample",
     [](const SideRun& r, const FileRun&) {
         // For example, 500 switches over 1000 samples give 0.5.
         return r.Play.Samples ? (double)r.Play.ContextSwitches / r.Play.Samples : 0;
     },
     false},
    {"playback, non-sequential reads", [](const SideRun& r, const FileRun&) { return (double)r.PlayCounts.Jumps; },
     true},
    {"seek, ms, median of 20", [](const SideRun& r, const FileRun&) { return Median(r.SeekMs); }, false},
    {"seek, ms, slowest", [](const SideRun& r, const FileRun&) { return MaxOf(r.SeekMs); }, false},
    {"seek, ms, all 20", [](const SideRun& r, const FileRun&) { return TotalOf(r.SeekMs); }, false},
    {"seek, bytes read, median",
     [](const SideRun& r, const FileRun&) { return MedianOf(r.SeekCounts, &ReadCounts::Bytes); }, true},
    {"seek, bytes read, all 20",
     [](const SideRun& r, const FileRun&) { return TotalOf(r.SeekCounts, &ReadCounts::Bytes); }, true},
    {"seek, read calls, median",
     [](const SideRun& r, const FileRun&) { return MedianOf(r.SeekCounts, &ReadCounts::Reads); }, true},
    {"seek, read calls, all 20",
     [](const SideRun& r, const FileRun&) { return TotalOf(r.SeekCounts, &ReadCounts::Reads); }, true},
    {"seek, non-sequential reads, all 20",
     [](const SideRun& r, const FileRun&) { return TotalOf(r.SeekCounts, &ReadCounts::Jumps); }, true},
    {"peak resident while playing, MiB", [](const SideRun& r, const FileRun&) { return r.Memory.PeakMiB; }, false},
    {"  of which before opening, MiB", [](const SideRun& r, const FileRun&) { return r.Memory.BaselineMiB; },
     false},
    {"  growth while playing, MiB",
     [](const SideRun& r, const FileRun&) { return r.Memory.PeakMiB - r.Memory.BaselineMiB; }, false},
};

// The playback runs of the two sides went in turn: each round's ratio, so that the spread shows.
void PrintRoundRatios(const SideRun& ours, const SideRun& lavf)
{
    if (!ours.Ran || !lavf.Ran)
        return;
    std::vector<double> ratios;
    // Entry i of both lists comes from the same round, because RunPlayback adds one rate per side
    // each time round. Pairing them cancels much of a drift that covers the whole round.
    for (size_t i = 0; i < ours.PlayRates.size() && i < lavf.PlayRates.size(); ++i)
        if (lavf.PlayRates[i] > 0)
            ratios.push_back(ours.PlayRates[i] / lavf.PlayRates[i]);
    // The smallest and largest elements are dereferenced below, which needs at least one ratio.
    if (ratios.empty())
        return;
    std::printf("Playback, samples/s ours/libavformat of each of the %zu rounds (the sides in turn): median %s, "
                "from %s to %s.\n\n",
                ratios.size(), Number(Median(ratios)).c_str(),
                Number(*std::min_element(ratios.begin(), ratios.end())).c_str(),
                Number(*std::max_element(ratios.begin(), ratios.end())).c_str());
}

void PrintTable(const FileRun& file, const Options& options)
{
    std::printf("### %s.flv: %s\n\n", file.Input->Name, file.Input->Label);
    // Bytes / 1000 / milliseconds is MB/s: 500000000 bytes in 250 ms give 500000 / 250 = 2000.
    std::printf("%.1f MB, %.1f s by libavformat's duration; floor (whole file, %zu KiB reads): %s ms, %s MB/s\n\n",
                file.Size / 1e6, file.Duration, FloorReadSize / 1024, Number(file.FloorMs).c_str(),
                Number(file.Size / 1e3 / file.FloorMs).c_str());
    std::printf("| figure | ours | libavformat | ours/libavformat |\n|---|---:|---:|---:|\n");
    const SideRun& ours = file.Sides[0];
    const SideRun& lavf = file.Sides[1];
    for (const Row& row : Rows) {
        // A side that did not run gets a placeholder 0, which `show` and the last column hide
        // behind a dash.
        double a = ours.Ran ? row.Value(ours, file) : 0;
        double b = lavf.Ran ? row.Value(lavf, file) : 0;
        auto show = [&](bool ran, double v) { return !ran ? std::string("—") : row.Integer ? Count(v) : Number(v); };
        std::printf("| %s | %s | %s | %s |\n", row.Label, show(ours.Ran, a).c_str(), show(lavf.Ran, b).c_str(),
                    ours.Ran && lavf.Ran ? Ratio(a, b).c_str() : "—");
    }
    std::printf("\n");
    PrintRoundRatios(ours, lavf);
}

// Where each seek of a joined file landed, on the continuous timeline: libavformat's landing is
// put into the copy its byte position lies in.
void PrintLandings(const FileRun& file)
{
    const SideRun& ours = file.Sides[0];
    const SideRun& lavf = file.Sides[1];
    // Needs a joined file and both sides, since each line of the table sets their landings next to
    // each other.
    if (file.PartSeconds <= 0 || !ours.Ran || !lavf.Ran)
        return;
    std::printf("Seeks of %s.flv, in the order made: the target on our continuous timeline (the copies one "
                "after the other), libavformat's target on its own clock (which starts again in each copy), "
                "and the video's landing of each side, libavformat's moved into the copy its byte position "
                "lies in (each copy %.1f s, %llu bytes).\n\n",
                file.Input->Name, file.PartSeconds, (unsigned long long)file.PartBytes);
    std::printf("| target, s | ours: landed, s | ours, ms | libavformat: target, s | landed, s (its clock) | "
                "landed, s (continuous) | libavformat, ms |\n|---:|---:|---:|---:|---:|---:|---:|\n");
    int oursIn = 0, lavfIn = 0;
    // The targets on the continuous timeline, against which both sides are judged; libavformat's
    // own target is taken from its figures.
    const std::vector<double> targets = SideTargets(file, false);
    for (size_t i = 0; i < targets.size() && i < ours.Landings.size() && i < lavf.Landings.size(); ++i) {
        const SeekFigures& a = ours.Landings[i];
        const SeekFigures& b = lavf.Landings[i];
        // Whole copies before the landing: with 100 MB per copy, a position of 130 MB gives 1, so
        // one copy's duration is added to the landing time. An unknown position is -1 and is
        // treated as lying in the first copy.
        const double copies = b.LandedPosition >= 0 ? std::floor((double)b.LandedPosition / file.PartBytes) : 0;
        const double lavfContinuous = b.LandedSeconds + copies * file.PartSeconds;
        // A landing within a group of pictures (2 s here) before the target is where a seek belongs.
        oursIn += a.LandedSeconds <= targets[i] + 0.05 && a.LandedSeconds > targets[i] - 10;
        // The comparison adds 1 or 0. For a target of 540 s, landings at 538 s and 540.04 s count,
        // while one at 530 s does not, because the lower bound is exclusive.
        lavfIn += lavfContinuous <= targets[i] + 0.05 && lavfContinuous > targets[i] - 10;
        std::printf("| %.1f | %.3f | %s | %.1f | %.3f | %.3f | %s |\n", targets[i], a.LandedSeconds,
                    Number(ours.SeekMs[i]).c_str(), b.TargetSeconds, b.LandedSeconds, lavfContinuous,
                    Number(lavf.SeekMs[i]).c_str());
    }
    std::printf("\nLanded within 10 s before the target: ours %d of %zu, libavformat %d of %zu.\n\n", oursIn,
                targets.size(), lavfIn, targets.size());
}

// How a side's figures grow from the shortest to the longest file of one kind.
void PrintGrowth(const std::vector<FileRun>& runs, bool metadata, int side, const char* sideLabel)
{
    // The runs arrive in the order of Inputs, so the first match and the last match are the two
    // ends; files between them do not influence the line.
    const FileRun* first = nullptr;
    const FileRun* last = nullptr;
    for (const FileRun& run : runs) {
        if (run.Input->Metadata != metadata || !run.Input->InGrowth || !run.Sides[side].Ran)
            continue;
        if (!first)
            first = &run;
        last = &run;
    }
    // Growth needs two different files. With one match both pointers are the same, and with none
    // both are null.
    if (!first || first == last)
        return;
    const SideRun& a = first->Sides[side];
    const SideRun& b = last->Sides[side];
    // From 2 to 36 gives ×18.00. A start of 0 cannot be divided by, so it prints "from 0" when the
    // end is above 0 and ×1 otherwise.
    auto growth = [](double from, double to) {
        return from > 0 ? "×" + Number(to / from) : std::string(to > 0 ? "from 0" : "×1");
    };
    std::printf("- %s, %s, %s → %s (duration ×%s): open %s, open bytes %s, playback time %s, samples/s %s, "
                "seek median %s, seek bytes median %s, seek calls median %s, peak resident %s, "
                "resident growth while playing %s\n",
                sideLabel, metadata ? "with onMetaData" : "no script tag", first->Input->Name, last->Input->Name,
                Number(last->Duration / first->Duration).c_str(), growth(a.OpenMs, b.OpenMs).c_str(),
                growth((double)a.OpenCounts.Bytes, (double)b.OpenCounts.Bytes).c_str(),
                growth(a.Play.Seconds, b.Play.Seconds).c_str(),
                growth(a.Play.Samples / a.Play.Seconds, b.Play.Samples / b.Play.Seconds).c_str(),
                growth(Median(a.SeekMs), Median(b.SeekMs)).c_str(),
                growth(MedianOf(a.SeekCounts, &ReadCounts::Bytes), MedianOf(b.SeekCounts, &ReadCounts::Bytes)).c_str(),
                growth(MedianOf(a.SeekCounts, &ReadCounts::Reads), MedianOf(b.SeekCounts, &ReadCounts::Reads)).c_str(),
                growth(a.Memory.PeakMiB, b.Memory.PeakMiB).c_str(),
                growth(a.Memory.PeakMiB - a.Memory.BaselineMiB, b.Memory.PeakMiB - b.Memory.BaselineMiB).c_str());
}

void Usage()
{
    // The input names are written out here by hand and not taken from Inputs, so a new input has
    // to be added in both places.
    std::fprintf(stderr,
                 "usage: qmx_bench [--inputs DIR] [--repeat N] [--only NAME[,NAME...]] [--side ours|libavformat]\n"
                 "       qmx_bench --key-frames NAME [--inputs DIR] [--repeat N]\n"
                 "Inputs are made by bench/make-inputs; NAME is one of 10min 1h 3h 10min-nometa 1h-nometa 3h-nometa 3h-nometa-cut 3h-bigtail 3h-bigtail-zeros 3h-joined 1h-index.\n"
                 "--key-frames: only the walks by video key frames (trick play) on that input, both sides.\n");
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are dropped: "1h,,3h," gives 1h and 3h. The last part has no comma, so the end
    // of the text stands in for one, and the step past it ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

// libavformat goes back one seek per key frame; a sample of them gives its rate.
constexpr uint64_t LavfReverseKeyFrames = 500;

// Forward thinned through the whole file, and backward from its end to its start, on both sides;
// each figure the median of the runs.
int RunKeyFrameWalks(Side& ours, Side& lavf, const Options& options)
{
    const std::string path = options.InputDir + "/" + options.KeyFrames + ".flv";
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "%s is missing: run bench/make-inputs first\n", path.c_str());
        return 1;
    }
    // The backward walks start from this time on both sides.
    const double duration = LavfSide::Duration(path);
    std::printf("### Walks by key frames: %s.flv\n\n", options.KeyFrames.c_str());
    std::printf("Ours at the fastest thinned rate of the direction (as GetFastestRate gives it), through the "
                "pipeline stand-in, reading through a counting byte stream. libavformat forward: every packet "
                "read, the video key frames counted; backward: one seek (AVSEEK_FLAG_BACKWARD) to just before "
                "the last key frame found and the packets up to the next video key frame, for %llu key frames "
                "from the end. Median of %d runs.\n\n",
                (unsigned long long)LavfReverseKeyFrames, options.Repeat);
    std::printf("| walk | side | key frames | seconds | key frames per second | read calls per key frame | "
                "bytes per key frame | ratio of key frames per second (ours / libavformat) |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (bool reverse : {false, true}) {
        KeyFrameWalkFigures figures[2];
        Side* sides[2] = {&ours, &lavf};
        for (int side = 0; side < 2; ++side) {
            std::vector<double> times;
            for (int run = 0; run < options.Repeat; ++run) {
                // Each run overwrites the figures, so the key frames and counts are those of the
                // last run, while the seconds become the median. Our side has no limit;
                // libavformat gets one, which its forward walk ignores.
                figures[side] = sides[side]->WalkKeyFrames(path, reverse, reverse ? duration : 0,
                                                           side == 0 ? UINT64_MAX : LavfReverseKeyFrames);
                times.push_back(figures[side].Seconds);
            }
            figures[side].Seconds = Median(times);
        }
        // The sides may cover different numbers of key frames, so they are compared by rate: 500
        // in 2 s is 250 per second.
        const double rate[2] = {figures[0].KeyFrames / figures[0].Seconds, figures[1].KeyFrames / figures[1].Seconds};
        for (int side = 0; side < 2; ++side) {
            const KeyFrameWalkFigures& f = figures[side];
            // The read and byte columns are divided by the key frames found, or show 0 when there
            // were none. The ratio stands only in our line.
            std::printf("| %s | %s | %llu | %.3f | %.0f | %.2f | %.0f | %s |\n", reverse ? "backward" : "forward",
                        sides[side]->Name(), (unsigned long long)f.KeyFrames, f.Seconds, rate[side],
                        f.KeyFrames ? (double)f.Counts.Reads / f.KeyFrames : 0.0,
                        f.KeyFrames ? (double)f.Counts.Bytes / f.KeyFrames : 0.0,
                        side == 0 ? Ratio(rate[0], rate[1]).c_str() : "");
        }
    }
    std::printf("\n");
    return 0;
}

std::unique_ptr<Side> MakeSide(const std::string& name, const Options& options)
{
    // These names are the same ones that --side and --child-play take and that Run passes to
    // RunSeekAndMemory, so they have to change together.
    if (name == "libavformat")
        return std::make_unique<LavfSide>();
    if (name == "ours")
        return MakeOurSide();
    throw std::runtime_error("no side called " + name);
}

int Run(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves `i` onto it, so the loop does not read the value as an
        // option. It throws when nothing follows.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--child-play") {
            // The two values are read in separate statements because their order matters: the side
            // first, then the path. The child then plays that one file and returns without
            // printing any of the tables.
            std::string side = value();
            std::string path = value();
            return RunChildPlay(*MakeSide(side, options), path);
        } else if (arg == "--inputs") {
            options.InputDir = value();
        } else if (arg == "--repeat") {
            // A repeat of 0 or less becomes 1, so a median has at least one value. Text that is
            // not a number makes stoi throw, and main reports it.
            options.Repeat = std::max(1, std::stoi(value()));
        } else if (arg == "--key-frames") {
            options.KeyFrames = value();
        } else if (arg == "--only") {
            options.Only = Split(value());
        } else if (arg == "--side") {
            std::string side = value();
            options.Ours = side == "ours";
            options.Lavf = side == "libavformat";
        } else {
            Usage();
            // Status 2 marks a wrong command line; a missing input or an exception ends with 1.
            return 2;
        }
    }

    // Made once and used for each file in turn. A null pointer stands for a side that was not
    // asked for, and the steps below skip it.
    std::unique_ptr<Side> ours = options.Ours ? MakeSide("ours", options) : nullptr;
    std::unique_ptr<Side> lavf = options.Lavf ? MakeSide("libavformat", options) : nullptr;

    if (!options.KeyFrames.empty())
        return RunKeyFrameWalks(*ours, *lavf, options);

    std::printf("## Figures\n\nlibavformat %s. Every time is the median of %d runs, or of more (up to %d) where "
                "they take less than a second together; the playback runs of the two sides alternate (ours, "
                "libavformat, then libavformat, ours, ...), the same number of each, so that the machine's drift "
                "falls on both alike; the page cache holds the file (the floor is read first). "
                "Open and playback times run from the file name to a source with its presentation descriptor "
                "(playback: to the end of the presentation). Seek targets: the middles of 20 equal slices of "
                "the duration, visited in the order 0, 7, 14, 1, 8, …, all on one opened source; a seek's time "
                "runs from the request to the first sample of every stream; a seek's time per target is the "
                "median over the runs. Peak resident memory is measured in a fresh child process that opens "
                "and plays the whole file; before opening, its resident size is that of the program with "
                "both libraries loaded.\n\n",
                av_version_info(), options.Repeat, MaxRuns);
    if (ours && ours->CountNote())
        std::printf("%s\n\n", ours->CountNote());

    std::vector<FileRun> runs;
    for (const InputFile& input : Inputs) {
        if (!options.Only.empty()) {
            bool wanted = false;
            for (const std::string& name : options.Only)
                wanted = wanted || name == input.Name;
            if (!wanted)
                continue;
        }
        FileRun run;
        run.Input = &input;
        run.Path = options.InputDir + "/" + input.Name + ".flv";
        struct stat info;
        if (stat(run.Path.c_str(), &info) != 0) {
            std::fprintf(stderr, "%s is missing: run bench/make-inputs first\n", run.Path.c_str());
            // Ends the whole run, but the tables of earlier files have already been printed and
            // flushed.
            return 1;
        }
        run.Size = (uint64_t)info.st_size;
        Progress("%s\n", run.Path);
        std::vector<double> floors;
        uint64_t bytes = 0;
        // One read more than the repeat count, as the first is thrown away: a repeat of 3 makes
        // four reads and keeps three. The later open and playback runs also find the file in the
        // page cache.
        for (int i = 0; i < options.Repeat + 1; ++i)
            floors.push_back(TimeWholeFileRead(run.Path, &bytes));
        floors.erase(floors.begin()); // the first read fills the page cache
        run.FloorMs = Median(floors);
        // The cut file borrows the duration of the file it was cut from, and its seek targets are
        // derived from that.
        run.Duration = LavfSide::Duration(input.DurationFrom ? options.InputDir + "/" + input.DurationFrom + ".flv"
                                                             : run.Path);
        if (input.JoinedFrom) {
            const std::string copied = options.InputDir + "/" + input.JoinedFrom + ".flv";
            // This overwrites `info`, so the joined file's own size must have been stored before.
            if (stat(copied.c_str(), &info) != 0) {
                std::fprintf(stderr, "%s is missing: run bench/make-inputs first\n", copied.c_str());
                return 1;
            }
            run.PartBytes = (uint64_t)info.st_size;
            // A value above 0 here is what makes SideTargets use the joined timeline and
            // PrintLandings print its table.
            run.PartSeconds = LavfSide::Duration(copied);
        }
        // Index 0 is ours and 1 is libavformat, as in FileRun::Sides, the names below and the
        // columns of the tables.
        Side* sides[2] = {ours.get(), lavf.get()};
        const char* names[2] = {"ours", "libavformat"};
        for (int s = 0; s < 2; ++s)
            if (sides[s])
                RunOpen(*sides[s], run.Sides[s], run.Path, options);
        // Takes both sides at once, unlike the steps around it, because it alternates between them
        // within each round.
        RunPlayback(sides, run.Sides, run.Path, options);
        for (int s = 0; s < 2; ++s)
            if (sides[s])
                RunSeekAndMemory(*sides[s], names[s], run.Sides[s], run, options);
        PrintTable(run, options);
        PrintLandings(run);
        // Makes the finished file's tables visible at once, and keeps them if a later file fails.
        std::fflush(stdout);
        // Kept for the growth lines, which need the figures of all files that ran; `run` is not
        // used again after the move.
        runs.push_back(std::move(run));
    }

    std::printf("## Growth\n\n");
    // Files with and without a script tag are compared separately, and each group gives up to one
    // line per side.
    for (bool metadata : {true, false}) {
        PrintGrowth(runs, metadata, 0, "ours");
        PrintGrowth(runs, metadata, 1, "libavformat");
    }
    std::printf("\n");
    return 0;
}

} // namespace
} // namespace qmxbench

int main(int argc, char** argv)
{
    // Failures in either side or in reading the options arrive here as exceptions and end as one
    // line on stderr with status 1.
    try {
        return qmxbench::Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qmx_bench: %s\n", error.what());
        return 1;
    }
}
