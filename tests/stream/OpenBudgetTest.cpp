// The open's budget on real files: every clip of tests/data, the bundled sample and, when
// QMX_CORPUS_DIR names it, every file of the conformance corpus opens within 64 read calls and
// 512 KiB plus one tag header, counted at the byte stream, without walking the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "source/FLVSource.h"
#include "source/SourceFixtures.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
namespace fs = std::filesystem;

void AddFlvFiles(const fs::path& folder, bool recursive, std::vector<fs::path>& files)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return;
    auto add = [&](const fs::directory_entry& entry) {
        if (entry.is_regular_file() && entry.path().extension() == ".flv")
            files.push_back(entry.path());
    };
    if (recursive) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            add(entry);
    } else {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            add(entry);
    }
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OpenBudgetTest, EveryRealFileOpensWithinTheBudget)
{
    std::vector<fs::path> files;
    const fs::path data(QMX_TEST_DATA_DIR);
    AddFlvFiles(data, false, files);
    AddFlvFiles(data.parent_path().parent_path() / "samples", false, files);
    const size_t clips = files.size();
    ASSERT_GE(clips, 9u) << "the clips of tests/data are missing";
    if (const char* corpus = std::getenv("QMX_CORPUS_DIR")) {
        AddFlvFiles(corpus, true, files);
        ASSERT_GT(files.size(), clips) << "no corpus file under " << corpus;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const Bytes image = ReadFile(file);
        OpenedSource opened(image);
        const std::string name = file.filename().string();
        EXPECT_LE(opened.Stream->ReadCalls(), FLVSource::OpenReadCallBudget) << name;
        EXPECT_LE(opened.Stream->BytesRead(), FLVSource::OpenByteBudget) << name;
        if (opened.OpenResult == S_OK) {
            EXPECT_FALSE(opened.Source->WalkedWholeFile) << name;
        }
    }
}

} // namespace
