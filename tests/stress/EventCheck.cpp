#include "stress/EventCheck.h"

#include <map>
#include <set>
#include <sstream>

namespace flvstress {

using flvtest::PipelineEvent;

namespace {

constexpr int64_t UnknownPosition = -1;

// What one start of the source meant for one of its streams.
struct StreamStart {
    enum Kind { Fresh, Seek, Resume } How = Fresh;
    int64_t Position = UnknownPosition;
    bool Joined = false; // MENewStream: the stream was not in the presentation before this start
};

std::string At(const PipelineEvent& event)
{
    std::ostringstream text;
    text << "event " << event.Arrival << " (type " << event.Type << ", stream " << event.StreamId << ")";
    return text.str();
}

std::string Hex(HRESULT status)
{
    std::ostringstream text;
    text << "0x" << std::hex << (uint32_t)status;
    return text.str();
}

std::string Ms(int64_t time)
{
    return std::to_string(time / 10000) + " ms";
}

// The source's own queue: its state, its ends of the presentation, and what each start meant for
// each stream it selected (MENewStream or MEUpdatedStream come before the start's answer).
// The errors a pipeline's own mistakes earn over a clean file: a request on a stream it left out
// of the presentation, a pause while stopped.
bool IsCallersMistake(HRESULT status)
{
    return status == MF_E_INVALIDREQUEST || status == MF_E_INVALID_STATE_TRANSITION;
}

std::map<int32_t, std::vector<StreamStart>> CheckSource(const std::vector<PipelineEvent>& events,
                                                       const CheckRules& rules, std::vector<std::string>& faults)
{
    enum { Stopped, Paused, Started } state = Stopped;
    std::map<int32_t, std::vector<StreamStart>> starts;
    std::vector<std::pair<int32_t, bool>> selected; // stream, joined
    uint32_t ends = 0;
    for (const PipelineEvent& event : events) {
        if (event.StreamId != -1)
            continue;
        switch (event.Type) {
        case MENewStream:
        case MEUpdatedStream:
            selected.push_back({event.ObjectStreamId, event.Type == MENewStream});
            break;
        case MESourceStarted:
        case MESourceSeeked:
            if (SUCCEEDED(event.Status)) {
                StreamStart start;
                start.How = event.Type == MESourceSeeked ? StreamStart::Seek
                            : state == Stopped           ? StreamStart::Fresh
                                                         : StreamStart::Resume;
                start.Position = event.HasValue ? event.Value : UnknownPosition;
                for (const auto& stream : selected) {
                    start.Joined = stream.second;
                    starts[stream.first].push_back(start);
                }
                state = Started;
                ends = 0;
            }
            selected.clear();
            break;
        case MESourcePaused:
            if (SUCCEEDED(event.Status))
                state = Paused;
            break;
        case MESourceStopped:
            state = Stopped;
            break;
        case MEError:
            if (!rules.ReadsMayFail && !IsCallersMistake(event.Status))
                faults.push_back(At(event) + ": an error over a clean file, " + Hex(event.Status));
            break;
        case MEEndOfPresentation:
            if (state == Stopped)
                faults.push_back(At(event) + ": an end of the presentation while stopped");
            if (++ends > 1)
                faults.push_back(At(event) + ": a second end of the presentation for one start");
            break;
        default:
            break;
        }
    }
    return starts;
}

// One stream's queue against its packets.
class StreamCheck {
public:
    StreamCheck(const ClipTranscript& clip, uint32_t stream, const CheckRules& rules, std::vector<std::string>& faults)
        : Clip(clip), Id(stream), Rules(rules), Faults(faults)
    {
    }

    void Run(const std::vector<PipelineEvent>& events, const std::vector<StreamStart>& starts, uint64_t& checked)
    {
        size_t nextStart = 0;
        for (const PipelineEvent& event : events) {
            if (event.StreamId != (int32_t)Id)
                continue;
            switch (event.Type) {
            case MEStreamStarted:
            case MEStreamSeeked:
                // In order with the source's starts of this stream: the shutdown takes only the tail of its queue.
                if (nextStart >= starts.size()) {
                    Begin({StreamStart::Fresh, UnknownPosition, true});
                    break;
                }
                if (event.HasValue && starts[nextStart].Position != event.Value)
                    Fault(event, "a start at " + Ms(event.Value) + " where the source's next start was at " +
                                     Ms(starts[nextStart].Position));
                Begin(starts[nextStart++]);
                break;
            case MEStreamPaused:
                Open = false;
                break;
            case MEStreamStopped:
                Open = false;
                Last = -1;
                Pending = UnknownPosition;
                break;
            case MEEndOfStream:
                Ended = true;
                break;
            case MEMediaSample:
                if (Sample(event))
                    ++checked;
                break;
            default:
                break;
            }
        }
    }

private:
    void Fault(const PipelineEvent& event, const std::string& what)
    {
        Faults.push_back(At(event) + ": stream " + std::to_string(Id) + ": " + what);
    }

    void Begin(const StreamStart& start)
    {
        Open = true;
        // A resume goes on where the stream was, an ended stream stays ended, and a stream
        // that had not delivered since its seek still starts where the seek put it.
        if (start.How == StreamStart::Resume && !start.Joined)
            return;
        Ended = false;
        Last = -1;
        Pending = start.How == StreamStart::Resume ? UnknownPosition : start.Position;
    }

    bool Sample(const PipelineEvent& event)
    {
        if (!Open || Ended) {
            Fault(event, Ended ? "a sample after the stream's end" : "a sample while paused, stopped or not started");
            return false;
        }
        if (!event.HasToken || !event.KnownToken) {
            Fault(event, "a sample without a token of this pipeline");
        } else {
            const auto key = std::make_pair(event.TokenIssuer, event.TokenSequence);
            if (!Tokens.insert(key).second)
                Fault(event, "a token answered twice");
            auto next = NextToken.find(event.TokenIssuer);
            if (next != NextToken.end() && event.TokenSequence < next->second)
                Fault(event, "request " + std::to_string(event.TokenSequence) + " of issuer " +
                                 std::to_string(event.TokenIssuer) + " answered after a later one");
            NextToken[event.TokenIssuer] = event.TokenSequence + 1;
        }
        if (event.Bytes.empty())
            return false; // a configuration packet, which the demuxer keeps as extradata
        const std::vector<size_t>* candidates =
            Clip.Candidates(Id, event.SampleTime, HashBytes(event.Bytes.data(), event.Bytes.size()));
        if (!candidates) {
            Fault(event, "a sample at " + Ms(event.SampleTime) + " of " + std::to_string(event.Bytes.size()) +
                             " bytes that is none of the clip's packets");
            return false;
        }
        int64_t found = (int64_t)candidates->front();
        for (size_t index : *candidates) {
            if ((int64_t)index > Last) {
                found = (int64_t)index;
                break;
            }
        }
        const std::vector<TranscriptPacket>& packets = Clip.Packets[Id];
        // Under trick play which packets come, and in what order, depends on the rate of the moment.
        const bool ordered = !Rules.TrickPlay;
        if (ordered && Last >= 0 && found != Last + 1 && (!Rules.ReadsMayFail || found <= Last)) {
            Fault(event, "packet " + std::to_string(found) + " after packet " + std::to_string(Last) +
                             " within one start");
        } else if (ordered && Last < 0 && Pending != UnknownPosition && !Rules.ReadsMayFail) {
            // The frame that spans the position, or at worst the one after it.
            const int64_t first = packets.front().DecodeTime;
            const int64_t latest = (Pending > first ? Pending : first) + Rules.StartSlack;
            if (packets[(size_t)found].DecodeTime > latest)
                Fault(event, "the first sample after a start at " + Ms(Pending) + " is packet " +
                                 std::to_string(found) + " at " + Ms(packets[(size_t)found].DecodeTime));
        }
        Last = found;
        return true;
    }

    const ClipTranscript& Clip;
    const uint32_t Id;
    const CheckRules& Rules;
    std::vector<std::string>& Faults;
    bool Open = false;
    bool Ended = false;
    int64_t Last = -1; // the packet delivered last within this start
    int64_t Pending = UnknownPosition;
    std::set<std::pair<uint32_t, uint64_t>> Tokens;
    std::map<uint32_t, uint64_t> NextToken;
};

} // namespace

bool CompletesAnOperation(const PipelineEvent& event)
{
    return event.StreamId == -1 && (event.Type == MESourceStarted || event.Type == MESourceSeeked ||
                                    event.Type == MESourcePaused || event.Type == MESourceStopped);
}

CheckResult CheckEvents(const ClipTranscript& clip, const std::vector<PipelineEvent>& events, const CheckRules& rules)
{
    CheckResult result;
    std::map<int32_t, std::vector<StreamStart>> starts = CheckSource(events, rules, result.Faults);
    for (uint32_t stream : {ClipTranscript::Video, ClipTranscript::Audio}) {
        StreamCheck check(clip, stream, rules, result.Faults);
        check.Run(events, starts[(int32_t)stream], result.SamplesChecked);
    }
    return result;
}

} // namespace flvstress
