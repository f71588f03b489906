// Tests of CNotifySound: which files load, how much is kept, the silence behind it, gain and reading.
#include <gtest/gtest.h>

#include <cmath>

#include "HubTestRig.h"
#include "audio/NotifySound.h"

namespace kestrel::test {
namespace {

// Builds a fake 16 kHz mono sound of the given coding type whose bytes follow the pattern i * 7 +
// 1 (kept to a byte), so a copy taken from any offset can be matched byte for byte against the
// source.
std::shared_ptr<FakeSound> Sound(int32_t type, size_t bytes) {
    auto s = std::make_shared<FakeSound>();
    s->params.CodingType = type;
    s->params.Samplerate = 16000;
    s->params.DeviceMode = DM_MONO;
    s->pcm.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) s->pcm[i] = static_cast<uint8_t>(i * 7 + 1);
    return s;
}

TEST(NotifySound, LoadsPlainPcmOfAtLeast10240BytesAndKeepsAtMost1920000) {
    struct Case {
        const char* name;
        int32_t type;
        size_t bytes;
        bool opens;
        bool loads;
        int64_t kept;  // bytes of the file kept
    };
    // The cases bracket both limits: 10239 bytes is refused while 10240 loads whole, and a
    // 3000000-byte file is kept only up to 1920000 bytes.
    const Case cases[] = {
        {"5000 bytes", CT_PCM, 5000, true, false, 0},
        {"one byte short", CT_PCM, 10239, true, false, 0},
        {"10240 bytes", CT_PCM, 10240, true, true, 10240},
        {"3000000 bytes", CT_PCM, 3000000, true, true, 1920000},
        {"decoded, not plain PCM", CT_WAVE_DECODED, 20000, true, false, 0},
        {"does not open", CT_PCM, 20000, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = Sound(c.type, c.bytes);
        sound->opens = c.opens;
        // The reader writes each file name it opens here, so the test can check that even a
        // refused file was opened under its own name.
        auto opened = std::make_shared<std::string>();
        FakeSoundReader reader(sound, opened);
        CNotifySound notify;
        // A sound loaded before is gone after any load, good or bad.
        FakeSoundReader good(Sound(CT_PCM, 20000), opened);
        ASSERT_TRUE(notify.Load("before.wav", good));
        EXPECT_EQ(notify.Load("notify.wav", reader), c.loads);
        EXPECT_EQ(*opened, "notify.wav");
        EXPECT_EQ(notify.IsLoaded(), c.loads);
        // Rewind reports whether anything is loaded, so it fails exactly where the load failed.
        EXPECT_EQ(notify.Rewind(), c.loads);
        if (!c.loads) {
            uint8_t b[4];
            EXPECT_EQ(notify.Read(b, 4), 0);
            continue;
        }
        // The kept bytes are followed by kSilenceBytes of zeros; for the 3000000-byte case Size()
        // is 1920000 + kSilenceBytes.
        ASSERT_EQ(notify.Size(), c.kept + CNotifySound::kSilenceBytes);
        EXPECT_EQ(notify.Params().Samplerate, 16000);
        // The buffer is 100 bytes larger than the sound, so the Read must stop at Size() rather
        // than fill the buffer.
        std::vector<uint8_t> all(static_cast<size_t>(notify.Size()) + 100);
        ASSERT_EQ(notify.Read(all.data(), static_cast<int>(all.size())), notify.Size());
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + c.kept, sound->pcm.begin()));
        EXPECT_TRUE(
            std::all_of(all.begin() + c.kept, all.begin() + notify.Size(), [](uint8_t b) { return b == 0; }));
        // Once every byte has been read, further reads return 0.
        EXPECT_EQ(notify.Read(all.data(), 4), 0);
    }
}

TEST(NotifySound, TheLevelScalesByEToTheMinusATenthPerStepWithClipping) {
    struct Case {
        int level;
        int16_t in;
        int16_t out;
    };
    // Each step scales by e^(-level/10): level 6 gives 10000 * 0.5488 = 5488, level -6 gives
    // 18221, level 30 gives 32767 * 0.0498 = 1631, and level -10 gives 20000 * 2.718 = 54366,
    // which clips to 32767.
    const Case cases[] = {
        {6, 10000, 5488},    {6, -10000, -5488},    {0, 12345, 12345}, {-6, 10000, 18221},
        {-10, 20000, 32767}, {-10, -20000, -32768}, {30, 32767, 1631},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        SCOPED_TRACE(c.in);
        auto sound = Sound(CT_PCM, 0);
        // 6000 samples make 12000 bytes, above the 10240-byte minimum for a load.
        sound->pcm = Bytes(std::vector<int16_t>(6000, c.in));
        FakeSoundReader reader(sound, std::make_shared<std::string>());
        CNotifySound notify;
        ASSERT_TRUE(notify.Load("n.wav", reader));
        notify.SetLevel(c.level);
        EXPECT_EQ(notify.GainOn(), c.level != 0);
        int16_t out[4];
        ASSERT_EQ(notify.Read(out, sizeof out), 8);
        for (int16_t s : out) EXPECT_EQ(s, c.out);
    }
}

TEST(NotifySound, ReadsOnFromWhereItStoppedAndUnreadGivesBytesAgain) {
    auto sound = Sound(CT_PCM, 12000);
    FakeSoundReader reader(sound, std::make_shared<std::string>());
    CNotifySound notify;
    ASSERT_TRUE(notify.Load("n.wav", reader));
    std::vector<uint8_t> a(100), b(100);
    ASSERT_EQ(notify.Read(a.data(), 100), 100);
    // After reading 100 bytes, unreading 40 moves the position back to 60, so the next read
    // repeats the last 40 bytes of the first.
    notify.Unread(40);
    EXPECT_EQ(notify.Position(), 60);
    ASSERT_EQ(notify.Read(b.data(), 100), 100);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 40, a.begin() + 60));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), sound->pcm.begin() + 60));
    // Unreading more bytes than have been read stops at position 0.
    notify.Unread(1000);
    EXPECT_EQ(notify.Position(), 0);
    ASSERT_TRUE(notify.Rewind());
    EXPECT_EQ(notify.Read(b.data(), 0), 0);
    EXPECT_EQ(notify.Read(nullptr, 10), 0);
}

}  // namespace
}  // namespace kestrel::test
