// Tests of CLiveRecorder: files per direction or mixed, PCM and MP3, names, and a disk that fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OutsideTool.h"
#include "codec/CodingParams.h"
#include "media/LiveRecorder.h"
#include "media/MpegFileReader.h"
#include "media/Riff.h"
#include "media/WaveFile.h"
#include "media/WaveReader.h"
#include "store/TempDir.h"
#include "support/Tone.h"

namespace kestrel::test {
namespace {

// A fixed start: 2026-12-13 14:05:09 local time.
std::time_t StartTime() {
    // tm_year counts years from 1900 and tm_mon months from 0. mktime reads the fields as local
    // time, so the expected file names carry the same clock reading on any machine.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    // -1 lets mktime decide whether daylight saving applies at that moment, so the result does not
    // hang on a guess here.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Hands `seconds` of a tone to one direction in 10 ms blocks, as the hub does.
void Feed(CLiveRecorder& r, CLiveRecorder::Direction d, double hz, int rate, int channels, double seconds) {
    // One block is a hundredth of a second of frames: 441 at 44100 Hz and 480 at 48000 Hz. A rate
    // not divisible by 100 would lose the remainder in every block.
    const size_t block = static_cast<size_t>(rate / 100);
    // Two seconds make 200 blocks and half a second 50. The product is truncated, so a fraction of
    // a block is dropped.
    const size_t blocks = static_cast<size_t>(seconds * 100);
    for (size_t i = 0; i < blocks; ++i) {
        // The last argument grows by exactly one block per pass (441 frames at 44100 Hz), so
        // successive blocks cover consecutive frame ranges of the tone.
        std::vector<int16_t> pcm = MakeSine(hz, 10000, rate, channels, block, i * block);
        // Put takes a count of bytes of 16-bit samples: 441 mono frames become 882 bytes, and 480
        // stereo frames become 1920.
        const int bytes = static_cast<int>(pcm.size() * 2);
        if (d == CLiveRecorder::kReceived)
            r.PutReceived(pcm.data(), bytes);
        else
            r.PutSent(pcm.data(), bytes);
    }
}

// Collects everything Read gives, in pieces of up to 16384 bytes, until Read returns 0. n / 2
// turns bytes into samples and would drop an odd trailing byte.
std::vector<int16_t> ReadPcm(CWaveReader& reader) {
    std::vector<int16_t> all;
    std::vector<int16_t> buf(8192);
    for (uint32_t n; (n = reader.Read(buf.data(), static_cast<uint32_t>(buf.size() * 2))) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n / 2);
    return all;
}

class LiveRecorderTest : public TempDirTest {
protected:
    // sources picks the directions: 3 records both, 1 only the received one, 0 none, as the cases
    // below show. numFiles gives each direction its own file when 2 and one mixed file when 1.
    // Every recording goes under Recordings in this fixture's temporary directory.
    LiveRecordingSettings Settings(int sources, int numFiles, int codingType = CT_PCM,
                                   int fileType = 0) const {
        LiveRecordingSettings s;
        s.sources = sources;
        s.numFiles = numFiles;
        s.location = (dir_ / "Recordings").string();
        s.codingType = codingType;
        s.fileType = fileType;
        return s;
    }
    // The expected path for a call with "Studio B" started at StartTime(). It matches only when
    // Start got both that remote and that time.
    std::string Recording(const std::string& suffix) const {
        return (dir_ / "Recordings" / ("2026-12-13 14-05-09 Studio B " + suffix)).string();
    }
};

TEST_F(LiveRecorderTest, EachDirectionGoesToItsOwnBroadcastWaveFileAt48kHzStereo) {
    CLiveRecorder r;
    // The received side is set before Start and the sent side only after it, so both orders are
    // exercised. Either way both files come out at 48 kHz stereo.
    r.SetReceiveFormat(44100, DM_MONO);
    ASSERT_TRUE(r.Start(Settings(3, 2), "Studio B", StartTime())) << r.ErrorText();
    r.SetSendFormat(48000, DM_STEREO);
    Feed(r, CLiveRecorder::kReceived, 1000, 44100, 1, 2.0);
    Feed(r, CLiveRecorder::kSent, 440, 48000, 2, 2.0);
    ASSERT_TRUE(r.Stop()) << r.ErrorText();
    // Paths lists the received file before the sent one.
    EXPECT_EQ(r.Paths(), (std::vector<std::string>{Recording("received.wav"), Recording("sent.wav")}));

    struct Want {
        std::string path;
        double hz;
    } wants[] = {{Recording("received.wav"), 1000}, {Recording("sent.wav"), 440}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.path);
        CWaveReader reader;
        ASSERT_TRUE(reader.Open(w.path, CWaveReader::kModeRead));
        CodingParams p;
        reader.GetParams(p);
        EXPECT_EQ(p.CodingType, CT_PCM);
        EXPECT_EQ(p.Samplerate, 48000);
        EXPECT_EQ(p.DeviceMode, DM_STEREO);
        std::vector<int16_t> pcm = ReadPcm(reader);
        // The whole call, less at most one block inside the converter.
        EXPECT_NEAR(static_cast<double>(pcm.size() / 2), 96000, 1200);
        // Guards the tone measurement, which works on frames from 24000 onwards. The 2 s call
        // gives about 96000 frames, well past 60000.
        ASSERT_GT(pcm.size(), 2u * 60000);
        // The mono received tone must show in both channels, so it is copied to left and right
        // rather than put in one.
        for (int ch = 0; ch < 2; ++ch) {
            ToneMeasure m = MeasureTone(pcm, 2, ch, 24000, 24000, w.hz, 48000);
            EXPECT_NEAR(m.frequency, w.hz, 1);
            EXPECT_GT(m.purity, 0.98);
            // The tone was made with amplitude 10000, so 0 dB here means its level survived the
            // conversion to within 1.5 dB.
            EXPECT_NEAR(20 * std::log10(m.SinePeak() / 10000), 0, 1.5);
        }
        // The Broadcast WAVE extension names the call.
        CFile file;
        ASSERT_TRUE(file.Open(w.path, CFile::Access::kRead));
        RiffChunk bext;
        ASSERT_TRUE(FindRiffChunk(file, "bext", &bext));
        // The extension chunk must have exactly the size CWaveFile writes. That also keeps the
        // fixed offsets read below inside it.
        EXPECT_EQ(bext.size, CWaveFile::kBextBytes);
        std::vector<uint8_t> data(bext.size);
        ASSERT_EQ(ReadChunkData(file, bext, data.data(), data.size()), int64_t{bext.size});
        // The description field starts at byte 0 and ends at its first zero byte. It must begin
        // with the call's name.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())).find("Call with Studio B"), 0u);
        // The originator field follows the 256-byte description, at byte 256.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[256])), "Kestrel");
    }
}

// The converters take the filter of the settings: a 44.1 kHz tone leaves far
// less beside itself in the recording with the high-quality resampler.
TEST_F(LiveRecorderTest, ConvertsWithTheFilterOfTheSettings) {
    double residualDb[2] = {0, 0};
    // Both passes record the same 44.1 kHz tone and only the filter differs, so any difference in
    // the residual belongs to the filter.
    for (RateQuality quality : {RateQuality::kStandard, RateQuality::kHigh}) {
        const bool high = quality == RateQuality::kHigh;
        SCOPED_TRACE(high ? "high quality" : "standard");
        LiveRecordingSettings s = Settings(LiveRecordingSettings::kSourceReceived, 2);
        // A separate folder per pass keeps the second file from landing beside the first under a
        // numbered name.
        s.location = (dir_ / (high ? "high" : "standard")).string();
        s.quality = quality;
        CLiveRecorder r;
        r.SetReceiveFormat(44100, DM_MONO);
        ASSERT_TRUE(r.Start(s, "Studio B", StartTime())) << r.ErrorText();
        Feed(r, CLiveRecorder::kReceived, 1000, 44100, 1, 2.0);
        ASSERT_TRUE(r.Stop()) << r.ErrorText();
        ASSERT_EQ(r.Paths().size(), 1u);
        CWaveReader reader;
        ASSERT_TRUE(reader.Open(r.Paths()[0], CWaveReader::kModeRead));
        const std::vector<int16_t> pcm = ReadPcm(reader);
        ASSERT_GT(pcm.size(), 2u * 60000);
        // Half a second (500 whole periods) past the converter's start.
        const ToneMeasure m = MeasureTone(pcm, 2, 0, 24000, 24000, 1000, 48000);
        // purity is the tone's share, so 1 - purity is what lies beside it. The 1e-12 keeps log10
        // away from 0. For example, purity 0.999 gives -30 dB.
        residualDb[high ? 1 : 0] = 10 * std::log10(1 - m.purity + 1e-12);
    }
    std::printf(
        "44.1 kHz tone recorded at 48 kHz: all but the tone %.1f dB (standard), %.1f dB (high quality)\n",
        residualDb[0], residualDb[1]);
    // The high-quality filter must leave at least 20 dB less beside the tone than the standard
    // one.
    EXPECT_LT(residualDb[1], residualDb[0] - 20);
}

TEST_F(LiveRecorderTest, OneFileHoldsBothDirectionsMixed) {
    CLiveRecorder r;
    r.SetReceiveFormat(48000, DM_STEREO);
    // The directions differ in rate and channels, so the 48 kHz stereo file has to take in a 16
    // kHz mono source as well.
    r.SetSendFormat(16000, DM_MONO);
    ASSERT_TRUE(r.Start(Settings(3, 1), "Studio B", StartTime())) << r.ErrorText();
    // Block by block in turn, as a call hands them over: however slowly
    // they come, neither direction is ever a second ahead of the other.
    for (size_t i = 0; i < 200; ++i) {
        // 480 stereo frames at 48 kHz and 160 mono frames at 16 kHz both last 10 ms. Each pass
        // therefore hands over the same span of time from both sides, and 200 passes make 2 s.
        const std::vector<int16_t> received = MakeSine(1000, 10000, 48000, 2, 480, i * 480);
        const std::vector<int16_t> sent = MakeSine(440, 10000, 16000, 1, 160, i * 160);
        r.PutReceived(received.data(), static_cast<int>(received.size() * 2));
        r.PutSent(sent.data(), static_cast<int>(sent.size() * 2));
    }
    ASSERT_TRUE(r.Stop());
    // With numFiles 1 the single file is named "call" rather than after a direction.
    ASSERT_EQ(r.Paths(), std::vector<std::string>{Recording("call.wav")});
    CWaveReader reader;
    ASSERT_TRUE(reader.Open(Recording("call.wav"), CWaveReader::kModeRead));
    std::vector<int16_t> pcm = ReadPcm(reader);
    EXPECT_NEAR(static_cast<double>(pcm.size() / 2), 96000, 1200);
    ASSERT_GT(pcm.size(), 2u * 60000);
    // Each tone, measured in channel 0, keeps its full amplitude of 10000 within 1.5 dB, so the
    // mix adds the directions without halving either.
    for (double hz : {1000.0, 440.0}) {
        ToneMeasure m = MeasureTone(pcm, 2, 0, 24000, 24000, hz, 48000);
        EXPECT_NEAR(20 * std::log10(m.amplitude / 10000), 0, 1.5) << hz << " Hz";
    }
}

TEST_F(LiveRecorderTest, Mp3IsWrittenRawOrInBroadcastWave) {
    for (int fileType : {0, 1}) {
        SCOPED_TRACE(fileType == 0 ? "raw" : "wave");
        // Each pass starts from an empty folder. Otherwise the second recording in the same second
        // would get " (2)" and the expected path would not match.
        fs::remove_all(dir_ / "Recordings");
        CLiveRecorder r;
        r.SetReceiveFormat(48000, DM_STEREO);
        LiveRecordingSettings s = Settings(1, 1, CT_MPEG_L3, fileType);
        // 192000 bit/s. The checks below expect it back as CodingRate and as "192 kb/s" from
        // ffprobe.
        s.codingRate = 192000;
        ASSERT_TRUE(r.Start(s, "Studio B", StartTime())) << r.ErrorText();
        Feed(r, CLiveRecorder::kReceived, 1000, 48000, 2, 2.0);
        ASSERT_TRUE(r.Stop());
        // fileType 0 writes a bare MP3 stream with the .mp3 extension, and 1 wraps the stream in a
        // WAVE file.
        const std::string path = Recording(fileType == 0 ? "received.mp3" : "received.wav");
        ASSERT_EQ(r.Paths(), std::vector<std::string>{path});

        CWaveFile wave;
        // CWaveFile opens both forms: the WAVE by its header and the bare stream by its first
        // frame header.
        ASSERT_TRUE(wave.Open(path, CWaveFile::kModeRead));
        CodingParams p;
        wave.GetParams(p);
        EXPECT_EQ(p.CodingType, CT_MPEG_L3);
        EXPECT_EQ(p.Samplerate, 48000);
        EXPECT_EQ(p.CodingRate, 192000);
        if (fileType == 1) {
            // In the WAVE form the data chunk runs to the end of the file, so nothing uncounted
            // trails the audio.
            EXPECT_EQ(wave.GetDataSize() + wave.GetDataOffset(), fs::file_size(path));
        }
        wave.Close();
        // An outside reader takes either as MP3 at the rate and bit rate asked for.
        if (HaveTool("ffprobe")) {
            // The single quotes keep the spaces in the path within one shell word. RunTool merges
            // standard error into the output, which is where ffprobe prints the stream line.
            const ToolResult probe = RunTool("ffprobe -hide_banner '" + path + "'");
            EXPECT_EQ(probe.status, 0) << probe.output;
            EXPECT_NE(probe.output.find("Audio: mp3"), std::string::npos) << probe.output;
            EXPECT_NE(probe.output.find("48000 Hz"), std::string::npos) << probe.output;
            EXPECT_NE(probe.output.find("192 kb/s"), std::string::npos) << probe.output;
        }
        if (fileType == 0) {
            CMpegFileReader mp3;
            // CMpegFileReader is passed where a CWaveReader is taken, so ReadPcm collects its
            // decoded samples the same way as from a WAVE file.
            ASSERT_TRUE(mp3.Open(path, CWaveReader::kModeRead));
            std::vector<int16_t> pcm = ReadPcm(mp3);
            // All of the tone is there, up to its last frame: the encoder's
            // delay comes before it, and the last frame's padding after.
            auto loud = [&](size_t frame) { return std::abs(pcm[2 * frame]) >= 100; };
            size_t first = 0;
            while (first < pcm.size() / 2 && !loud(first)) ++first;
            size_t last = pcm.size() / 2;
            while (last > first && !loud(last - 1)) --last;
            // Between the first and last loud frame lie the 96000 frames of 2 s, to within 48
            // frames.
            EXPECT_NEAR(static_cast<double>(last - first), 96000, 48);
            // The whole decode may run past 2 s by at most three 1152-frame MP3 frames.
            EXPECT_LE(pcm.size() / 2, 96000u + 3 * 1152);
            ToneMeasure m = MeasureTone(pcm, 2, 0, 24000, 24000, 1000, 48000);
            EXPECT_NEAR(m.frequency, 1000, 1);
            EXPECT_NEAR(20 * std::log10(m.SinePeak() / 10000), 0, 1.5);
        }
    }
}

TEST_F(LiveRecorderTest, NothingIsTakenForDirectionsNotRecordedOrPaused) {
    CLiveRecorder r;
    // 960 samples of 16-bit stereo are 480 frames, which is 10 ms at 48 kHz or 1920 bytes.
    std::vector<int16_t> pcm(960, 1000);
    r.SetReceiveFormat(48000, DM_STEREO);
    r.SetSendFormat(48000, DM_STEREO);
    // Put returns the number of bytes taken, and 0 when nothing is being recorded.
    EXPECT_EQ(r.PutReceived(pcm.data(), 1920), 0) << "before the start";
    ASSERT_TRUE(r.Start(Settings(1, 2), "Studio B", StartTime()));
    EXPECT_EQ(r.PutReceived(pcm.data(), 1920), 1920);
    // sources 1 records only the received direction, so the sent side takes nothing even while
    // recording.
    EXPECT_EQ(r.PutSent(pcm.data(), 1920), 0) << "the sent audio is not recorded";
    r.SetPaused(CLiveRecorder::kReceived, true);
    // A paused direction takes nothing, though the recording itself goes on.
    EXPECT_EQ(r.PutReceived(pcm.data(), 1920), 0);
    ASSERT_TRUE(r.Stop());
    EXPECT_EQ(r.PutReceived(pcm.data(), 1920), 0) << "after the stop";
}

TEST_F(LiveRecorderTest, RefusedSettingsLeaveNoFiles) {
    CLiveRecorder r;
    // sources 0 selects no direction and is refused.
    EXPECT_FALSE(r.Start(Settings(0, 1), "Studio B", StartTime()));
    EXPECT_EQ(r.ErrorText(), "No audio is selected for recording.");
    LiveRecordingSettings mp3 = Settings(3, 2, CT_MPEG_L3);
    // 12345 bit/s is refused for MP3. The message gives the rate in whole kbit/s, 12.
    mp3.codingRate = 12345;
    EXPECT_FALSE(r.Start(mp3, "Studio B", StartTime()));
    EXPECT_NE(r.ErrorText().find("12 kbit/s"), std::string::npos) << r.ErrorText();
    EXPECT_FALSE(r.IsRecording());
    // Neither refusal may leave a file: the folder is either never made or left empty.
    EXPECT_TRUE(!fs::exists(dir_ / "Recordings") || fs::is_empty(dir_ / "Recordings"));
}

TEST_F(LiveRecorderTest, FilesAreNamedAfterTheRemoteOnceItIsKnown) {
    CLiveRecorder r;
    r.SetReceiveFormat(48000, DM_STEREO);
    // An empty remote name goes through SafeName to "call", so the first path reads "call
    // received".
    ASSERT_TRUE(r.Start(Settings(1, 2), "", StartTime()));
    const std::string provisional = (dir_ / "Recordings" / "2026-12-13 14-05-09 call received.wav").string();
    EXPECT_EQ(r.Paths(), std::vector<std::string>{provisional});
    Feed(r, CLiveRecorder::kReceived, 1000, 48000, 2, 0.5);
    // NameAfter renames the open file while recording continues.
    EXPECT_TRUE(r.NameAfter("Studio B"));
    EXPECT_EQ(r.Paths(), std::vector<std::string>{Recording("received.wav")});
    Feed(r, CLiveRecorder::kReceived, 1000, 48000, 2, 0.5);
    ASSERT_TRUE(r.Stop());
    EXPECT_FALSE(fs::exists(provisional));
    // Everything before and after the rename is in the one file, and its
    // description names the remote.
    CWaveReader reader;
    ASSERT_TRUE(reader.Open(Recording("received.wav"), CWaveReader::kModeRead));
    // 0.5 s before and 0.5 s after the rename, at 48 kHz stereo with no conversion, make exactly
    // 48000 frames, or 96000 samples.
    EXPECT_EQ(ReadPcm(reader).size(), 2u * 48000);
    CFile file;
    ASSERT_TRUE(file.Open(Recording("received.wav"), CFile::Access::kRead));
    RiffChunk bext;
    ASSERT_TRUE(FindRiffChunk(file, "bext", &bext));
    std::vector<uint8_t> data(bext.size);
    ASSERT_EQ(ReadChunkData(file, bext, data.data(), data.size()), int64_t{bext.size});
    // The description is rewritten for the new name and must be exactly this string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "Call with Studio B: received audio");
    // So does its reference (the file's name, cut to the field's 32 bytes
    // with their closing zero).
    ASSERT_GE(data.size(), 288u + 32u);
    const char* reference = reinterpret_cast<const char*>(data.data()) + 288;
    // 31 characters plus the closing zero fill the 32-byte field, so the name is cut after "re".
    EXPECT_EQ(std::string(reference, strnlen(reference, 32)), "2026-12-13 14-05-09 Studio B re");
}

TEST(LiveRecorderNames, RemoteNamesAreMadeSafeForFileNames) {
    struct Case {
        const char* remote;
        const char* safe;
    } cases[] = {
        {"Studio B", "Studio B"}, {"../../etc/passwd", "_.._etc_passwd"}, {"a/b\\c", "a_b_c"},
        {"..hidden", "hidden"},   {"line\nbreak\t", "line_break_"},       {"", "call"},
        {"...", "call"},
    };
    // Slashes, backslashes and control characters become underscores and leading dots are dropped.
    // A name left empty turns into "call".
    for (const Case& c : cases) EXPECT_EQ(CLiveRecorder::SafeName(c.remote), c.safe) << c.remote;
    // Longer names are cut to 64 characters.
    EXPECT_EQ(CLiveRecorder::SafeName(std::string(100, 'x')).size(), 64u);
}

TEST_F(LiveRecorderTest, ASecondRecordingInTheSameSecondGetsANumber) {
    // Both recordings start in the same second with the same remote, so the second would otherwise
    // take the first's name.
    for (int i = 0; i < 2; ++i) {
        CLiveRecorder r;
        ASSERT_TRUE(r.Start(Settings(1, 2), "Studio B", StartTime()));
        ASSERT_TRUE(r.Stop());
    }
    EXPECT_TRUE(fs::exists(Recording("received.wav")));
    // The second file gets " (2)" before its extension instead of overwriting the first.
    EXPECT_TRUE(fs::exists(Recording("received (2).wav")));
}

TEST_F(LiveRecorderTest, AFullDiskEndsTheRecordingWithAReadableFile) {
    // A file-size limit in a child process stands for the full disk: writes
    // past it fail with EFBIG, as they would with ENOSPC.
    const std::string location = (dir_ / "Recordings").string();
    // The file-size limit is set only in the child, so it never reaches the test runner. Each
    // failing step in the child reports its own exit code, 10 to 14.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without ignoring SIGXFSZ, passing the limit would kill the child instead of making the
        // write fail.
        signal(SIGXFSZ, SIG_IGN);
        // 200000 bytes is just over one second of 48 kHz 16-bit stereo, which takes 192000 bytes a
        // second.
        rlimit limit{200000, 200000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        CLiveRecorder r;
        LiveRecordingSettings s;
        s.sources = 1;
        s.location = location;
        r.SetReceiveFormat(48000, DM_STEREO);
        if (!r.Start(s, "Studio B", StartTime())) _exit(11);
        // 3 s is 576000 bytes of audio, far past the limit.
        Feed(r, CLiveRecorder::kReceived, 1000, 48000, 2, 3.0);
        // Its only file lost, the recording no longer counts as writing.
        for (int waited = 0; r.IsWriting() && waited < 5000; waited += 10) usleep(10000);
        // Exit 14 means the recorder was still writing after 5 s, or the recording ended by itself
        // instead of staying open until Stop.
        if (r.IsWriting() || !r.IsRecording()) _exit(14);
        if (r.Stop()) _exit(12);  // the stop must report the lost file
        if (r.ErrorText().find("could not be written") == std::string::npos) _exit(13);
        // _exit runs no atexit handlers or static destructors inherited from the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const std::string path = Recording("received.wav");
    const uintmax_t size = fs::file_size(path);
    // The file never grows past the limit.
    EXPECT_LE(size, 200000u);
    CWaveFile wave;
    ASSERT_TRUE(wave.Open(path, CWaveFile::kModeRead));
    // The header tells exactly the audio that reached the disk.
    EXPECT_EQ(wave.GetDataOffset() + wave.GetDataSize(), size);
    // More than 150000 bytes of audio reached the disk, so writing went on until close to the
    // limit.
    EXPECT_GT(wave.GetDataSize(), 150000u);
    // 4 bytes is one 16-bit stereo frame, so the data ends on a whole frame.
    EXPECT_EQ(wave.GetDataSize() % 4, 0u);
}

}  // namespace
}  // namespace kestrel::test
