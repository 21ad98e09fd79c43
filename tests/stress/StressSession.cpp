/*
 * Runs one stress session from a plan that is drawn wholly from a seed. A session opens a source
 * by one of three routes, puts a recording pipeline on it and lets several driver threads issue
 * weighted random calls, one of which may be replaced by the shutdown; otherwise the controlling
 * thread shuts down after the drivers. Once the event queues have let go of the pipeline, its
 * recorded events are checked against the clip, and only then are pipeline and source released.
 * Calls into the source are logged per driver, and most run under a watchdog slot that can print
 * the log.
 */
#include "stress/StressSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "MediaTypeChoice.h"
#include "module/ModuleIdentity.h"
#include "stress/EventCheck.h"
#include "stress/FaultyByteStream.h"
#include "stream/TrickMode.h"
#include "support/RateCases.h"
#include "support/RecordingPipeline.h"
#include "support/TestByteStream.h"
#include "support/TestData.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

namespace flvstress {

using flvtest::PipelineEvent;
using flvtest::RecordingPipeline;

namespace {

constexpr uint32_t MostDrivers = 3;
constexpr uint32_t FewestCalls = 10;
constexpr uint32_t MostCalls = 80;
constexpr uint32_t PacingMs = 2;
constexpr uint32_t PollMs = 20;
// A start's first sample may lie up to one audio frame (26 ms) and a little past its position.
constexpr int64_t StartSlack = 300000;

// The order matters: Drive takes everything up to Stop for a state change, so a new call that
// changes no state belongs after it.
enum class Call { StartAt, StartFromCurrent, Pause, Stop, SetRate, Select, RequestVideo, RequestAudio };
// A call with its share of the throws; Name goes into the transcript and to the watchdog.
struct Weighted {
    Call What;
    uint32_t Weight;
    const char* Name;
};
const Weighted Calls[] = {
    {Call::StartAt, 3, "Start at"},   {Call::StartFromCurrent, 3, "Start from current"}, {Call::Pause, 2, "Pause"},
    {Call::Stop, 2, "Stop"},          {Call::SetRate, 1, "SetRate"},                     {Call::Select, 1, "Start with one stream"},
    {Call::RequestVideo, 6, "RequestSample video"}, {Call::RequestAudio, 6, "RequestSample audio"},
};
const char* RouteName(Route route)
{
    switch (route) {
    case Route::File:
        return "file path";
    case Route::ByteStream:
        return "byte stream";
    case Route::FaultyByteStream:
        return "faulty byte stream";
    }
    return "?";
}

// Draws a call in proportion to its weight by walking the table and taking each weight off the
// throw. The weights add up to 24, so a throw of 7 passes the two starts (7 - 3 - 3 = 1) and falls
// on Pause, whose weight is 2. Half of all throws are sample requests.
const Weighted& PickCall(std::mt19937& random)
{
    uint32_t total = 0;
    for (const Weighted& call : Calls)
        total += call.Weight;
    uint32_t throw_ = random() % total;
    for (const Weighted& call : Calls) {
        if (throw_ < call.Weight)
            return call;
        throw_ -= call.Weight;
    }
    // Not reached, since the throw is below the total; it gives the function a return on every
    // path.
    return Calls[0];
}

// Without trick play, only the rates that deliver every tag, and the refused ones.
const flvtest::RateCase& PickRate(std::mt19937& random, bool trickPlay)
{
    std::vector<const flvtest::RateCase*> allowed;
    for (const flvtest::RateCase& rate : flvtest::RateCases) {
        if (trickPlay || FAILED(rate.Refusal) || TrickModeOf(rate.Rate, rate.Thin != FALSE) == TrickMode::Normal)
            allowed.push_back(&rate);
    }
    return *allowed[random() % allowed.size()];
}

std::string Hex(HRESULT hr)
{
    std::ostringstream text;
    text << "0x" << std::hex << (uint32_t)hr;
    return text.str();
}

// Goes through the module's own class factory, as a COM client would. The pointer is nulled first,
// so the caller can test it after a failure; on success the caller owns the reference.
HRESULT CreateHandler(IMFByteStreamHandler** handler)
{
    *handler = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = DllGetClassObject(CLSID_QMXFFLVByteStreamHandler, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IMFByteStreamHandler, reinterpret_cast<void**>(handler));
    factory->Release();
    return hr;
}

// One session's shared state: the source, its pipeline, the drivers' transcripts and faults.
class Session {
public:
    // One log more than there are drivers: the last belongs to the controlling thread.
    Session(const SessionPlan& plan, const ClipTranscript& clip, Watchdog& watchdog, uint32_t timeoutMs)
        : Plan(plan), Clip(clip), Dog(watchdog), TimeoutMs(timeoutMs), Logs(plan.Drivers + 1)
    {
    }

    SessionOutcome Run();

private:
    HRESULT Open(IMFByteStream** stream);
    void Drive(uint32_t driver, uint32_t seed, Watchdog::Slot& slot);
    HRESULT Issue(const Weighted& call, std::mt19937& random, uint32_t driver, HRESULT& refusalAfterShutdown,
                  std::string& argument);
    void ShutDown(uint32_t driver, Watchdog::Slot& slot);
    // Every state change accepted so far has been answered, or the timeout passed (a fault).
    void AwaitCompletions(uint64_t accepted, uint32_t driver);
    void Log(uint32_t driver, const std::string& line);
    void Fault(const std::string& fault);
    std::string Report();

    // Plan, clip and watchdog are only referred to and must outlive the session.
    const SessionPlan& Plan;
    const ClipTranscript& Clip;
    Watchdog& Dog;
    const uint32_t TimeoutMs;

    IMFMediaSource* Source = nullptr;
    IMFRateControl* Rate = nullptr;
    std::unique_ptr<RecordingPipeline> Pipeline;
    // Counts calls of all drivers together, the shutdown included, to find the one that ShutdownAt
    // names.
    std::atomic<uint32_t> Issued{0};
    // State changes the source took with S_OK before the shutdown; each is owed one completing
    // event.
    std::atomic<uint64_t> Accepted{0};
    std::atomic<bool> Shutdown{false}; // set once Shutdown has returned
    std::atomic<uint64_t> CallCount{0};

    std::mutex CompletionLock; // one waiter scans the transcript at a time
    // The arrival number from which the next scan goes on, and below it the completions found so
    // far. Both carry over from one waiter to the next, so no event is counted twice.
    size_t Scanned = 0;
    uint64_t Completions = 0;

    // Guards Logs and Faults, which all drivers write and the report reads.
    std::mutex LogLock;
    std::vector<std::vector<std::string>> Logs;
    std::vector<std::string> Faults;
};

void Session::Log(uint32_t driver, const std::string& line)
{
    std::lock_guard<std::mutex> guard(LogLock);
    Logs[driver].push_back(line);
}

void Session::Fault(const std::string& fault)
{
    std::lock_guard<std::mutex> guard(LogLock);
    Faults.push_back(fault);
}

// Also handed to the watchdog as a callback, so it may run while drivers are still logging. It
// takes LogLock and must not be called with it held.
std::string Session::Report()
{
    std::ostringstream text;
    text << "session " << Plan.Describe(Clip.Name) << "\n";
    std::lock_guard<std::mutex> guard(LogLock);
    for (size_t driver = 0; driver < Logs.size(); ++driver) {
        text << (driver < Plan.Drivers ? "  driver " + std::to_string(driver + 1) : std::string("  controller")) << ":";
        for (const std::string& line : Logs[driver])
            text << "\n    " << line;
        text << "\n";
    }
    return text.str();
}

// Sets the stream on every route, even when opening fails later, and the caller releases it. After
// a failure Source and Rate may each be set or still null, which is why Run tests them one by one.
HRESULT Session::Open(IMFByteStream** stream)
{
    std::wstring path;
    const wchar_t* url = nullptr;
    switch (Plan.Path) {
    case Route::File: {
        // A local path: the source reads the file itself, through a handle of its own.
        const std::string name = flvtest::TestDataPath((Clip.Name + ".flv").c_str());
        path.assign(name.begin(), name.end());
        // Only this route names a url and passes an empty stream; the other two leave url null and
        // pass a stream that holds the clip.
        url = path.c_str();
        *stream = new flvtest::TestByteStream({});
        break;
    }
    case Route::ByteStream:
        *stream = new flvtest::TestByteStream(Clip.Image);
        break;
    case Route::FaultyByteStream:
        *stream = new FaultyByteStream(Clip.Image, Plan.Seed);
        break;
    }
    IMFByteStreamHandler* handler = nullptr;
    HRESULT hr = CreateHandler(&handler);
    if (SUCCEEDED(hr))
        hr = flvtest::OpenWithHandler(handler, *stream, url, &Source);
    if (handler)
        handler->Release();
    // The FLV framing: a sample carries its tag's payload as the transcript has it.
    if (SUCCEEDED(hr))
        hr = flvsource::ChooseMediaType(Source, flvsource::FlvFramingTypeIndex);
    // Asked for last, so a successful Open means that both Source and Rate are set.
    if (SUCCEEDED(hr))
        hr = Source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&Rate));
    return hr;
}

void Session::AwaitCompletions(uint64_t accepted, uint32_t driver)
{
    std::lock_guard<std::mutex> guard(CompletionLock);
    // The clock starts once the lock is held, so time spent behind another waiter does not count
    // against this one.
    const int64_t deadline = SteadyMs() + TimeoutMs;
    // The target is a running total, not a number of new events: with 3 completions counted and 5
    // accepted, the scan stops at the second one from here. A shutdown ends the wait without a
    // fault, since what it cuts off may stay unanswered.
    while (Completions < accepted && !Shutdown.load()) {
        if (SteadyMs() > deadline) {
            Fault("driver " + std::to_string(driver + 1) + ": " + std::to_string(accepted - Completions) +
                  " accepted state changes unanswered after " + std::to_string(TimeoutMs) + " ms");
            return;
        }
        // Waits in steps of PollMs, so that the shutdown flag and the deadline are looked at again
        // even when no event arrives. The predicate moves Scanned past each event it sees and
        // stops at the one that reaches the target, leaving later events to the next scan.
        Pipeline->WaitFor(
            [&](const PipelineEvent& event) {
                Scanned = event.Arrival + 1;
                return CompletesAnOperation(event) && ++Completions >= accepted;
            },
            PollMs, Scanned);
    }
}

// Makes one call with arguments drawn from the driver's generator and describes them in
// `argument`. The caller sets `refusal` to what a shut-down source should answer; cases that are
// refused for a reason of their own overwrite it.
HRESULT Session::Issue(const Weighted& call, std::mt19937& random, uint32_t driver, HRESULT& refusal,
                       std::string& argument)
{
    const bool twoStreams = !Clip.Packets[0].empty() && !Clip.Packets[1].empty();
    switch (call.What) {
    case Call::StartAt: {
        // Up to 499 ms past the clip's length, so that starts beyond the end are tried too. The
        // factor turns milliseconds into 100-ns units: 1500 ms is 15000000.
        const int64_t position = (int64_t)(random() % (Clip.DurationMs + 500)) * 10000;
        argument = std::to_string(position / 10000) + " ms";
        return Pipeline->Start(position);
    }
    case Call::StartFromCurrent:
        return Pipeline->Start(-1);
    case Call::Pause:
        return Source->Pause();
    case Call::Stop:
        return Source->Stop();
    case Call::SetRate: {
        const flvtest::RateCase& chosen = PickRate(random, Plan.TrickPlay);
        argument = std::to_string(chosen.Rate) + (chosen.Thin ? " thinned" : "");
        // A rate that is refused anyway keeps its own error as the expected answer after the
        // shutdown.
        if (FAILED(chosen.Refusal))
            refusal = chosen.Refusal;
        return Rate->SetRate(chosen.Thin, chosen.Rate);
    }
    case Call::Select: {
        const bool current = random() % 2;
        const DWORD left = random() % 2;
        const int64_t position = current ? -1 : (int64_t)(random() % (Clip.DurationMs + 500)) * 10000;
        argument = (twoStreams ? "without stream " + std::to_string(left) : std::string("every stream")) +
                   (current ? ", from current" : ", at " + std::to_string(position / 10000) + " ms");
        IMFPresentationDescriptor* descriptor = nullptr;
        HRESULT hr = Source->CreatePresentationDescriptor(&descriptor);
        if (FAILED(hr))
            return hr;
        // With a single stream, leaving one out would leave nothing selected, so all streams stay
        // in and the call is a plain start.
        if (twoStreams)
            descriptor->DeselectStream(left);
        hr = Pipeline->Start(position, descriptor);
        descriptor->Release();
        return hr;
    }
    case Call::RequestVideo:
    case Call::RequestAudio: {
        HRESULT hr = Pipeline->Request(call.What == Call::RequestVideo ? 0 : 1, driver + 1);
        // A stream not announced yet, or not in the file: nothing to ask.
        if (hr == E_INVALIDARG)
            refusal = E_INVALIDARG;
        return hr;
    }
    }
    return E_UNEXPECTED;
}

// Runs once per session: from the driver that reaches ShutdownAt, or from the controller if none
// does.
void Session::ShutDown(uint32_t driver, Watchdog::Slot& slot)
{
    HRESULT hr;
    {
        Watchdog::Call watched(slot, "Shutdown");
        hr = Source->Shutdown();
    }
    // Set only after Shutdown has returned. Were it set earlier, a driver could see the flag, make
    // a call that the source may still rightly accept, and report it as a fault.
    Shutdown = true;
    Pipeline->MarkShutdown();
    Log(driver, "Shutdown -> " + Hex(hr));
    if (hr != S_OK)
        Fault("Shutdown gave " + Hex(hr));
}

void Session::Drive(uint32_t driver, uint32_t seed, Watchdog::Slot& slot)
{
    // Each driver has its own generator, so its choices follow from its seed up to the shutdown.
    // How the drivers' calls interleave is left to the threads and may differ in a replay.
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < Plan.CallsPerDriver; ++i) {
        const Weighted& call = PickCall(random);
        // Drawn for every call, though used only when there is no wait for completions: about half
        // of those calls then pause until the next event or for PacingMs.
        const bool pace = random() % 2;
        // The atomic increment gives every call a number of its own, so at most one driver meets
        // ShutdownAt; the shutdown takes the place of the call it had drawn.
        if (++Issued == Plan.ShutdownAt) {
            ShutDown(driver, slot);
            continue;
        }
        // Read before the call. One that began before Shutdown returned may succeed or be refused,
        // so only calls that start after it are held to the refusal.
        const bool afterShutdown = Shutdown.load();
        HRESULT refusal = MF_E_SHUTDOWN;
        std::string argument;
        HRESULT hr;
        {
            Watchdog::Call watched(slot, call.Name);
            hr = Issue(call, random, driver, refusal, argument);
        }
        ++CallCount;
        Log(driver, std::string(call.Name) + (argument.empty() ? "" : " " + argument) + " -> " + Hex(hr));
        // Where the expected refusal is E_INVALIDARG, MF_E_SHUTDOWN is accepted too: either check
        // may come first.
        if (afterShutdown && hr != refusal && !(refusal == E_INVALIDARG && hr == MF_E_SHUTDOWN))
            Fault(std::string(call.Name) + " after the shutdown gave " + Hex(hr));
        const bool stateChange = call.What <= Call::Stop || call.What == Call::Select;
        // The driver waits until as many changes are answered as have been accepted from all
        // drivers, its own included, before it goes on.
        if (hr == S_OK && stateChange && !afterShutdown)
            AwaitCompletions(++Accepted, driver);
        else if (pace)
            Pipeline->WaitFor([](const PipelineEvent&) { return true; }, PacingMs, Pipeline->EventCount());
    }
}

SessionOutcome Session::Run()
{
    SessionOutcome outcome;
    IMFByteStream* stream = nullptr;
    HRESULT opened = Open(&stream);
    if (FAILED(opened)) {
        // Only a faulty byte stream may keep the source from opening.
        if (Plan.Path != Route::FaultyByteStream)
            outcome.Faults.push_back("the source did not open: " + Hex(opened));
        // Nothing is watched and no thread runs yet, so giving back what Open obtained is enough;
        // a source is shut down before its release.
        if (Rate)
            Rate->Release();
        if (Source) {
            Source->Shutdown();
            Source->Release();
        }
        stream->Release();
        return outcome;
    }
    outcome.Opened = true;
    RecordingPipeline::Options options;
    options.AnswerSamples = Plan.Answering;
    options.Streams = Plan.BlockingStreams ? RecordingPipeline::StreamListening::BlockingThreads
                                           : RecordingPipeline::StreamListening::Callbacks;
    Pipeline = std::make_unique<RecordingPipeline>(Source, options);

    std::vector<std::shared_ptr<Watchdog::Slot>> slots;
    std::vector<std::thread> drivers;
    std::mt19937 seeds(Plan.Seed);
    // One slot per driver and a last one for the controller. All exist before the first thread
    // starts, because the drivers index this vector and it must not grow under them.
    for (uint32_t driver = 0; driver <= Plan.Drivers; ++driver)
        slots.push_back(Dog.Watch([this] { return Report(); }));
    for (uint32_t driver = 0; driver < Plan.Drivers; ++driver) {
        // Drawn on this thread in driver order, so each driver's seed depends on the plan's seed
        // alone.
        const uint32_t seed = seeds();
        drivers.emplace_back([this, driver, seed, &slots] { Drive(driver, seed, *slots[driver]); });
    }
    for (std::thread& driver : drivers)
        driver.join();
    Watchdog::Slot& controller = *slots[Plan.Drivers];
    // True when ShutdownAt lies beyond the last call. The state changes still open are then
    // awaited first, so that a missing answer is reported and not hidden by the shutdown.
    if (!Shutdown.load()) {
        AwaitCompletions(Accepted.load(), Plan.Drivers);
        ShutDown(Plan.Drivers, controller);
    }
    {
        // The transcript is read after this wait, when the queues should have no more events to
        // deliver to the pipeline.
        Watchdog::Call watched(controller, "the event queues' release of the pipeline");
        if (!Pipeline->WaitUntilReleased(TimeoutMs))
            Fault("the event queues still hold the pipeline after the shutdown");
    }
    if (Pipeline->EventsAfterShutdown() != 0)
        Fault(std::to_string(Pipeline->EventsAfterShutdown()) + " event requests accepted after the shutdown");

    CheckRules rules;
    rules.ReadsMayFail = Plan.Path == Route::FaultyByteStream;
    rules.TrickPlay = Plan.TrickPlay;
    rules.StartSlack = StartSlack;
    CheckResult checked = CheckEvents(Clip, Pipeline->Events(), rules);
    outcome.SamplesChecked = checked.SamplesChecked;
    {
        Watchdog::Call watched(controller, "the release of the source");
        // The pipeline goes before the source it was built on, and after the check above has taken
        // its events.
        Pipeline.reset();
        Rate->Release();
        Source->Release();
        stream->Release();
    }
    // The slots' callbacks use this session, so they must be gone before it is destroyed.
    for (const auto& slot : slots)
        Dog.Unwatch(slot);

    outcome.Calls = CallCount.load();
    outcome.Faults = Faults;
    outcome.Faults.insert(outcome.Faults.end(), checked.Faults.begin(), checked.Faults.end());
    // The log is put together only for a failed session; a clean one returns an empty transcript.
    if (!outcome.Faults.empty())
        outcome.Transcript = Report();
    return outcome;
}

} // namespace

// The order of the draws is part of what a seed means: adding, dropping or moving one, or changing
// the number of clips, turns every seed printed earlier into a different session.
SessionPlan SessionPlan::FromSeed(uint32_t seed, size_t clipCount)
{
    std::mt19937 random(seed);
    SessionPlan plan;
    plan.Seed = seed;
    plan.Clip = random() % clipCount;
    plan.Path = (Route)(random() % 3);
    plan.Drivers = 1 + random() % MostDrivers;
    // Both ends are included: 10 + 0 to 70 gives 10 to 80 calls.
    plan.CallsPerDriver = FewestCalls + random() % (MostCalls - FewestCalls + 1);
    // A tenth of the sessions run all their calls and are shut down after them.
    const uint32_t total = plan.Drivers * plan.CallsPerDriver;
    // With 100 calls in all the value runs from 1 to 110, and 101 to 110 are never reached by a
    // driver.
    plan.ShutdownAt = 1 + random() % (total + total / 10);
    plan.BlockingStreams = random() % 2;
    plan.Answering = random() % 2;
    plan.TrickPlay = random() % 3 == 0;
    return plan;
}

std::string SessionPlan::Describe(const std::string& clip) const
{
    std::ostringstream text;
    // The seed is written in hex and the numbers after it in decimal, hence the switch back.
    text << "seed 0x" << std::hex << Seed << std::dec << ": " << clip
         << " by " << RouteName(Path) << ", " << Drivers << " drivers of " << CallsPerDriver
         << " calls, shutdown at call " << ShutdownAt << ", stream events by "
         << (BlockingStreams ? "GetEvent" : "BeginGetEvent") << (Answering ? ", answering pipeline" : "")
         << (TrickPlay ? ", trick play" : "");
    return text.str();
}

SessionOutcome RunSession(const SessionPlan& plan, const std::vector<ClipTranscript>& clips, Watchdog& watchdog,
                          uint32_t timeoutMs)
{
    // The session lives just for this call, within the lifetime of the plan and clip it refers to.
    Session session(plan, clips[plan.Clip], watchdog, timeoutMs);
    return session.Run();
}

} // namespace flvstress
