// The open's budget on real files: every clip of tests/data, the bundled sample and, when
// QMX_CORPUS_DIR names it, every file of the conformance corpus opens within 64 read calls and
// 512 KiB plus one tag header, counted at the byte stream, without walking the whole file; and
// so does a file of large pictures, whose probes between the head and the tail read only what
// they look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "source/FLVSource.h"
#include "source/SourceFixtures.h"
#include "stream/TrustFixtures.h"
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

// Thirty seconds at about 6 Mbit/s, as ffmpeg's 1080p testsrc2 at -b:v 6M gives: inter frames of
// 25 KB at 30 frames a second around the real clip's key frame every 2 s, its AAC frames between.
std::vector<Tag> LargePictures()
{
    const std::vector<Tag> clip = ClipTags();
    std::vector<Tag> tags(clip.begin(), clip.begin() + 2); // the video and audio configurations
    const std::vector<Tag> audio = ClipAudioFrames();
    uint32_t audioFrame = 0;
    for (uint32_t frame = 0; frame < 900; ++frame) {
        const uint32_t videoMs = frame * 100 / 3;
        for (uint32_t audioMs = 0; (audioMs = (uint32_t)((uint64_t)audioFrame * 1024000 / 44100)) <= videoMs;) {
            Tag tag = audio[audioFrame++ % audio.size()];
            tag.timeMs = audioMs;
            tags.push_back(tag);
        }
        Tag picture = frame % 60 == 0 ? clip[2] : InterFrame(videoMs, 25000);
        picture.timeMs = videoMs;
        tags.push_back(picture);
    }
    return tags;
}

// With onMetaData's duration and file size, as ffmpeg writes them.
Bytes WithMetadata(const std::vector<Tag>& tags)
{
    double size = 0;
    for (int pass = 0; pass < 2; ++pass) {
        FlvWriter writer;
        writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(30.0)}, {"filesize", amf0::Number(size)}}));
        for (const Tag& tag : tags)
            writer.AddTag(tag);
        if (pass == 1)
            return writer.Image();
        size = (double)writer.Size();
    }
    return {};
}

// The lap probes between the head's walk and the tail read their first 16 KiB and past them
// only the bytes they look at, not whole read-ahead windows (64 KiB, 128 when a probe's chain
// crosses into the next), bytes that nothing else reads.
TEST(OpenBudgetTest, TheProbesOfAFileOfLargePicturesReadWhatTheyLookAt)
{
    const Bytes image = WithMetadata(LargePictures());
    ASSERT_GT(image.size(), 20000000u);
    OpenedSource opened(image);
    ASSERT_EQ(opened.OpenResult, S_OK);
    EXPECT_FALSE(opened.Source->WalkedWholeFile);
    EXPECT_NEAR((double)opened.Source->DurationMs, 30000.0, 100.0);
    EXPECT_LE(opened.Stream->ReadCalls(), FLVSource::OpenReadCallBudget);
    uint64_t probes = 0, probeBytes = 0;
    for (const TestByteStream::ReadRecord& read : opened.Stream->FirstReads()) {
        if (read.Position > 1000000 && read.Position + 1000000 < image.size()) {
            ++probes;
            probeBytes += read.Count;
        }
    }
    EXPECT_GT(probes, 0u);
    EXPECT_LE(probeBytes, 3 * 32 * 1024u);
}

} // namespace
