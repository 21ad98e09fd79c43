// Reading what the trace wrote: a trace file path of its own for a test, and a capture of
// the text a trace file gains from a point on, waited for while the flush timer writes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"
#include "support/Stopwatch.h"

namespace flvtest {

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
