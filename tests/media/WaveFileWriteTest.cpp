// Tests of CWaveFile writing: Broadcast WAVE chunks, sizes, the bext stamp and the checks of an outside tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "media/OutsideTool.h"
#include "media/WaveBytes.h"
#include "media/WaveFile.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// Starts from CodingParams::Cleared(), so any field not set here keeps its cleared value;
// codingRate and frameBytes default to 0, which the PCM rows below rely on.
CodingParams Format(int32_t type, int32_t rate, int32_t mode, int32_t codingRate = 0,
                    int32_t frameBytes = 0) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = type;
    p.Samplerate = rate;
    p.DeviceMode = mode;
    p.CodingRate = codingRate;
    p.FrameBytes = frameBytes;
    return p;
}

// Loads a whole file as bytes so tests can index it by offset.
std::vector<uint8_t> Bytes(const fs::path& p) {
    std::string s = ReadAll(p);
    return {s.begin(), s.end()};
}

// The same n and seed always give the same bytes, so audio written to a file can be compared byte
// for byte with a fresh copy.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step in 32-bit unsigned arithmetic, which wraps modulo 2^32 rather
        // than overflowing.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, since the cast keeps only the low byte of the shifted
        // value.
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

std::string Field(const std::vector<uint8_t>& b, size_t at, size_t n) {
    // Copies n raw bytes from offset at, NUL bytes included; at + n must not exceed b.size().
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// Text of a NUL-terminated field.
std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
    std::string s = Field(b, at, n);
    // With no NUL in the field, find returns npos and the whole field is kept.
    return s.substr(0, s.find('\0'));
}

// Fixture whose tests write their files into the TempDirTest directory through PathOf.
class WaveFileWriteTest : public TempDirTest {
protected:
    // Writes a BWF file with the given format and audio; returns its bytes.
    std::vector<uint8_t> WriteFile(const CodingParams& p, const std::vector<uint8_t>& audio, bool bext = true,
                                   const std::string& name = "take") {
        CWaveFile f;
        f.WriteHeader = 1;
        f.WriteBext = bext ? 1 : 0;
        f.Extension = ".Wav";
        // These fixed texts are what the outside-tool test expects back from the bext chunk, and
        // SourceText becomes the T= value at the end of the coding history.
        f.Description = "Morning show";
        f.Originator = "Studio 2";
        f.OriginatorReference = "REF-0001";
        f.SourceText = "received";
        f.SetParams(p);
        // The file lands under name plus Extension, which is why the bytes are read back from name
        // + ".Wav".
        EXPECT_TRUE(f.Open(PathOf(name), CWaveFile::kModeWrite));
        // Feeds the audio in 7000-byte pieces so several Write calls must append in order; 768000
        // bytes take 109 full pieces and a last one of 5000.
        for (size_t at = 0; at < audio.size(); at += 7000) {
            size_t n = std::min<size_t>(7000, audio.size() - at);
            EXPECT_TRUE(f.Write(audio.data() + at, static_cast<uint32_t>(n)));
        }
        // Close must succeed before the bytes are read, since the chunk sizes are only final after
        // it.
        EXPECT_TRUE(f.Close());
        return Bytes(PathOf(name + ".Wav"));
    }
};

TEST_F(WaveFileWriteTest, FourSecondsOfStereoPcmHaveTheirFactAndDataSizes) {
    // 768000 bytes are four seconds of 16-bit stereo at 48000 Hz: 48000 × 2 channels × 2 bytes =
    // 192000 bytes a second.
    std::vector<uint8_t> audio = Pattern(768000);
    std::vector<uint8_t> file = WriteFile(Format(CT_PCM, 48000, DM_STEREO), audio);

    EXPECT_EQ(Field(file, 0, 4), "RIFF");
    // The RIFF size counts everything after its own 8-byte id and size field.
    EXPECT_EQ(GetLe(file, 4, 4), file.size() - 8);
    EXPECT_EQ(Field(file, 8, 4), "WAVE");
    // ListChunks offsets serve as the start of each chunk's body, as the fact read and the data
    // end check below show.
    std::vector<FoundChunk> chunks = ListChunks(file);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].id, "fmt ");
    // 18 bytes: the 16 basic fields plus the 2-byte extra-size field, which is 0 here.
    EXPECT_EQ(chunks[0].size, 18u);
    EXPECT_EQ(chunks[1].id, "bext");
    // 858 bytes: 602 bytes of fixed fields followed by the 256-byte coding history that later
    // tests read at offset 602.
    EXPECT_EQ(chunks[1].size, 858u);
    EXPECT_EQ(chunks[2].id, "fact");
    EXPECT_EQ(chunks[2].size, 4u);
    // The fact value is the data size in 16-bit samples across both channels, 768000 / 2 = 384000,
    // not the 192000 sample frames.
    EXPECT_EQ(GetLe(file, chunks[2].offset, 4), 384000u);
    EXPECT_EQ(chunks[3].id, "data");
    EXPECT_EQ(chunks[3].size, 768000u);
    // Data is the last chunk and the file ends with the audio, with nothing after it.
    EXPECT_EQ(chunks[3].offset + 768000, file.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + static_cast<long>(chunks[3].offset)));

    const std::vector<uint8_t> fmt(file.begin() + static_cast<long>(chunks[0].offset),
                                   file.begin() + static_cast<long>(chunks[0].offset) + 18);
    std::vector<uint8_t> expected;
    PutLe(expected, 1, 2);       // PCM
    PutLe(expected, 2, 2);       // channels
    PutLe(expected, 48000, 4);   // rate
    // 48000 frames a second × 4 bytes per frame.
    PutLe(expected, 192000, 4);  // bytes per second
    // 2 channels × 2 bytes.
    PutLe(expected, 4, 2);       // block alignment
    PutLe(expected, 16, 2);      // bits
    PutLe(expected, 0, 2);       // extra size
    EXPECT_EQ(fmt, expected);
}

TEST_F(WaveFileWriteTest, WithoutBextOnlyFmtFactAndDataFollowTheRiffHeader) {
    // Passing false for bext leaves the bext chunk out.
    std::vector<uint8_t> file = WriteFile(Format(CT_PCM, 44100, DM_MONO), Pattern(1000), false);
    std::vector<FoundChunk> chunks = ListChunks(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].id, "fmt ");
    EXPECT_EQ(chunks[1].id, "fact");
    // 1000 bytes of 16-bit mono give 500 samples.
    EXPECT_EQ(GetLe(file, chunks[1].offset, 4), 500u);
    EXPECT_EQ(chunks[2].id, "data");
    EXPECT_EQ(chunks[2].size, 1000u);
}

TEST_F(WaveFileWriteTest, DataSizeReadsUnknownWhileWritingAndRealAfterClose) {
    CWaveFile f;
    f.WriteHeader = 1;
    f.WriteBext = 1;
    f.SetParams(Format(CT_PCM, 48000, DM_STEREO));
    // No Extension is set, so the file keeps the name given to Open.
    ASSERT_TRUE(f.Open(PathOf("live.wav"), CWaveFile::kModeWrite));
    std::vector<uint8_t> audio = Pattern(4000);
    ASSERT_TRUE(f.Write(audio.data(), 4000));

    // The file is read while still open, so header and audio must already be in the file after
    // Write.
    std::vector<uint8_t> during = Bytes(PathOf("live.wav"));
    std::optional<FoundChunk> data = FindChunk(ListChunks(during), "data");
    ASSERT_TRUE(data.has_value());
    // While writing, the data size holds 0xFFFFFFFF as a placeholder for an unknown length.
    EXPECT_EQ(data->size, 0xFFFFFFFFu);
    // The 4000 audio bytes follow the data header directly.
    EXPECT_EQ(during.size(), data->offset + 4000);

    // A file whose writer never closed it still reads to its end.
    CWaveFile reader;
    ASSERT_TRUE(reader.Open(PathOf("live.wav"), CWaveFile::kModeRead));
    // Despite the placeholder size, the reader reports the 4000 bytes the file holds after the
    // data header.
    EXPECT_EQ(reader.GetDataSize(), 4000u);

    ASSERT_TRUE(f.Close());
    std::vector<uint8_t> after = Bytes(PathOf("live.wav"));
    // Close patches the sizes in place, so the file keeps its length.
    EXPECT_EQ(after.size(), during.size());
    data = FindChunk(ListChunks(after), "data");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size, 4000u);
    // The RIFF size is set to match the final length as well.
    EXPECT_EQ(GetLe(after, 4, 4), after.size() - 8);
}

TEST_F(WaveFileWriteTest, ClosedWithoutAudioTheDataSizeStaysUnknown) {
    // With no audio, Write is never called; the data chunk keeps its placeholder and its body
    // starts at the very end of the file.
    std::vector<uint8_t> file = WriteFile(Format(CT_PCM, 48000, DM_MONO), {});
    std::optional<FoundChunk> data = FindChunk(ListChunks(file), "data");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size, 0xFFFFFFFFu);
    EXPECT_EQ(data->offset, file.size());
}

// One writable format: its parameters and what the file must hold after 4608 bytes of audio.
struct FormatRow {
    const char* name;
    CodingParams params;
    std::vector<uint8_t> fmt;  // the whole "fmt " chunk body
    // Expected coding history text, compared up to its first NUL.
    std::string history;
    int mextSoundInfo;  // -1: no "mext" chunk
    uint32_t fact;      // for 4608 bytes of audio
};

// Builds a byte image from (value, width) pairs appended in order with PutLe, e.g. {{1, 2}, {2,
// 2}} gives the bytes 01 00 02 00.
std::vector<uint8_t> Le(std::initializer_list<std::pair<uint32_t, int>> fields) {
    std::vector<uint8_t> out;
    for (auto [v, n] : fields) PutLe(out, v, n);
    return out;
}

TEST_F(WaveFileWriteTest, EachWritableFormatHasItsFmtMextFactAndCodingHistory) {
    // In the coded rows the bytes-per-second field is CodingRate / 8, e.g. 256000 / 8 = 32000, and
    // the block alignment is FrameBytes; the MPEG fact values are whole frames in 4608 bytes times
    // 1152, e.g. 4608 / 864 = 5.33 gives 5 × 1152. The two lowest PCM rates carry an extra first
    // line in the coding history.
    const std::vector<FormatRow> rows = {
        {"pcm mono 8000", Format(CT_PCM, 8000, DM_MONO),
         Le({{1, 2}, {1, 2}, {8000, 4}, {16000, 4}, {2, 2}, {16, 2}, {0, 2}}),
         "A=G711,F=8000,B=64,M=Mono,T=Telephone\r\nA=PCM,F=8000,W=16,M=Mono,T=received", -1, 2304},
        {"pcm mono 12000", Format(CT_PCM, 12000, DM_MONO),
         Le({{1, 2}, {1, 2}, {12000, 4}, {24000, 4}, {2, 2}, {16, 2}, {0, 2}}),
         "A=G722,F=16000,B=64,M=Mono,T=ISDN codec\r\nA=PCM,F=12000,W=16,M=Mono,T=received", -1, 2304},
        {"pcm stereo 32000", Format(CT_PCM, 32000, DM_STEREO),
         Le({{1, 2}, {2, 2}, {32000, 4}, {128000, 4}, {4, 2}, {16, 2}, {0, 2}}),
         "A=PCM,F=32000,W=16,M=Stereo,T=received", -1, 2304},
        {"a-law mono", Format(CT_G711, 8000, DM_MONO, 64000, 80),
         Le({{6, 2}, {1, 2}, {8000, 4}, {8000, 4}, {80, 2}, {16, 2}, {0, 2}}),
         "A=G711,F=8000,W=16,M=Mono,T=received", -1, 4608},
        {"mu-law mono", Format(CT_G711_ALT, 8000, DM_MONO, 64000, 80),
         Le({{7, 2}, {1, 2}, {8000, 4}, {8000, 4}, {80, 2}, {16, 2}, {0, 2}}),
         "A=G711,F=8000,W=16,M=Mono,T=received", -1, 4608},
        {"layer 2 48000 joint stereo", Format(CT_MPEG_L2, 48000, DM_JOINT_STEREO, 256000, 768),
         Le({{0x50, 2},
             {2, 2},
             {48000, 4},
             {32000, 4},
             {768, 2},
             {0, 2},
             {22, 2},
             {2, 2},
             {256000, 4},
             {3, 2},
             {15, 2},
             {1, 2},
             {0x10, 2},
             {0, 4},
             {0, 4}}),
         "A=MPEG1L2,F=48000,B=256,W=16,M=JointStereo,T=received", 3, 6 * 1152},
        {"layer 2 24000 mono", Format(CT_MPEG_L2, 24000, DM_MONO, 64000, 192),
         Le({{0x50, 2},
             {1, 2},
             {24000, 4},
             {8000, 4},
             {192, 2},
             {0, 2},
             {22, 2},
             {2, 2},
             {64000, 4},
             {8, 2},
             {0, 2},
             {1, 2},
             {0, 2},
             {0, 4},
             {0, 4}}),
         "A=MPEG2L2,F=24000,B=64,W=16,M=Mono,T=received", 3, 24 * 1152},
        {"layer 2 dual channel", Format(CT_MPEG_L2, 32000, DM_DUAL_MONO, 192000, 864),
         Le({{0x50, 2},
             {2, 2},
             {32000, 4},
             {24000, 4},
             {864, 2},
             {0, 2},
             {22, 2},
             {2, 2},
             {192000, 4},
             {4, 2},
             {0, 2},
             {1, 2},
             {0x10, 2},
             {0, 4},
             {0, 4}}),
         "A=MPEG1L2,F=32000,B=192,W=16,M=DualChannel,T=received", 3, 5 * 1152},
        {"layer 3 44100", Format(CT_MPEG_L3, 44100, DM_STEREO, 128000, 417),
         Le({{0x55, 2},
             {2, 2},
             {44100, 4},
             {16000, 4},
             {417, 2},
             {0, 2},
             {12, 2},
             {1, 2},
             {2, 4},
             {417, 2},
             {1, 2},
             {1393, 2}}),
         "A=MPEG1L3,F=44100,B=128,W=16,M=Stereo,T=received", 7, 11 * 1152},
        {"layer 3 48000", Format(CT_MPEG_L3, 48000, DM_STEREO, 128000, 384),
         Le({{0x55, 2},
             {2, 2},
             {48000, 4},
             {16000, 4},
             {384, 2},
             {0, 2},
             {12, 2},
             {1, 2},
             {2, 4},
             {384, 2},
             {1, 2},
             {1393, 2}}),
         "A=MPEG1L3,F=48000,B=128,W=16,M=Stereo,T=received", 3, 12 * 1152},
        {"layer 3 22050", Format(CT_MPEG_L3, 22050, DM_MONO, 32000, 209),
         Le({{0x55, 2},
             {1, 2},
             {22050, 4},
             {4000, 4},
             {209, 2},
             {0, 2},
             {12, 2},
             {1, 2},
             {2, 4},
             {209, 2},
             {1, 2},
             {1393, 2}}),
         "A=MPEG2L3,F=22050,B=32,W=16,M=Mono,T=received", 7, 22 * 1152},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes its own file, named after the row, with the same 4608 bytes of audio.
        std::vector<uint8_t> file = WriteFile(row.params, Pattern(4608), true, row.name);
        std::vector<FoundChunk> chunks = ListChunks(file);
        std::optional<FoundChunk> fmt = FindChunk(chunks, "fmt ");
        ASSERT_TRUE(fmt.has_value());
        // Layer 2 rows hold 40 bytes (18 plus a 22-byte extension) and layer 3 rows 30 (18 plus
        // 12), so the size is checked before the bytes are compared.
        ASSERT_EQ(fmt->size, row.fmt.size());
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<long>(fmt->offset),
                                       file.begin() + static_cast<long>(fmt->offset + fmt->size)),
                  row.fmt);

        std::optional<FoundChunk> bext = FindChunk(chunks, "bext");
        ASSERT_TRUE(bext.has_value());
        // The coding history starts 602 bytes into the bext body and fills 256 bytes.
        EXPECT_EQ(Text(file, bext->offset + 602, 256), row.history);

        std::optional<FoundChunk> mext = FindChunk(chunks, "mext");
        // Only the MPEG rows carry a mext chunk.
        if (row.mextSoundInfo < 0) {
            EXPECT_FALSE(mext.has_value());
        } else {
            ASSERT_TRUE(mext.has_value());
            // A 12-byte body: sound info, frame bytes, the value 3, then six zero bytes.
            ASSERT_EQ(mext->size, 12u);
            EXPECT_EQ(GetLe(file, mext->offset, 2), static_cast<uint32_t>(row.mextSoundInfo));
            EXPECT_EQ(GetLe(file, mext->offset + 2, 2), static_cast<uint32_t>(row.params.FrameBytes));
            EXPECT_EQ(GetLe(file, mext->offset + 4, 2), 3u);
            EXPECT_EQ(Field(file, mext->offset + 6, 6), std::string(6, '\0'));
            // mext must come after bext.
            EXPECT_LT(bext->offset, mext->offset);
        }
        std::optional<FoundChunk> fact = FindChunk(chunks, "fact");
        ASSERT_TRUE(fact.has_value());
        EXPECT_EQ(GetLe(file, fact->offset, 4), row.fact);
        // Whatever else is written, data is the last chunk and holds all 4608 bytes.
        EXPECT_EQ(chunks.back().id, "data");
        EXPECT_EQ(chunks.back().size, 4608u);
    }
}

TEST_F(WaveFileWriteTest, FormatsThatCannotBeWrittenFailOpen) {
    // Coding types the writer has no layout for, plus PCM with an unusable mode or a zero rate.
    const std::vector<std::pair<const char*, CodingParams>> rows = {
        {"g722", Format(CT_G722, 16000, DM_MONO, 64000)},
        {"lossless", Format(CT_LOSSLESS, 48000, DM_STEREO)},
        {"opus", Format(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000)},
        {"layer 1", Format(CT_MPEG_L1, 48000, DM_STEREO, 192000)},
        {"mono mix mode", Format(CT_PCM, 48000, DM_MONO_MIX)},
        {"no mode", Format(CT_PCM, 48000, 0)},
        {"no rate", Format(CT_PCM, 0, DM_STEREO)},
    };
    for (const auto& [name, params] : rows) {
        SCOPED_TRACE(name);
        CWaveFile f;
        f.WriteHeader = 1;
        f.WriteBext = 1;
        f.SetParams(params);
        // Open must fail for each, leave the object closed and make a later Write fail too.
        EXPECT_FALSE(f.Open(PathOf(name), CWaveFile::kModeWrite));
        EXPECT_EQ(f.GetMode(), CWaveFile::kModeClosed);
        uint8_t byte = 0;
        EXPECT_FALSE(f.Write(&byte, 1));
    }
}

TEST_F(WaveFileWriteTest, WithoutHeaderOnlyTheAudioIsWritten) {
    // Either WriteHeader 0 or a coding type of CT_NONE turns off every header.
    const std::vector<std::pair<const char*, std::pair<int, int32_t>>> rows = {
        {"WriteHeader 0", {0, CT_MPEG_L3}},
        {"coding type 0", {1, CT_NONE}},
    };
    for (const auto& [name, setup] : rows) {
        SCOPED_TRACE(name);
        CWaveFile f;
        f.WriteHeader = setup.first;
        f.WriteBext = 1;
        f.Extension = ".mp3";
        f.SetParams(Format(setup.second, 48000, DM_STEREO, 128000, 384));
        ASSERT_TRUE(f.Open(PathOf(name), CWaveFile::kModeWrite));
        std::vector<uint8_t> audio = Pattern(1234);
        ASSERT_TRUE(f.Write(audio.data(), 1234));
        ASSERT_TRUE(f.Close());
        // The file is exactly the audio, stored under the name plus Extension.
        EXPECT_EQ(Bytes(PathOf(std::string(name) + ".mp3")), audio);
    }
}

TEST_F(WaveFileWriteTest, OpenRefusesModesOtherThanReadAndWrite) {
    // Only kModeRead and kModeWrite are accepted; these other values must be refused.
    for (int mode : {0, 11, 21, 30}) {
        SCOPED_TRACE(mode);
        CWaveFile f;
        f.WriteHeader = 1;
        f.SetParams(Format(CT_PCM, 48000, DM_STEREO));
        EXPECT_FALSE(f.Open(PathOf("x.wav"), mode));
        EXPECT_EQ(f.GetMode(), CWaveFile::kModeClosed);
    }
    // Refused modes create no file at all.
    EXPECT_FALSE(fs::exists(PathOf("x.wav")));
}

TEST_F(WaveFileWriteTest, CloseFailsWhenTheFormatChangedItsChunkSizes) {
    CWaveFile f;
    f.WriteHeader = 1;
    // Open lays out a PCM header with an 18-byte fmt chunk.
    f.SetParams(Format(CT_PCM, 48000, DM_STEREO));
    ASSERT_TRUE(f.Open(PathOf("x.wav"), CWaveFile::kModeWrite));
    // Layer 2 needs a 40-byte fmt chunk and a mext chunk, so the chunk sizes Close would write no
    // longer match those laid out at Open.
    f.SetParams(Format(CT_MPEG_L2, 48000, DM_STEREO, 256000, 768));
    // Close reports the failure but still closes the object.
    EXPECT_FALSE(f.Close());
    EXPECT_EQ(f.GetMode(), CWaveFile::kModeClosed);
}

TEST_F(WaveFileWriteTest, BextTextsAreCutToTheirFieldsAndStampedWithTheCreationTime) {
    CWaveFile f;
    f.WriteHeader = 1;
    f.WriteBext = 1;
    // Each text is longer than its bext field except the reference, which fits with its last byte
    // left for the NUL.
    f.Description = std::string(300, 'd');
    f.Originator = std::string(40, 'o');
    f.OriginatorReference = "exactly thirty-one characters!!";
    f.SourceText = std::string(300, 's');
    f.SetParams(Format(CT_PCM, 48000, DM_STEREO));
    ASSERT_TRUE(f.Open(PathOf("t.wav"), CWaveFile::kModeWrite));
    ASSERT_TRUE(f.Close());

    std::vector<uint8_t> file = Bytes(PathOf("t.wav"));
    std::optional<FoundChunk> bext = FindChunk(ListChunks(file), "bext");
    ASSERT_TRUE(bext.has_value());
    const size_t b = bext->offset;
    // Description fills 256 bytes: 255 characters, then a NUL.
    EXPECT_EQ(Field(file, b, 256), std::string(255, 'd') + '\0');
    // Originator: 31 characters, then a NUL, in a 32-byte field.
    EXPECT_EQ(Field(file, b + 256, 32), std::string(31, 'o') + '\0');
    // 31 characters fit exactly, leaving the last byte for the NUL.
    EXPECT_EQ(Field(file, b + 288, 32), std::string("exactly thirty-one characters!!") + '\0');
    std::string history = Field(file, b + 602, 256);
    EXPECT_EQ(history.back(), '\0');
    // The prefix is 30 characters, so SourceText is cut to 225 to keep the history at 255
    // characters plus its NUL.
    EXPECT_EQ(Text(file, b + 602, 256),
              std::string("A=PCM,F=48000,W=16,M=Stereo,T=") + std::string(225, 's'));

    // Creation date and time are 10 and 8 characters at bext offsets 320 and 330.
    std::string date = Field(file, b + 320, 10);
    std::string time = Field(file, b + 330, 8);
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\d)"))) << date;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(time, m, std::regex(R"((\d\d):(\d\d):(\d\d))"))) << time;
    // Seconds since midnight of the written time, e.g. 01:00:00 gives 3600.
    uint64_t seconds = std::stoul(m[1]) * 3600 + std::stoul(m[2]) * 60 + std::stoul(m[3]);
    // The time reference is those seconds times the 48000 Hz rate; the largest, 86399 × 48000 =
    // 4147152000, still fits in 32 bits, so the high word at 342 stays 0.
    EXPECT_EQ(GetLe(file, b + 338, 4), seconds * 48000);
    EXPECT_EQ(GetLe(file, b + 342, 4), 0u);
    // The version field at 346 is 0.
    EXPECT_EQ(GetLe(file, b + 346, 2), 0u);
    // The 254 bytes from 348 up to the coding history are all zero.
    EXPECT_EQ(Field(file, b + 348, 254), std::string(254, '\0'));
}

TEST_F(WaveFileWriteTest, RewriteAtCloseKeepsTheCreationStampAndRenewsTheTexts) {
    CWaveFile f;
    f.WriteHeader = 1;
    f.WriteBext = 1;
    f.Description = "first";
    f.SourceText = "a";
    f.SetParams(Format(CT_PCM, 48000, DM_MONO));
    ASSERT_TRUE(f.Open(PathOf("t.wav"), CWaveFile::kModeWrite));

    // Stand in for a recording that began on another day: the stamp the
    // file carries is what the rewrite must keep.
    std::vector<uint8_t> file = Bytes(PathOf("t.wav"));
    // The bext offset is taken from the file as Open wrote it.
    std::optional<FoundChunk> bext = FindChunk(ListChunks(file), "bext");
    ASSERT_TRUE(bext.has_value());
    // Date and time form one 18-byte run starting at offset 320.
    const std::string stamp = "1999-12-3123:59:58";
    {
        // The stream closes at the end of this block, so its bytes are written out before Write
        // and Close touch the file.
        std::fstream io(PathOf("t.wav"), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(bext->offset + 320));
        io.write(stamp.data(), static_cast<std::streamsize>(stamp.size()));
        // The bytes 1, 2, 3, 4 read as 0x04030201 in little-endian order; the zero high word
        // follows.
        const uint8_t reference[8] = {1, 2, 3, 4, 0, 0, 0, 0};
        io.write(reinterpret_cast<const char*>(reference), 8);
    }
    // These texts change after Open, so the rewrite at Close must take the new ones.
    f.Description = "second";
    f.SourceText = "b";
    std::vector<uint8_t> audio = Pattern(96);
    ASSERT_TRUE(f.Write(audio.data(), 96));
    ASSERT_TRUE(f.Close());

    file = Bytes(PathOf("t.wav"));
    bext = FindChunk(ListChunks(file), "bext");
    ASSERT_TRUE(bext.has_value());
    // Close keeps the stamp and time reference found in the file rather than writing the current
    // time.
    EXPECT_EQ(Field(file, bext->offset + 320, 18), stamp);
    EXPECT_EQ(GetLe(file, bext->offset + 338, 4), 0x04030201u);
    EXPECT_EQ(Text(file, bext->offset, 256), "second");
    // The coding history is rebuilt with the new SourceText.
    EXPECT_EQ(Text(file, bext->offset + 602, 256), "A=PCM,F=48000,W=16,M=Mono,T=b");
}

TEST_F(WaveFileWriteTest, WriteBeyondFourGibibytesIsRefusedAndTheFileStaysConsistent) {
    CWaveFile f;
    f.WriteHeader = 1;
    f.SetParams(Format(CT_PCM, 48000, DM_STEREO));
    ASSERT_TRUE(f.Open(PathOf("long.wav"), CWaveFile::kModeWrite));
    std::vector<uint8_t> audio = Pattern(64);
    ASSERT_TRUE(f.Write(audio.data(), 64));
    // Grow the file (sparsely) to just under the 32-bit limit, as hours of
    // recording would.
    std::error_code ec;
    // Leaves room for exactly 10 more bytes below 0xFFFFFFFF; where the file system cannot do
    // this, the test is skipped.
    fs::resize_file(PathOf("long.wav"), 0xFFFFFFFFull - 10, ec);
    if (ec) GTEST_SKIP() << "cannot make a sparse 4 GiB file here: " << ec.message();
    // The 10 bytes land after the grown region and bring the file to the limit.
    EXPECT_TRUE(f.Write(audio.data(), 10));
    // A single further byte would pass 0xFFFFFFFF and is refused.
    EXPECT_FALSE(f.Write(audio.data(), 1));
    EXPECT_EQ(fs::file_size(PathOf("long.wav")), 0xFFFFFFFFull);
    // Close still succeeds, and the RIFF size becomes 0xFFFFFFFF - 8.
    EXPECT_TRUE(f.Close());
    std::ifstream in(PathOf("long.wav"), std::ios::binary);
    uint8_t riff[8];
    in.read(reinterpret_cast<char*>(riff), 8);
    EXPECT_EQ(GetLe(std::vector<uint8_t>(riff, riff + 8), 4, 4), 0xFFFFFFFFu - 8);
}

TEST_F(WaveFileWriteTest, WrittenFilesReadBackWithTheirFormat) {
    struct Row {
        const char* name;
        CodingParams written;
        // What GetParams must report once the file is read back.
        int32_t type, rate, mode, codingRate, frameBytes;
    };
    // Read-back values differ from the written ones: G711 comes back with CodingRate 0, MPEG with
    // FrameBytes 0, and PCM with FrameBytes as the bytes per frame, 4 for 16-bit stereo and 2 for
    // mono.
    const std::vector<Row> rows = {
        {"pcm stereo", Format(CT_PCM, 48000, DM_STEREO), CT_PCM, 48000, DM_STEREO, 0, 4},
        {"pcm mono", Format(CT_PCM, 16000, DM_MONO), CT_PCM, 16000, DM_MONO, 0, 2},
        {"a-law", Format(CT_G711, 8000, DM_MONO, 64000, 80), CT_G711, 8000, DM_MONO, 0, 80},
        {"mu-law", Format(CT_G711_ALT, 8000, DM_MONO, 64000, 80), CT_G711_ALT, 8000, DM_MONO, 0, 80},
        // The joint-stereo head mode (3) is not one the reader maps; the
        // channel count decides.
        {"layer 2 joint", Format(CT_MPEG_L2, 48000, DM_JOINT_STEREO, 256000, 768), CT_MPEG_L2, 48000,
         DM_STEREO, 256000, 0},
        {"layer 2 dual", Format(CT_MPEG_L2, 48000, DM_DUAL_MONO, 256000, 768), CT_MPEG_L2, 48000,
         DM_DUAL_MONO, 256000, 0},
        {"layer 2 mono", Format(CT_MPEG_L2, 24000, DM_MONO, 64000, 192), CT_MPEG_L2, 24000, DM_MONO, 64000,
         0},
        {"layer 3", Format(CT_MPEG_L3, 44100, DM_STEREO, 128000, 417), CT_MPEG_L3, 44100, DM_STEREO, 128000,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> audio = Pattern(3000);
        // Written through the fixture, so the file has a bext chunk and the ".Wav" extension.
        WriteFile(row.written, audio, true, row.name);
        CWaveFile f;
        ASSERT_TRUE(f.Open(PathOf(std::string(row.name) + ".Wav"), CWaveFile::kModeRead));
        CodingParams p;
        f.GetParams(p);
        EXPECT_EQ(p.CodingType, row.type);
        EXPECT_EQ(p.Samplerate, row.rate);
        EXPECT_EQ(p.DeviceMode, row.mode);
        EXPECT_EQ(p.CodingRate, row.codingRate);
        EXPECT_EQ(p.FrameBytes, row.frameBytes);
        EXPECT_EQ(f.GetDataSize(), 3000u);
        std::vector<uint8_t> back(4000);
        // Asking for 4000 bytes returns only the 3000 that the data chunk holds.
        EXPECT_EQ(f.Read(back.data(), 4000), 3000u);
        back.resize(3000);
        EXPECT_EQ(back, audio);
    }
}

// --- files checked by libsndfile's inspector ----------------------------

bool HaveSndfileInfo() {
    // Tests that need the tool are skipped when this is false.
    return HaveTool("sndfile-info");
}

// The value printed after "key" up to the end of its line, spaces trimmed.
std::string ValueAfter(const std::string& output, const std::string& key) {
    // A missing key returns a marker string, so a failed EXPECT_EQ shows which key was absent.
    size_t at = output.find(key);
    if (at == std::string::npos) return "<missing " + key + ">";
    at += key.size();
    // With no newline after the key, end is npos and substr takes the rest of the output.
    size_t end = output.find('\n', at);
    std::string v = output.substr(at, end - at);
    // Drops leading spaces, colons and tabs; an all-blank value becomes empty here.
    v.erase(0, v.find_first_not_of(" :\t"));
    // Drops trailing spaces, carriage returns and tabs; on an empty string npos + 1 wraps to 0 and
    // nothing is erased.
    v.erase(v.find_last_not_of(" \r\t") + 1);
    return v;
}

TEST_F(WaveFileWriteTest, AnOutsideToolReadsFormatLengthAndBextOfOurFiles) {
    if (!HaveSndfileInfo()) GTEST_SKIP() << "sndfile-info (package sndfile-programs) is not installed";
    struct Row {
        const char* name;
        CodingParams params;
        size_t bytes;
        const char* channels;
        const char* frames;
        const char* duration;
    };
    // stereo48k: 768000 bytes / 4 bytes per frame = 192000 frames, 4 s at 48000 Hz; mono44k: 88200
    // / 2 = 44100 frames, 1 s.
    const std::vector<Row> rows = {
        {"stereo48k", Format(CT_PCM, 48000, DM_STEREO), 4 * 192000, "2", "192000", "00:00:04.000"},
        {"mono44k", Format(CT_PCM, 44100, DM_MONO), 88200, "1", "44100", "00:00:01.000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(row.params, Pattern(row.bytes), true, row.name);
        const std::string path = PathOf(std::string(row.name) + ".Wav");

        ToolResult info = RunTool("sndfile-info '" + path + "'");
        // The tool must exit with 0; its output is printed on failure.
        ASSERT_EQ(info.status, 0) << info.output;
        // The tool prints the header walk first, then a summary of what it
        // will decode behind a line of dashes.
        size_t dashes = info.output.rfind("-----");
        ASSERT_NE(dashes, std::string::npos) << info.output;
        const std::string walk = info.output.substr(0, dashes);
        const std::string summary = info.output.substr(dashes);
        // Keys in the header walk and in the summary carry different padding, which ValueAfter
        // matches as part of the key.
        EXPECT_EQ(ValueAfter(walk, "Format        "), "0x1 => WAVE_FORMAT_PCM") << info.output;
        EXPECT_EQ(ValueAfter(summary, "Format      "), "0x00010002") << info.output;  // WAV, 16-bit PCM
        EXPECT_EQ(ValueAfter(summary, "Channels    "), row.channels) << info.output;
        EXPECT_EQ(ValueAfter(summary, "Sample Rate "), std::to_string(row.params.Samplerate)) << info.output;
        EXPECT_EQ(ValueAfter(summary, "Frames      "), row.frames) << info.output;
        EXPECT_EQ(ValueAfter(summary, "Duration    "), row.duration) << info.output;
        // The data chunk size reported in the header walk must be the whole audio.
        EXPECT_EQ(ValueAfter(walk, "data "), std::to_string(row.bytes)) << info.output;
        EXPECT_EQ(info.output.find("should be"), std::string::npos) << info.output;

        // The --broadcast run prints the bext fields.
        ToolResult bwf = RunTool("sndfile-info --broadcast '" + path + "'");
        ASSERT_EQ(bwf.status, 0) << bwf.output;
        EXPECT_EQ(ValueAfter(bwf.output, "Description      "), "Morning show") << bwf.output;
        EXPECT_EQ(ValueAfter(bwf.output, "Originator       "), "Studio 2") << bwf.output;
        EXPECT_EQ(ValueAfter(bwf.output, "Origination ref  "), "REF-0001") << bwf.output;
        EXPECT_TRUE(
            std::regex_match(ValueAfter(bwf.output, "Origination date "), std::regex(R"(\d{4}-\d\d-\d\d)")))
            << bwf.output;
        EXPECT_TRUE(
            std::regex_match(ValueAfter(bwf.output, "Origination time "), std::regex(R"(\d\d:\d\d:\d\d)")))
            << bwf.output;
        // The expected coding history comes from BwfCodingHistory with the same params and the
        // "received" source text the fixture sets.
        EXPECT_NE(bwf.output.find(BwfCodingHistory(row.params, "received")), std::string::npos) << bwf.output;
    }
}

}  // namespace
}  // namespace kestrel::test
