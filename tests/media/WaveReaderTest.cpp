// Tests of CWaveReader: plain PCM read straight, compressed WAVE files decoded to 16-bit PCM, hostile files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/WaveBytes.h"
#include "media/WaveReader.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// A 440 Hz tone at half scale on the left and a 700 Hz one on the right.
std::vector<int16_t> Tone(int rate, int channels, int frames) {
    // Samples are interleaved frame after frame: sample c of frame i sits at i * channels + c.
    std::vector<int16_t> out(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Channel 0 gets 440 Hz and every other channel 700 Hz, so the third channel of a
            // three-channel tone repeats the second.
            double f = c == 0 ? 440.0 : 700.0;
            // An amplitude of 16000 is about half of the 16-bit range.
            out[static_cast<size_t>(i * channels + c)] =
                static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * f * i / rate)));
        }
    }
    return out;
}

// Signal-to-noise ratio of `got` against `want` in dB over their common length.
double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
    // Only the shorter length is compared, so trailing padding from a decoder is ignored.
    size_t n = std::min(want.size(), got.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(want[i]) * want[i];
        double d = double(want[i]) - got[i];
        noise += d * d;
    }
    // Identical samples give 200, above every threshold in these tests; a silent reference with
    // any difference gives the log of zero, minus infinity.
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

class WaveReaderTest : public TempDirTest {
protected:
    // Writes samples with libsndfile in the given WAV sub-format.
    std::string WriteWithSndfile(const std::string& name, int subformat, int rate, int channels,
                                 const std::vector<int16_t>& samples) {
        // Zero-initialised, so unset fields reach sf_open as 0.
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | subformat;
        std::string path = PathOf(name);
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        // On failure the path is still returned, naming no file, so the caller's Open fails.
        if (f == nullptr) return path;
        // libsndfile counts in frames, so the sample count is divided by the channels.
        const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
        if (subformat == SF_FORMAT_FLOAT) {
            // Floating-point files hold full scale as 1.0.
            std::vector<float> scaled(samples.begin(), samples.end());
            // Dividing by 32768 maps the 16-bit range to -1.0 up to just under 1.0.
            for (float& v : scaled) v /= 32768.0f;
            sf_writef_float(f, scaled.data(), frames);
        } else {
            sf_writef_short(f, samples.data(), frames);
        }
        sf_close(f);
        return path;
    }

    // Reads everything in pieces of `piece` bytes.
    static std::vector<int16_t> ReadAllPcm(CWaveReader& r, uint32_t piece) {
        std::vector<int16_t> out;
        std::vector<uint8_t> buf(piece);
        // The guard stops after a million reads if the reader never returns 0.
        for (int guard = 0; guard < 1000000; ++guard) {
            uint32_t n = r.Read(buf.data(), piece);
            // Every read must hand out whole 16-bit samples.
            EXPECT_EQ(n % 2, 0u);
            if (n == 0) break;
            // The bytes are taken as native int16_t values.
            const auto* s = reinterpret_cast<const int16_t*>(buf.data());
            out.insert(out.end(), s, s + n / 2);
        }
        return out;
    }

    // Writes raw bytes under name and returns the full path.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteAll(PathOf(name), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return PathOf(name);
    }
};

TEST_F(WaveReaderTest, PlainPcmIsReadStraightInWholeFrames) {
    const std::vector<int16_t> tone = Tone(44100, 2, 4410);
    const std::string path = WriteWithSndfile("plain.wav", SF_FORMAT_PCM_16, 44100, 2, tone);
    CWaveReader r;
    ASSERT_TRUE(r.Open(path, CWaveReader::kModeRead));
    EXPECT_TRUE(r.IsPlainPcm());
    CodingParams p;
    r.GetParams(p);
    EXPECT_EQ(p.CodingType, CT_PCM);
    EXPECT_EQ(p.Samplerate, 44100);
    EXPECT_EQ(p.DeviceMode, DM_STEREO);
    // 4410 frames × 4 bytes per 16-bit stereo frame = 17640 bytes.
    EXPECT_EQ(r.Length(), 4410 * 4);

    uint8_t small[3];
    EXPECT_EQ(r.Read(small, 3), 0u);  // not one whole stereo frame
    // A read refused for being too small is not the end of the file.
    EXPECT_FALSE(r.AtEnd());
    // Each read rounds down to whole frames, 1001 / 4 = 250 with 1 byte left, so it returns 1000
    // bytes.
    EXPECT_EQ(ReadAllPcm(r, 1001), tone);  // 1001 bytes take 250 frames at a time
    EXPECT_TRUE(r.AtEnd());
}

TEST_F(WaveReaderTest, CompressedFilesAreDecodedTo16BitPcm) {
    struct Row {
        const char* name;
        int subformat;
        int rate;
        int channels;
        double minSnrDb;  // 150: exact
    };
    const std::vector<Row> rows = {
        {"a-law", SF_FORMAT_ALAW, 8000, 1, 30},
        {"mu-law stereo", SF_FORMAT_ULAW, 16000, 2, 30},
        {"ima adpcm", SF_FORMAT_IMA_ADPCM, 22050, 1, 25},
        {"ima adpcm stereo", SF_FORMAT_IMA_ADPCM, 44100, 2, 25},
        {"ms adpcm stereo", SF_FORMAT_MS_ADPCM, 32000, 2, 30},
        {"gsm 6.10", SF_FORMAT_GSM610, 8000, 1, 15},
        {"8-bit pcm", SF_FORMAT_PCM_U8, 11025, 1, 30},
        {"24-bit pcm", SF_FORMAT_PCM_24, 48000, 2, 150},
        {"32-bit pcm", SF_FORMAT_PCM_32, 96000, 1, 150},
        {"float", SF_FORMAT_FLOAT, 48000, 2, 150},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Half a second of each format, e.g. 4000 frames at 8000 Hz.
        const int frames = row.rate / 2;
        const std::vector<int16_t> tone = Tone(row.rate, row.channels, frames);
        const std::string path =
            WriteWithSndfile(std::string(row.name) + ".wav", row.subformat, row.rate, row.channels, tone);
        CWaveReader r;
        ASSERT_TRUE(r.Open(path, CWaveReader::kModeRead));
        EXPECT_FALSE(r.IsPlainPcm());
        CodingParams p;
        r.GetParams(p);
        EXPECT_EQ(p.CodingType, CT_WAVE_DECODED);
        EXPECT_EQ(p.Samplerate, row.rate);
        // The channel count maps to one of two modes; three channels are refused in a later test.
        EXPECT_EQ(p.DeviceMode, row.channels == 1 ? DM_MONO : DM_STEREO);

        std::vector<int16_t> pcm = ReadAllPcm(r, 10240);
        EXPECT_TRUE(r.AtEnd());
        // Block codecs may round the end up to a whole block of silence.
        EXPECT_GE(pcm.size(), tone.size());
        // At most 4096 samples of such padding are allowed.
        EXPECT_LT(pcm.size(), tone.size() + 4096);
        // After all reads, Length is the decoded size, 2 bytes per 16-bit sample.
        EXPECT_EQ(r.Length(), static_cast<int64_t>(pcm.size() * 2));
        // Lossy codecs get lower limits; the lossless rows must come back close enough to pass 150
        // dB.
        EXPECT_GT(SnrDb(tone, pcm), row.minSnrDb);
    }
}

TEST_F(WaveReaderTest, FloatSamplesBeyondFullScaleClipAndNansAreSilence) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(PathOf("loud.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // One value past full scale in each direction, one at half scale, one far beyond it, and a
    // NaN.
    const float samples[5] = {1.5f, -1.5f, 0.5f, 4.0f, std::nanf("")};
    sf_writef_float(f, samples, 5);
    sf_close(f);

    CWaveReader r;
    ASSERT_TRUE(r.Open(PathOf("loud.wav"), CWaveReader::kModeRead));
    // Filled with 1 so a zero read back must have been written by Read.
    int16_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Only five samples exist, so a 16-byte request returns 10 bytes.
    ASSERT_EQ(r.Read(out, sizeof out), 10u);
    EXPECT_GE(out[0], 32766);
    EXPECT_LE(out[1], -32767);
    // Half of full scale is about 16384.
    EXPECT_NEAR(out[2], 16384, 2);
    EXPECT_GE(out[3], 32766);
    EXPECT_EQ(out[4], 0);  // a NaN in a damaged file is silence
}

TEST_F(WaveReaderTest, OpenRefusesOtherModesAndUnsupportedFiles) {
    const std::string good = WriteWithSndfile("good.wav", SF_FORMAT_PCM_16, 48000, 1, Tone(48000, 1, 100));
    // These mode values are refused even for a readable file.
    for (int mode : {0, 20, 21}) {
        SCOPED_TRACE(mode);
        CWaveReader r;
        EXPECT_FALSE(r.Open(good, mode));
    }
    const std::vector<int16_t> three = Tone(48000, 3, 100);
    struct Row {
        const char* name;
        std::string path;
    };
    // Three channels are refused both as plain PCM and as mu-law, so the limit is not only a
    // plain-PCM one.
    const std::vector<Row> rows = {
        {"three channels of plain pcm", WriteWithSndfile("3ch.wav", SF_FORMAT_PCM_16, 48000, 3, three)},
        {"three channels of mu-law", WriteWithSndfile("3ch-ulaw.wav", SF_FORMAT_ULAW, 48000, 3, three)},
        {"missing", PathOf("missing.wav")},
        {"folder", dir_.string()},
        {"not riff", Put("text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'a', 'v', 'e', ' ', '!', '\n'})},
        {"raw mpeg", Put("raw.mp3", std::vector<uint8_t>{0xFF, 0xFB, 0x90, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"no data chunk", Put("nodata.wav", RiffImage({{"fmt ", FmtBody(1, 2, 48000, 16)}}))},
        {"rate 0", Put("rate0.wav", RiffImage({{"fmt ", FmtBody(1, 2, 0, 16)}, {"data", {1, 2, 3, 4}}}))},
        {"unknown tag",
         Put("tag.wav", RiffImage({{"fmt ", FmtBody(0x1234, 2, 48000, 16)}, {"data", {1, 2, 3, 4}}}))},
        // The header says mono PCM; the decoder must agree or the file is refused.
        {"8-bit claims fmt it lacks",
         Put("short.wav", RiffImage({{"fmt ", std::vector<uint8_t>(16, 0)}, {"data", {1, 2, 3, 4}}}))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CWaveReader r;
        // After a failed Open, Read returns 0 and Length is 0.
        EXPECT_FALSE(r.Open(row.path, CWaveReader::kModeRead));
        uint8_t buf[64];
        EXPECT_EQ(r.Read(buf, sizeof buf), 0u);
        EXPECT_EQ(r.Length(), 0);
    }
}

TEST_F(WaveReaderTest, TruncatedOrDamagedCompressedFilesEndCleanly) {
    // One second of stereo IMA ADPCM is the healthy file that is then damaged.
    const std::vector<int16_t> tone = Tone(22050, 2, 22050);
    const std::string path = WriteWithSndfile("whole.wav", SF_FORMAT_IMA_ADPCM, 22050, 2, tone);
    const std::string whole = ReadAll(path);

    // A damaged file may be refused at Open; if it opens, reading must still stop, end with AtEnd
    // and not run past the tone by more than 4096 samples.
    auto readsToAnEnd = [&](const std::string& file) {
        CWaveReader r;
        if (!r.Open(file, CWaveReader::kModeRead)) return;
        std::vector<int16_t> pcm = ReadAllPcm(r, 4096);
        EXPECT_TRUE(r.AtEnd());
        EXPECT_LE(pcm.size(), tone.size() + 4096);
    };
    // The same file with a damaged block alignment in its "fmt " chunk,
    // which libsndfile writes first.
    for (uint16_t align : {0, 1, 3, 0xFFFF}) {
        SCOPED_TRACE(align);
        std::string bad = whole;
        // The fmt body starts at byte 20, after the 12-byte RIFF header and the 8-byte chunk
        // header; 12 bytes into it, after tag, channels, rate and bytes per second, lies the
        // 2-byte block alignment, written low byte first.
        bad[20 + 12] = static_cast<char>(align & 0xFF);
        bad[20 + 13] = static_cast<char>(align >> 8);
        WriteAll(PathOf("bad.wav"), bad);
        readsToAnEnd(PathOf("bad.wav"));
    }
    // Cut shorter and shorter, 97 bytes at a time.
    for (size_t len = whole.size(); len >= 97; len -= 97) {
        SCOPED_TRACE(len);
        // resize_file cuts the file at path in place, so each pass shortens the previous cut; the
        // first pass keeps the whole file, and the loop ends once len falls below 97.
        fs::resize_file(path, len);
        readsToAnEnd(path);
    }
}

}  // namespace
}  // namespace kestrel::test
