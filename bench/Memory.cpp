/*
 * Measures the peak memory of one side by playing the file in a separate process. MeasureInChild
 * forks and executes this same program again, RunChildPlay plays there and prints one line, and
 * the parent reads that line through a pipe and converts it to MiB. Both functions depend on the
 * line's order of baseline, peak and sample count, so they have to change together.
 */
#include "Memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qmxbench {

namespace {

// A "Vm...:  1234 kB" line of /proc/self/status, in kibibytes.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(field);
    // The colon test keeps a name from matching a longer field that begins the same way; stol
    // skips the blanks and stops before the unit.
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    // Also the result when the file could not be opened.
    return -1;
}

} // namespace

int RunChildPlay(Side& side, const std::string& path)
{
    long baseline = StatusKiB("VmRSS");
    // Writing 5 resets the peak to the current resident size (Linux 4.0 and later).
    {
        // The block closes the stream, so the 5 reaches the kernel before playback starts.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    PlayFigures played = side.Play(path);
    long peak = StatusKiB("VmHWM");
    std::printf("%ld %ld %llu\n", baseline, peak, (unsigned long long)played.Samples);
    return 0;
}

MemoryFigures MeasureInChild(const std::string& side, const std::string& path)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // After the closes, standard output is the child's one write end, so the pipe ends when
        // the child does.
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl("/proc/self/exe", "qmx_bench", "--child-play", side.c_str(), path.c_str(), (char*)nullptr);
        // Reached when execl fails; the nonzero status makes the parent throw.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of the pipe.
    close(pipeEnds[1]);
    std::string output;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, (size_t)got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long baseline = 0, peak = 0;
    unsigned long long samples = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%ld %ld %llu", &baseline, &peak, &samples) != 3)
        throw std::runtime_error("the memory run of " + side + " on " + path + " failed");
    MemoryFigures figures;
    figures.BaselineMiB = baseline / 1024.0;
    figures.PeakMiB = peak / 1024.0;
    figures.Samples = samples;
    return figures;
}

} // namespace qmxbench
