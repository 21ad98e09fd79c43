// Watches every call that a stress thread makes: a call that has not returned after the limit
// is a hang, and the watchdog prints what the thread's session was doing, with the seed to
// replay it, and ends the process, since a hung call cannot be taken back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flvstress {

class Watchdog {
public:
    explicit Watchdog(uint32_t limitMs);
    ~Watchdog();

    // One thread's calls, one at a time; report describes the session for the failure message.
    class Slot {
    public:
        void Enter(const char* call);
        void Leave();

    private:
        friend class Watchdog;
        std::atomic<int64_t> Since{0}; // steady milliseconds + 1 when in a call; 0 when not
        std::atomic<const char*> Call{nullptr};
        std::function<std::string()> Report;
    };

    std::shared_ptr<Slot> Watch(std::function<std::string()> report);
    void Unwatch(const std::shared_ptr<Slot>& slot);

    // Scoped: a call under the watch.
    class Call {
    public:
        Call(Slot& slot, const char* name) : Watched(slot) { Watched.Enter(name); }
        ~Call() { Watched.Leave(); }

    private:
        Slot& Watched;
    };

    const uint32_t LimitMs;

private:
    void Run();

    std::mutex Lock;
    std::condition_variable Stopping;
    bool Stop = false;
    std::vector<std::shared_ptr<Slot>> Slots;
    std::thread Thread;
};

int64_t SteadyMs();

} // namespace flvstress
