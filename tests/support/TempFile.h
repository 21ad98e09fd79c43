// A file in the temporary folder, removed when the test ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"

namespace flvtest {

// The constructor writes the bytes to a new file and closes it, so a test can pass its path to
// code that opens files.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const char* extension = ".flv")
    {
        static std::atomic<unsigned> counter{0};
        // The process id separates test processes running at once, the counter the files within
        // one.
        PathName = std::filesystem::temp_directory_path() /
                   ("qmx_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++) + extension);
        // Binary mode keeps 0x0A bytes from becoming CR LF.
        std::ofstream out(PathName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    ~TempFile()
    {
        // With an error code, remove reports failure without throwing from the destructor.
        std::error_code ignored;
        std::filesystem::remove(PathName, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::wstring Path() const { return PathName.wstring(); }
    std::string Utf8Path() const { return PathName.string(); }

private:
    std::filesystem::path PathName;
};

} // namespace flvtest
