/*
 * Pins the process's present threads to one processor and undoes it on destruction. If no allowed
 * processor is found, Chosen stays -1 and no thread is touched.
 */
#include "OneProcessor.h"

#include <dirent.h>

#include <cstdlib>

namespace qmxbench {

namespace {

std::vector<pid_t> ThreadsOfProcess()
{
    std::vector<pid_t> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        // The entries "." and ".." convert to 0 and are dropped by the test below.
        const pid_t tid = (pid_t)std::atoi(entry->d_name);
        if (tid > 0)
            threads.push_back(tid);
    }
    closedir(tasks);
    return threads;
}

} // namespace

OneProcessor::OneProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE && Chosen < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            Chosen = cpu;
    if (Chosen < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(Chosen, &one);
    for (pid_t tid : ThreadsOfProcess()) {
        cpu_set_t own;
        CPU_ZERO(&own);
        if (sched_getaffinity(tid, sizeof own, &own) != 0)
            continue;
        // A thread's old set is saved only once its pin took hold, so the destructor restores just
        // what was changed.
        if (sched_setaffinity(tid, sizeof one, &one) == 0)
            Saved.emplace_back(tid, own);
    }
}

OneProcessor::~OneProcessor()
{
    // Threads that have ended make the call fail, which is ignored.
    for (const auto& [tid, own] : Saved)
        (void)sched_setaffinity(tid, sizeof own, &own);
}

} // namespace qmxbench
