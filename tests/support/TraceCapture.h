// Reading what the trace wrote: a trace file path of its own for a test, and a capture of
// the text a trace file gains from a point on, waited for while the flush timer writes it.
#pragma once

#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"
#include "support/Stopwatch.h"

namespace flvtest {

// Steps over a time stamp "HH:MM:SS.mmm: " at text[at], or "+Nd HH:MM:SS.mmm: " past a
// day, and gives its milliseconds. False, with at unchanged, when there is none.
inline bool SkipTraceTimeStamp(const std::string& text, size_t& at, int64_t* milliseconds = nullptr)
{
    size_t i = at;
    int64_t days = 0;
    if (i < text.size() && text[i] == '+') {
        size_t digits = ++i;
        while (i < text.size() && std::isdigit((unsigned char)text[i]))
            days = days * 10 + (text[i++] - '0');
        if (i == digits || text.compare(i, 2, "d ") != 0)
            return false;
        i += 2;
    }
    static const char layout[] = "00:00:00.000: "; // 0 stands for a digit
    if (text.size() - i < sizeof layout - 1)
        return false;
    int64_t fields[4] = {0, 0, 0, 0};
    int field = 0;
    for (size_t k = 0; k < sizeof layout - 1; ++k) {
        char c = text[i + k];
        if (layout[k] == '0') {
            if (!std::isdigit((unsigned char)c))
                return false;
            fields[field] = fields[field] * 10 + (c - '0');
        } else if (c != layout[k]) {
            return false;
        } else if (c == ':' || c == '.') {
            ++field;
        }
    }
    if (milliseconds)
        *milliseconds = days * 86400000 + ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * 1000 + fields[3];
    at = i + sizeof layout - 1;
    return true;
}

// Steps over a thread stamp "%08x: " at text[at]; false, with at unchanged, when there is none.
inline bool SkipTraceThreadStamp(const std::string& text, size_t& at)
{
    if (text.size() - at < 10 || text.compare(at + 8, 2, ": ") != 0)
        return false;
    for (size_t k = 0; k < 8; ++k)
        if (!std::isxdigit((unsigned char)text[at + k]))
            return false;
    at += 10;
    return true;
}

// The whole file, or empty when it cannot be opened. Shares everything, so that the trace
// writer can go on appending while it is read.
inline std::string ReadTraceFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    CloseHandle(file);
    return text;
}

// A trace file name in the temporary folder that no file has yet; the file, and the
// directory a redirect may make in its place, are removed when the test ends.
class TraceFilePath {
public:
    explicit TraceFilePath(const char* label)
    {
        static std::atomic<unsigned> counter{0};
        PathName = std::filesystem::temp_directory_path() /
                   ("qmx_trace_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++) + "_" +
                    label + ".txt");
        Remove();
    }
    ~TraceFilePath() { Remove(); }
    TraceFilePath(const TraceFilePath&) = delete;
    TraceFilePath& operator=(const TraceFilePath&) = delete;

    std::wstring Path() const { return PathName.wstring(); }
    // Where a redirect puts the file: inside a directory of the file's name.
    std::wstring RedirectedPath() const { return (PathName / PathName.filename()).wstring(); }
    std::string Text() const { return ReadTraceFile(Path()); }

private:
    void Remove()
    {
        std::error_code ignored;
        std::filesystem::remove_all(PathName, ignored);
    }

    std::filesystem::path PathName;
};

// The text that a trace file gains after the capture is made.
class TraceCapture {
public:
    explicit TraceCapture(std::wstring path) : Path(std::move(path)), Offset(ReadTraceFile(Path).size()) {}

    // Without the byte-order mark of a file that was new.
    std::string Text() const
    {
        std::string all = ReadTraceFile(Path);
        size_t start = Offset;
        if (start < 3 && all.compare(0, 3, "\xEF\xBB\xBF") == 0)
            start = 3;
        return all.size() > start ? all.substr(start) : std::string();
    }

    // The captured lines without the time and thread stamps in front of them and without
    // the blank lines between bursts: what the call sites wrote.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::string text = Text();
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos)
                end = text.size();
            SkipTraceTimeStamp(text, at);
            SkipTraceThreadStamp(text, at);
            if (end > at)
                lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    // Polls until the captured text holds needle, for at most timeoutMilliseconds: the
    // flush timer writes every 500 ms, so the default leaves room for a slow machine.
    bool WaitFor(const std::string& needle, int64_t timeoutMilliseconds = 20000) const
    {
        Stopwatch waited;
        waited.Start();
        for (;;) {
            if (Text().find(needle) != std::string::npos)
                return true;
            if (waited.ElapsedMilliseconds() > timeoutMilliseconds)
                return false;
            Sleep(10);
        }
    }

private:
    std::wstring Path;
    size_t Offset;
};

} // namespace flvtest
