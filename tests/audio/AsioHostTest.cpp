/*
 * Tests CAsioHost against a fake driver list whose setup fields choose channel counts, sample
 * type, rates and the results of buffer creation and start. A host reads the driver list, selects
 * a driver and its first channels, opens at a rate and starts. After that the tests call
 * BufferSwitch themselves in place of the driver, writing into or reading from the fake's channel
 * buffers, where the output buffers follow the used inputs. The static rules for buffer size,
 * sample conversion and driver messages are tested without any driver. The last test calls
 * BufferSwitch from a second thread while the test thread feeds and drains the queues.
 */
#include "audio/AsioHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeAsioDriver.h"

namespace kestrel {
namespace {

// list_ is declared before host_, so it is built first and host_ can take it in its initialiser.
class AsioHostTest : public ::testing::Test {
protected:
    // Opens and starts driver 0 with the given first channels.
    bool OpenAndStart(int firstInput = 0, int firstOutput = 0) {
        // Each step needs the one before it; the first false ends the chain.
        if (!host_.ReadDriverList()) return false;
        host_.SelectDriver(0, firstInput, firstOutput);
        return host_.Open(48000) && host_.Start();
    }
    int32_t OutputSample32(int output, int half, int i) {
        int32_t v;
        // Output channels follow the used input channels in the fake's buffer list. Each sample is
        // 4 bytes and is copied out with memcpy rather than read through a cast pointer.
        std::memcpy(&v, list_.last->Buffer(host_.UsedInputs() + output, half) + 4 * i, 4);
        return v;
    }

    FakeAsioList list_;
    CAsioHost host_{list_};
};

TEST(AsioHostRules, BufferSizeRule) {
    struct Case {
        int blockTime, minimum, maximum, preferred, granularity, size;
    };
    // The block time in ms becomes a target of 48 samples per ms (4 gives 192, 2 gives 96),
    // clamped to the range: 100 gives 4800, limited to 2048, and 0 is raised to 64. With
    // granularity -1, a target that is not the preferred size is not taken itself.
    const Case cases[] = {
        {4, 64, 2048, 256, -1, 256},    // 192 is not preferred; 256 is nearer than 64
        {2, 64, 2048, 256, -1, 64},     // 96: 64 is nearer
        {4, 64, 2048, 192, -1, 192},    // the preferred size itself
        {4, 64, 2048, 256, 32, 192},    // a granularity allows any size in range
        {100, 64, 2048, 256, 1, 2048},  // limited to the maximum
        {0, 64, 2048, 256, 1, 64},      // and to the minimum
        {4, 128, 128, 128, 0, 128},     // a JACK period: the only size offered
        {10, 256, 256, 256, 0, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAsioHost::ChooseBufferSize(c.blockTime, c.minimum, c.maximum, c.preferred, c.granularity),
                  c.size)
            << c.blockTime << " ms, " << c.minimum << ".." << c.maximum << " preferred " << c.preferred;
    }
}

TEST(AsioHostRules, SampleTypeConversions) {
    // 24-bit: the upper two bytes; 32-bit: the upper 16 bits.
    const uint8_t in24[] = {0x11, 0x34, 0x12, 0xff, 0xcd, 0xab, 0x00, 0x00, 0x80};
    int16_t out[3];
    CAsioHost::ToPcm16(in24, ASIOSTInt24LSB, out, 3, 1);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], static_cast<int16_t>(0xabcd));
    EXPECT_EQ(out[2], -32768);
    const int32_t in32[] = {0x12345678, -65536, 0x7fffffff};
    CAsioHost::ToPcm16(in32, ASIOSTInt32LSB, out, 3, 1);
    EXPECT_EQ(out[0], 0x1234);
    // -65536 shifted right by 16 keeps its sign and gives -1; 0x7fffffff keeps its upper 16 bits,
    // 32767.
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], 32767);

    // Back: 24-bit with a zero low byte, 32-bit shifted left by 16; every
    // second sample of an interleaved block.
    const int16_t pcm[] = {0x1234, 7, -2, 7};
    uint8_t to24[6];
    // With a step of 2, only pcm[0] and pcm[2] (0x1234 and -2) are converted and the 7s are
    // skipped; -2 becomes a zero low byte followed by 0xfe, 0xff.
    CAsioHost::FromPcm16(pcm, 2, ASIOSTInt24LSB, to24, 2);
    EXPECT_EQ(std::vector<uint8_t>(to24, to24 + 6),
              (std::vector<uint8_t>{0x00, 0x34, 0x12, 0x00, 0xfe, 0xff}));
    int32_t to32[2];
    CAsioHost::FromPcm16(pcm, 2, ASIOSTInt32LSB, to32, 2);
    EXPECT_EQ(to32[0], 0x12340000);
    // -2 shifted left by 16 is -131072.
    EXPECT_EQ(to32[1], -2 * 65536);
}

TEST(AsioHostRules, DriverMessages) {
    // Each pair is a selector value and the answer expected when the driver asks whether it is
    // supported, 1 for yes and 0 for no.
    const std::pair<long, long> supported[] = {{2, 1}, {3, 1}, {4, 0}, {5, 1}, {9, 1}, {10, 0}, {1, 0}};
    for (const auto& [value, answer] : supported)
        EXPECT_EQ(CAsioHost::AsioMessage(kAsioSelectorSupported, value), answer) << value;
    EXPECT_EQ(CAsioHost::AsioMessage(kAsioEngineVersion, 0), 2);
    EXPECT_EQ(CAsioHost::AsioMessage(kAsioResetRequest, 0), 1);
    EXPECT_EQ(CAsioHost::AsioMessage(kAsioSupportsTimeCode, 0), 1);
    // A buffer size change is refused with 0, while a reset request is answered with 1.
    EXPECT_EQ(CAsioHost::AsioMessage(kAsioBufferSizeChange, 0), 0);
}

TEST_F(AsioHostTest, OpenFailuresKeepTheirTexts) {
    struct Case {
        const char* name;
        void (*setup)(FakeAsioSetup&);
        int select;
        const char* text;
    };
    const Case cases[] = {
        {"no such driver", [](FakeAsioSetup&) {}, 3, "ASIO device does not exist or is already open."},
        {"init fails", [](FakeAsioSetup& s) { s.init = false; }, 0,
         "ASIO driver init failed - you may wish to reinstall the driver\nno such device"},
        {"rate refused",
         [](FakeAsioSetup& s) {
             s.rate = 44100;
             s.rateSettable = false;
         },
         0, "Unable to set ASIO samplerate."},
        {"no outputs", [](FakeAsioSetup& s) { s.outputs = 0; }, 0, "Unable to prepare the ASIO device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting setup gives each case the defaults, so only the field its lambda changes
        // differs.
        list_.setup = {};
        c.setup(list_.setup);
        // A fresh host for each case, so a failed Open cannot leave state behind for the next one.
        CAsioHost host(list_);
        ASSERT_TRUE(host.ReadDriverList());
        host.SelectDriver(c.select, 0, 0);
        EXPECT_FALSE(host.Open(48000));
        EXPECT_EQ(host.GetErrorText(), c.text);
        // A failed Open falls back to kListRead, so the driver list stays usable for another
        // selection.
        EXPECT_EQ(host.GetState(), CAsioHost::kListRead);
    }
}

TEST_F(AsioHostTest, CreateAndStartFailuresKeepTheirTexts) {
    // For a code without a text, such as -5, the driver part is empty and the text ends in ": .".
    const std::pair<int, const char*> cases[] = {
        // The format puts its own full stop after the driver's text.
        {ASE_NotPresent,
         "Unable to create ASIO device buffers: Input or output are not present or avialable.."},
        {ASE_NoMemory,
         "Unable to create ASIO device buffers: The sound driver has not enough memory for completing the "
         "request."},
        {-5, "Unable to create ASIO device buffers: ."},
    };
    for (const auto& [code, text] : cases) {
        list_.setup = {};
        list_.setup.createResult = code;
        CAsioHost host(list_);
        ASSERT_TRUE(host.ReadDriverList());
        host.SelectDriver(0, 0, 0);
        // Open succeeds here; buffer creation is what fails, so the error only appears from Start.
        ASSERT_TRUE(host.Open(48000));
        EXPECT_FALSE(host.Start());
        EXPECT_EQ(host.GetErrorText(), text);
    }
    list_.setup = {};
    list_.setup.startResult = ASE_HWMalfunction;
    CAsioHost host(list_);
    ASSERT_TRUE(host.ReadDriverList());
    host.SelectDriver(0, 0, 0);
    ASSERT_TRUE(host.Open(48000));
    EXPECT_FALSE(host.Start());
    // A start failure shows the driver's result as a number instead of a text.
    EXPECT_EQ(host.GetErrorText(), "Unable to start the ASIO device: -999.");
}

TEST_F(AsioHostTest, UsesAtMostFourInputsFromTheFirstInput) {
    list_.setup.inputs = 8;
    list_.setup.outputs = 8;
    // With eight channels each way and first channels 2 and 4, two inputs and two outputs are
    // used, and at 48000 the buffer size is 256.
    ASSERT_TRUE(OpenAndStart(2, 4));
    EXPECT_EQ(host_.UsedInputs(), 2);
    EXPECT_EQ(host_.UsedOutputs(), 2);
    EXPECT_EQ(host_.BufferSize(), 256);
}

TEST_F(AsioHostTest, TwentyFourBitInputGivesItsUpperBytes) {
    list_.setup.type = ASIOSTInt24LSB;
    ASSERT_TRUE(OpenAndStart());
    ASSERT_TRUE(host_.SetInputFormat(1, 48000, 20));
    host_.SetInputSmoothing(10);
    const int n = host_.BufferSize();
    for (int c = 0; c < 2; ++c) {
        // Half 1 of each input channel is the half that BufferSwitch(1) reads.
        uint8_t* b = list_.last->Buffer(c, 1);
        for (int i = 0; i < n; ++i) {
            b[3 * i] = 0x55;  // the low byte is dropped
            b[3 * i + 1] = static_cast<uint8_t>(i);
            // The high byte is the channel number plus 1 and the middle byte is the index, so the
            // peak comes at index 255: 0x01ff for the left channel and 0x02ff for the right.
            b[3 * i + 2] = static_cast<uint8_t>(c + 1);
        }
    }
    host_.BufferSwitch(1);
    int left = 0, right = 0;
    host_.GetInputPeaks(&left, &right);
    EXPECT_EQ(left, 0x01ff);
    EXPECT_EQ(right, 0x02ff);
}

// Without output data the first four switches repeat what the buffers hold;
// the fifth plays silence. Data resets the count.
TEST_F(AsioHostTest, FiveSwitchesWithoutDataEndInSilence) {
    ASSERT_TRUE(OpenAndStart());
    ASSERT_TRUE(host_.SetOutputFormat(1, 48000, 20));
    const int n = host_.BufferSize();
    for (int o = 0; o < 2; ++o) {
        for (int h = 0; h < 2; ++h) {
            auto* b = reinterpret_cast<int32_t*>(list_.last->Buffer(host_.UsedInputs() + o, h));
            // Both halves of both outputs hold 0x10000 times (i+1), so sample 5 reads 0x60000 for
            // as long as the content is repeated.
            for (int i = 0; i < n; ++i) b[i] = 0x10000 * (i + 1);
        }
    }
    for (int k = 1; k <= 4; ++k) {
        // k & 1 alternates the half as a driver would, starting with half 1.
        host_.BufferSwitch(k & 1);
        EXPECT_EQ(OutputSample32(0, k & 1, 5), 0x60000) << "switch " << k;
        // Each switch without data counts as one underrun.
        EXPECT_EQ(host_.Underruns(), k);
    }
    host_.BufferSwitch(1);
    EXPECT_EQ(OutputSample32(0, 1, 5), 0);
    // The fifth switch clears whole buffers, checked at the first sample of one output and the
    // last sample of the other.
    EXPECT_EQ(OutputSample32(1, 1, n - 1), 0);
    EXPECT_EQ(host_.Underruns(), 5);
}

// Audio handed in comes out of both outputs (mono) as 32-bit samples, in
// order, after the silence the output starts with.
TEST_F(AsioHostTest, MonoOutputGoesToBothOutputs) {
    ASSERT_TRUE(OpenAndStart());
    host_.SetOutputSmoothing(30, 0);  // as it comes: no marks, no muting
    ASSERT_TRUE(host_.SetOutputFormat(1, 48000, 10));
    const int n = host_.BufferSize();
    // 2n 16-bit samples are 4n bytes, the count handed to AddData.
    std::vector<int16_t> audio(static_cast<size_t>(2 * n));
    for (int i = 0; i < 2 * n; ++i) audio[static_cast<size_t>(i)] = static_cast<int16_t>(50 * (i + 1));
    int taken = 0;
    for (int tries = 0; tries < 4 && taken < 4 * n; ++tries)
        taken += host_.AddData(audio.data() + taken / 2, 4 * n - taken);
    ASSERT_EQ(taken, 4 * n);
    std::vector<int32_t> played[2];
    // Sixteen switches leave room for the starting silence before the handed-in audio plays.
    for (int k = 0; k < 16; ++k) {
        host_.BufferSwitch(k & 1);
        for (int o = 0; o < 2; ++o)
            for (int i = 0; i < n; ++i) played[o].push_back(OutputSample32(o, k & 1, i));
    }
    EXPECT_EQ(played[0], played[1]);
    auto first = std::find_if(played[0].begin(), played[0].end(), [](int32_t v) { return v != 0; });
    ASSERT_GE(played[0].end() - first, n);
    // Each 16-bit value comes out shifted left by 16, so the first sample, 50, becomes 50*65536.
    for (int i = 0; i < n; ++i) ASSERT_EQ(first[i], 50 * (i + 1) * 65536) << i;
    int left = 0, right = 0;
    host_.GetPeaks(&left, &right);
    // The audio passes 50*n halfway through, so the peak must reach at least that.
    EXPECT_GE(left, 50 * n);
    EXPECT_EQ(right, left);
}

TEST_F(AsioHostTest, SilentStartDependsOnTheRate) {
    ASSERT_TRUE(OpenAndStart());
    // Of these rates, only 48000 gives the input a silent-start countdown; 44100 and 32000 start
    // at 0.
    const std::pair<int, int> cases[] = {{48000, 2 * 28800}, {44100, 0}, {32000, 0}};
    for (const auto& [rate, countdown] : cases) {
        ASSERT_TRUE(host_.SetInputFormat(1, rate, 20));
        EXPECT_EQ(host_.InputMuteCountdown(), countdown) << rate;
    }
    ASSERT_TRUE(host_.SetOutputFormat(1, 48000, 10));
    // The output format has a countdown of its own, here at 48000 with 10.
    EXPECT_EQ(host_.OutputMuteCountdown(), 17280);
}

TEST_F(AsioHostTest, OutputMarksByMode) {
    ASSERT_TRUE(OpenAndStart());  // 256-sample buffers: stereo blocks of 1024 bytes
    ASSERT_TRUE(host_.SetOutputFormat(1, 48000, 20));
    struct Case {
        int mode, capacity, low, high;
    };
    // Mode 0 holds three blocks plus 8 bytes, with marks at 0 and three blocks. Mode 10 puts its
    // high mark one block plus 8 below the capacity and its low mark three blocks under that. Mode
    // 30 sets its marks at both ends of its capacity.
    const Case cases[] = {
        {0, 3 * 1024 + 8, 0, 3 * 1024},
        {10, 53248, 53248 - 8 - 1024 - 3 * 1024, 53248 - 8 - 1024},
        {100, 53248, 3 * 1024, 3 * 1024 + 2 * 4608},
        {110, 53248, 12 * 1024, 12 * 1024 + 2 * 6912},
        {30, 2 * 4610, 0, 2 * 4610},
    };
    for (const Case& c : cases) {
        // Each mode is applied to the same open host, so capacity and marks are worked out again
        // on each call.
        host_.SetOutputSmoothing(c.mode, 0);
        EXPECT_EQ(host_.OutputCapacity(), c.capacity) << c.mode;
        EXPECT_EQ(host_.OutputLowMark(), c.low) << c.mode;
        EXPECT_EQ(host_.OutputHighMark(), c.high) << c.mode;
    }
}

// The driver's thread switches buffers while the worker's thread hands
// audio in and reads it out: they share only the queues' slots, flags and
// peaks (the ThreadSanitizer build runs this too).
TEST_F(AsioHostTest, DriverThreadAndWorkerShareOnlyTheQueues) {
    ASSERT_TRUE(OpenAndStart());
    host_.SetOutputSmoothing(100, 0);
    ASSERT_TRUE(host_.SetOutputFormat(1, 48000, 20));
    ASSERT_TRUE(host_.SetInputFormat(1, 48000, 20));
    std::atomic<bool> done{false};
    // Stands in for the driver: 400 switches 200 µs apart, alternating halves.
    std::thread driver([&] {
        for (int k = 0; k < 400; ++k) {
            host_.BufferSwitch(k & 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    // 2048 samples of 1000, handed in as 4096 bytes each time.
    std::vector<int16_t> block(2048, 1000);
    int16_t in[2048];
    int64_t given = 0;
    int64_t read = 0;
    while (!done) {
        given += host_.AddData(block.data(), static_cast<int>(block.size() * 2));
        // A negative Read result counts as nothing read.
        read += std::max(0, host_.Read(in, sizeof in));
        int left = 0, right = 0;
        host_.GetPeaks(&left, &right);
        host_.GetInputPeaks(&left, &right);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    driver.join();
    // 400 switches of 256 stereo frames at most (a busy machine may leave
    // the worker late, and the queue drops what does not fit), whole frames.
    EXPECT_GT(read, 0);
    // 400 switches of 256 frames at 4 bytes per stereo 16-bit frame bound what can be read.
    EXPECT_LE(read, 400 * 256 * 4);
    EXPECT_EQ(read % 4, 0);
    EXPECT_GT(given, 0);
    // Fewer than 400 underruns means the worker's data reached at least one switch.
    EXPECT_LT(host_.Underruns(), 400);
}

}  // namespace
}  // namespace kestrel
