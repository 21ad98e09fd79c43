// Every thread of the process on one processor for a while: the playback runs of both sides
// then run at that processor's speed, which on a shared or virtual machine differs between
// processors and moves over time.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace qmxbench {

class OneProcessor {
public:
    // The lowest processor the process may run on; the threads keep their own sets otherwise.
    OneProcessor();
    // Each thread gets back the set it had (threads made meanwhile keep the one processor).
    ~OneProcessor();
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

    int Processor() const { return Chosen; }

private:
    int Chosen = -1;
    std::vector<std::pair<pid_t, cpu_set_t>> Saved;
};

} // namespace qmxbench
