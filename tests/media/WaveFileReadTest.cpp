// Tests of CWaveFile reading: WAVE headers, raw MPEG frame headers, and damaged or hostile files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "media/WaveBytes.h"
#include "media/WaveFile.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

class WaveFileReadTest : public TempDirTest {
protected:
    // Writes the bytes as a file in the temporary directory and returns its path. Reusing a name
    // replaces the earlier file.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteAll(PathOf(name), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return PathOf(name);
    }
};

// Byte i is i * 7 + 3 modulo 256, so neighbouring bytes differ and any shift or loss in what is
// read back shows in the comparison.
std::vector<uint8_t> Audio(size_t n) {
    std::vector<uint8_t> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(i * 7 + 3);
    return a;
}

// Builds the extension for format tag 0x50: layer, bit rate and mode, then fixed fields, 22 bytes
// in all. The "too short" row shows that 21 bytes are refused.
std::vector<uint8_t> MpegExt(uint16_t layer, uint32_t bitrate, uint16_t mode) {
    std::vector<uint8_t> e;
    PutLe(e, layer, 2);
    PutLe(e, bitrate, 4);
    PutLe(e, mode, 2);
    PutLe(e, 0, 2);
    PutLe(e, 1, 2);
    PutLe(e, 0x10, 2);
    PutLe(e, 0, 8);
    return e;
}

// Builds the 12-byte extension for format tag 0x55. 11 bytes are refused below.
std::vector<uint8_t> Mp3Ext() {
    std::vector<uint8_t> e;
    PutLe(e, 1, 2);
    PutLe(e, 2, 4);
    PutLe(e, 417, 2);
    PutLe(e, 1, 2);
    PutLe(e, 1393, 2);
    return e;
}

// The fields after opens hold the expected format and stay 0 for rows that must fail.
struct HeaderRow {
    const char* name;
    std::vector<uint8_t> file;
    bool opens;
    int32_t type = 0, rate = 0, mode = 0, codingRate = 0, frameBytes = 0;
    uint32_t dataSize = 0;
};

TEST_F(WaveFileReadTest, WaveHeadersGiveTheFormatOrFail) {
    const std::vector<uint8_t> audio = Audio(100);
    // Every row is a whole file image with the same 100 bytes of audio, so a row that opens must
    // give exactly those bytes back. This holds even where the data chunk claims 100000 bytes.
    const std::vector<HeaderRow> rows = {
        {"pcm stereo", RiffImage({{"fmt ", FmtBody(1, 2, 48000, 16)}, {"data", audio}}), true, CT_PCM, 48000,
         DM_STEREO, 0, 4, 100},
        {"a-law", RiffImage({{"fmt ", FmtBody(6, 1, 8000, 8, std::vector<uint8_t>{})}, {"data", audio}}),
         true, CT_G711, 8000, DM_MONO, 0, 1, 100},
        {"mu-law", RiffImage({{"fmt ", FmtBody(7, 2, 8000, 8, std::vector<uint8_t>{})}, {"data", audio}}),
         true, CT_G711_ALT, 8000, DM_STEREO, 0, 2, 100},
        {"layer 2 by head layer",
         RiffImage({{"fmt ", FmtBody(0x50, 2, 48000, 0, MpegExt(2, 256000, 2))}, {"data", audio}}), true,
         CT_MPEG_L2, 48000, DM_JOINT_STEREO, 256000, 0, 100},
        {"layer 3 by head layer",
         RiffImage({{"fmt ", FmtBody(0x50, 1, 24000, 0, MpegExt(4, 64000, 8))}, {"data", audio}}), true,
         CT_MPEG_L3, 24000, DM_MONO, 64000, 0, 100},
        {"head mode 3 keeps the channel mode",
         RiffImage({{"fmt ", FmtBody(0x50, 2, 48000, 0, MpegExt(2, 256000, 3))}, {"data", audio}}), true,
         CT_MPEG_L2, 48000, DM_STEREO, 256000, 0, 100},
        {"layer 3 rate from bytes per second",
         RiffImage({{"fmt ", FmtBody(0x55, 2, 44100, 0, Mp3Ext())}, {"data", audio}}), true, CT_MPEG_L3,
         44100, DM_STEREO, 44100 * 2 * 8, 0, 100},
        {"data cut to the file", RiffImage({{"fmt ", FmtBody(1, 1, 8000, 16)}, {"data", audio, 100000}}),
         true, CT_PCM, 8000, DM_MONO, 0, 2, 100},
        {"chunks before fmt and data skipped",
         RiffImage(
             {{"LIST", Audio(30)}, {"fmt ", FmtBody(1, 1, 8000, 16)}, {"junk", Audio(9)}, {"data", audio}}),
         true, CT_PCM, 8000, DM_MONO, 0, 2, 100},
        {"odd chunk with its pad byte",
         RiffImage({{"fmt ", FmtBody(1, 2, 48000, 16)}, {"LIST", Audio(13)}, {"data", audio}}, true), true,
         CT_PCM, 48000, DM_STEREO, 0, 4, 100},
        {"3 channels", RiffImage({{"fmt ", FmtBody(1, 3, 48000, 16)}, {"data", audio}}), false},
        {"0 channels", RiffImage({{"fmt ", FmtBody(1, 0, 48000, 16)}, {"data", audio}}), false},
        {"rate 0", RiffImage({{"fmt ", FmtBody(1, 2, 0, 16)}, {"data", audio}}), false},
        {"rate beyond 31 bits", RiffImage({{"fmt ", FmtBody(1, 2, 0x80000000u, 16)}, {"data", audio}}),
         false},
        {"unknown tag", RiffImage({{"fmt ", FmtBody(0x11, 2, 48000, 4)}, {"data", audio}}), false},
        {"fmt of 15 bytes", RiffImage({{"fmt ", std::vector<uint8_t>(15, 1)}, {"data", audio}}), false},
        {"fmt size 0", RiffImage({{"fmt ", {}}, {"data", audio}}), false},
        {"no fmt", RiffImage({{"data", audio}}), false},
        {"no data", RiffImage({{"fmt ", FmtBody(1, 2, 48000, 16)}}), false},
        {"data size 0", RiffImage({{"fmt ", FmtBody(1, 2, 48000, 16)}, {"data", {}}}), false},
        {"mpeg extension too short",
         RiffImage({{"fmt ", FmtBody(0x50, 2, 48000, 0, std::vector<uint8_t>(21, 0))}, {"data", audio}}),
         false},
        {"mpeg extension size says less than is there",
         RiffImage({{"fmt ", FmtBody(0x50, 2, 48000, 0, MpegExt(2, 256000, 1), 20)}, {"data", audio}}),
         false},
        {"mpeg extension size says more than is there",
         RiffImage({{"fmt ", FmtBody(0x50, 2, 48000, 0, std::vector<uint8_t>(10, 0), 22)}, {"data", audio}}),
         false},
        {"mpeg head layer 1",
         RiffImage({{"fmt ", FmtBody(0x50, 2, 48000, 0, MpegExt(1, 256000, 1))}, {"data", audio}}), false},
        {"layer 3 extension too short",
         RiffImage({{"fmt ", FmtBody(0x55, 2, 48000, 0, std::vector<uint8_t>(11, 0))}, {"data", audio}}),
         false},
        {"fmt size beyond the file", RiffImage({{"fmt ", FmtBody(1, 2, 48000, 16), 0xFFFFFFF0u}}), false},
        {"empty file", {}, false},
        {"RIFF but not WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, false},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, false},
    };
    for (const HeaderRow& row : rows) {
        SCOPED_TRACE(row.name);
        CWaveFile f;
        // Each row must open or fail as its flag says. An unexpected result stops at that row,
        // since nothing after it can be checked.
        ASSERT_EQ(f.Open(Put("f.wav", row.file), CWaveFile::kModeRead), row.opens);
        if (!row.opens) {
            // After a failed open the object is closed and Read returns 0 rather than leftover
            // data.
            EXPECT_EQ(f.GetMode(), CWaveFile::kModeClosed);
            uint8_t buf[16];
            EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
            continue;
        }
        CodingParams p;
        f.GetParams(p);
        EXPECT_EQ(p.CodingType, row.type);
        EXPECT_EQ(p.Samplerate, row.rate);
        EXPECT_EQ(p.DeviceMode, row.mode);
        EXPECT_EQ(p.CodingRate, row.codingRate);
        // FrameBytes is the bytes per sample frame for PCM and G.711: 4 for 16-bit stereo, 1 for
        // 8-bit mono. It is 0 for MPEG.
        EXPECT_EQ(p.FrameBytes, row.frameBytes);
        EXPECT_EQ(f.GetDataSize(), row.dataSize);
        std::vector<uint8_t> back(200);
        // Asking for 200 bytes returns only the data chunk's 100.
        ASSERT_EQ(f.Read(back.data(), 200), row.dataSize);
        back.resize(row.dataSize);
        EXPECT_EQ(back, audio);
    }
}

TEST_F(WaveFileReadTest, RawMpegFramesAreRecognisedByTheirFirstHeader) {
    struct Row {
        const char* name;
        std::vector<uint8_t> head;
        bool opens;
        int32_t type = 0, rate = 0, mode = 0, codingRate = 0;
    };
    // Each row holds only the first four bytes of a stream. The expected format must come from
    // them alone.
    const std::vector<Row> rows = {
        {"mpeg-1 layer 3 128k 44100 joint",
         {0xFF, 0xFB, 0x90, 0x44},
         true,
         CT_MPEG_L3,
         44100,
         DM_JOINT_STEREO,
         128000},
        {"mpeg-1 layer 2 256k 48000 stereo",
         {0xFF, 0xFD, 0xC4, 0x04},
         true,
         CT_MPEG_L2,
         48000,
         DM_STEREO,
         256000},
        {"mpeg-1 layer 2 384k 32000 dual",
         {0xFF, 0xFC, 0xE8, 0x80},
         true,
         CT_MPEG_L2,
         32000,
         DM_DUAL_MONO,
         384000},
        {"mpeg-1 layer 3 320k 48000 mono",
         {0xFF, 0xFA, 0xE4, 0xC0},
         true,
         CT_MPEG_L3,
         48000,
         DM_MONO,
         320000},
        {"mpeg-2 layer 3 64k 22050 mono", {0xFF, 0xF3, 0x80, 0xC0}, true, CT_MPEG_L3, 22050, DM_MONO, 64000},
        {"mpeg-2 layer 2 160k 24000 stereo",
         {0xFF, 0xF5, 0xE4, 0x00},
         true,
         CT_MPEG_L2,
         24000,
         DM_STEREO,
         160000},
        {"free format", {0xFF, 0xFD, 0x04, 0x00}, true, CT_MPEG_L2, 48000, DM_STEREO, 0},
        {"layer 1", {0xFF, 0xFF, 0x90, 0x00}, false},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x00}, false},
        {"rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, false},
        {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x00}, false},
        {"mpeg 2.5 sync", {0xFF, 0xE3, 0x90, 0x00}, false},
        {"no sync", {0xFE, 0xFB, 0x90, 0x00}, false},
        {"three bytes", {0xFF, 0xFB, 0x90}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> file = row.head;
        // Four-byte heads are filled out to 1000 bytes with 0x55. The three-byte row stays at
        // three bytes, too short for a header.
        if (file.size() == 4) file.resize(1000, 0x55);
        CWaveFile f;
        ASSERT_EQ(f.Open(Put("f.mp3", file), CWaveFile::kModeRead), row.opens);
        if (!row.opens) continue;
        CodingParams p;
        f.GetParams(p);
        EXPECT_EQ(p.CodingType, row.type);
        EXPECT_EQ(p.Samplerate, row.rate);
        EXPECT_EQ(p.DeviceMode, row.mode);
        EXPECT_EQ(p.CodingRate, row.codingRate);
        // A bare stream has no header of its own, so data starts at offset 0 and spans the whole
        // file, the frame header included.
        EXPECT_EQ(f.GetDataOffset(), 0);
        EXPECT_EQ(f.GetDataSize(), 1000u);
        std::vector<uint8_t> back(1000);
        EXPECT_EQ(f.Read(back.data(), 1000), 1000u);
        EXPECT_EQ(back, file);
    }
}

TEST_F(WaveFileReadTest, ReadsInPiecesNeverPassTheDataChunk) {
    // An odd size, 1001, read in 64-byte pieces leaves a 41-byte last piece after 15 full ones.
    std::vector<uint8_t> audio = Audio(1001);
    // A chunk behind the audio must not leak into what Read returns.
    std::vector<uint8_t> file = RiffImage(
        {{"fmt ", FmtBody(1, 1, 8000, 16)}, {"data", audio}, {"LIST", std::vector<uint8_t>(50, 0xEE)}});
    CWaveFile f;
    ASSERT_TRUE(f.Open(Put("f.wav", file), CWaveFile::kModeRead));
    std::vector<uint8_t> back;
    uint8_t buf[64];
    for (uint32_t n; (n = f.Read(buf, sizeof buf)) > 0;) back.insert(back.end(), buf, buf + n);
    EXPECT_EQ(back, audio);
    // Once at the end, Read keeps returning 0.
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
}

TEST_F(WaveFileReadTest, EveryTruncationOfAFileOpensConsistentlyOrFails) {
    CWaveFile w;
    // Both the header and the bext extension are written, so the cuts pass through every part of a
    // full header.
    w.WriteHeader = 1;
    w.WriteBext = 1;
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_MPEG_L2;
    p.Samplerate = 48000;
    p.DeviceMode = DM_JOINT_STEREO;
    p.CodingRate = 256000;
    // A Layer II frame holds 1152 samples: 1152 / 48000 s at 256000 bit/s is 768 bytes.
    p.FrameBytes = 768;
    w.SetParams(p);
    ASSERT_TRUE(w.Open(PathOf("whole"), CWaveFile::kModeWrite));
    std::vector<uint8_t> audio = Audio(300);
    ASSERT_TRUE(w.Write(audio.data(), 300));
    ASSERT_TRUE(w.Close());
    std::string whole = ReadAll(PathOf("whole"));
    // The audio is written last, so the data chunk's contents start 300 bytes before the end.
    const size_t dataOffset = whole.size() - 300;

    // Cut the same file shorter and shorter, one byte at a time.
    for (size_t len = whole.size() + 1; len-- > 0;) {
        SCOPED_TRACE(len);
        fs::resize_file(PathOf("whole"), len);
        CWaveFile f;
        bool opened = f.Open(PathOf("whole"), CWaveFile::kModeRead);
        // The header ends with the data chunk's 8 bytes; only the audio may be missing.
        EXPECT_EQ(opened, len >= dataOffset);
        if (!opened) continue;
        EXPECT_EQ(f.GetDataOffset(), static_cast<int64_t>(dataOffset));
        // The stored size still says 300, yet the reported size is only what remains, down to 0 at
        // len == dataOffset.
        EXPECT_EQ(f.GetDataSize(), len - dataOffset);
        std::vector<uint8_t> back(400);
        // Read returns only what the file still holds.
        EXPECT_EQ(f.Read(back.data(), 400), len - dataOffset);
    }
}

TEST_F(WaveFileReadTest, FilesThatAreNotRegularFilesAreRefused) {
    CWaveFile f;
    // A directory and a missing path are both refused.
    EXPECT_FALSE(f.Open(dir_.string(), CWaveFile::kModeRead));
    EXPECT_FALSE(f.Open(PathOf("missing.wav"), CWaveFile::kModeRead));
    ASSERT_EQ(mkfifo(PathOf("pipe.wav").c_str(), 0600), 0);
    // Would block for ever if the FIFO were opened for reading like a file.
    EXPECT_FALSE(f.Open(PathOf("pipe.wav"), CWaveFile::kModeRead));
    // After these failures the object stays closed.
    EXPECT_EQ(f.GetMode(), CWaveFile::kModeClosed);
}

TEST_F(WaveFileReadTest, AWalkThroughMillionsOfEmptyChunksEndsWithoutFinding) {
    // 70000 empty chunk headers before the "data" chunk: more than a real
    // file ever has, so the walk gives up instead of reading them all.
    std::vector<TestChunk> chunks = {{"fmt ", FmtBody(1, 1, 8000, 16)}};
    // Each empty chunk is 8 header bytes, 560000 bytes in all.
    for (int i = 0; i < 70000; ++i) chunks.push_back({"pad ", {}});
    chunks.push_back({"data", Audio(10)});
    CWaveFile f;
    EXPECT_FALSE(f.Open(Put("f.wav", RiffImage(chunks)), CWaveFile::kModeRead));

    // Removing 60000 of them leaves 10000 empty chunks, which the walk does get through. Its limit
    // therefore lies between 10000 and 70000.
    chunks.erase(chunks.begin() + 1, chunks.begin() + 60001);
    EXPECT_TRUE(f.Open(Put("f.wav", RiffImage(chunks)), CWaveFile::kModeRead));
}

}  // namespace
}  // namespace kestrel::test
