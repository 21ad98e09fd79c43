#include "stress/Watchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace flvstress {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Watchdog::Slot::Enter(const char* call)
{
    Call.store(call);
    Since.store(SteadyMs() + 1);
}

void Watchdog::Slot::Leave() { Since.store(0); }

Watchdog::Watchdog(uint32_t limitMs) : LimitMs(limitMs), Thread([this] { Run(); }) {}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stop = true;
    }
    Stopping.notify_all();
    Thread.join();
}

std::shared_ptr<Watchdog::Slot> Watchdog::Watch(std::function<std::string()> report)
{
    auto slot = std::make_shared<Slot>();
    slot->Report = std::move(report);
    std::lock_guard<std::mutex> guard(Lock);
    Slots.push_back(slot);
    return slot;
}

void Watchdog::Unwatch(const std::shared_ptr<Slot>& slot)
{
    std::lock_guard<std::mutex> guard(Lock);
    Slots.erase(std::remove(Slots.begin(), Slots.end(), slot), Slots.end());
}

void Watchdog::Run()
{
    std::unique_lock<std::mutex> guard(Lock);
    while (!Stopping.wait_for(guard, std::chrono::milliseconds(200), [&] { return Stop; })) {
        const int64_t now = SteadyMs();
        for (const auto& slot : Slots) {
            const int64_t since = slot->Since.load();
            if (since == 0 || now + 1 - since < (int64_t)LimitMs)
                continue;
            std::fprintf(stderr, "HANG: %s has not returned after %u ms\n%s\n", slot->Call.load(), LimitMs,
                         slot->Report().c_str());
            std::fflush(stderr);
            std::_Exit(2);
        }
    }
}

} // namespace flvstress
