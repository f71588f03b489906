// Tests of frame-aligned sending and of the receiver's realignment: datagrams dropped at every offset, singly
// and in bursts, from aligning and from cutting senders, for fixed-size and lossless frames.
#include "net/proto/ReceiveAligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "codec/StreamFraming.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kMax = CReceiveAligner::kMaxPayload;

CodingParams Fixed(int frameBytes) {
    CodingParams c = CodingParams::Cleared();
    c.CodingType = CT_OPUS_MUSIC;
    c.Samplerate = 48000;
    c.DeviceMode = DM_STEREO;
    c.FrameBytes = frameBytes;
    return c;
}

CodingParams Lossless() {
    CodingParams c = CodingParams::Cleared();
    c.CodingType = CT_LOSSLESS;
    c.Samplerate = 48000;
    c.DeviceMode = DM_STEREO;
    c.FrameBytes = 1920;
    return c;
}

// Frame `index` of `size` bytes whose content tells its index and can be
// checked whole. Lossless frames begin with their length and sync code.
Bytes MakeFrame(const CodingParams& coding, int index, int size) {
    Bytes f(static_cast<size_t>(size));
    int at = 0;
    if (coding.CodingType == CT_LOSSLESS) {
        f[0] = static_cast<uint8_t>((size - 2) & 0xFF);
        f[1] = static_cast<uint8_t>((size - 2) >> 8);
        f[2] = 0xFF;
        f[3] = 0xF8;
        at = 4;
    }
    f[at] = static_cast<uint8_t>(index);
    f[at + 1] = static_cast<uint8_t>(index >> 8);
    for (int i = at + 2; i < size; ++i) f[i] = static_cast<uint8_t>(index * 31 + i * 7);
    return f;
}

// The index of a frame made by MakeFrame, or -1 when it is not one.
int FrameIndex(const CodingParams& coding, const Bytes& f) {
    const int at = coding.CodingType == CT_LOSSLESS ? 4 : 0;
    if (f.size() < static_cast<size_t>(at + 2)) return -1;
    const int index = f[at] | f[at + 1] << 8;
    return f == MakeFrame(coding, index, static_cast<int>(f.size())) ? index : -1;
}

int LosslessSize(int i) {
    // 300 to 2100 bytes, a third of them larger than a datagram.
    return 300 + (i * 617) % 1800;
}

// The datagrams a sender makes of `frames` frames, cut by the aligned rule or, for
// an older sender, as the first bytes queued; and where each frame and each
// datagram lies in the stream.
struct Sent {
    std::vector<Bytes> datagrams;
    std::vector<std::pair<int, int>> datagramSpans, frameSpans;  // [begin, end) in the stream
    // The frames that a datagram carries, wholly or in part.
    std::set<int> FramesTouching(size_t d) const {
        std::set<int> out;
        for (size_t f = 0; f < frameSpans.size(); ++f) {
            if (frameSpans[f].first < datagramSpans[d].second &&
                datagramSpans[d].first < frameSpans[f].second)
                out.insert(static_cast<int>(f));
        }
        return out;
    }
};
Sent Send(const CodingParams& coding, int frames, bool aligned) {
    Sent sent;
    Bytes queue;
    int rest = 0, position = 0, written = 0;
    auto sendOne = [&] {
        if (queue.empty()) return false;
        const int fill = static_cast<int>(queue.size());
        const int n =
            aligned ? AlignedSendBytes(coding, queue.data(), fill, kMax, &rest) : std::min(fill, kMax);
        if (n <= 0) return false;
        sent.datagrams.emplace_back(queue.begin(), queue.begin() + n);
        sent.datagramSpans.emplace_back(position, position + n);
        position += n;
        queue.erase(queue.begin(), queue.begin() + n);
        return true;
    };
    for (int i = 0; i < frames; ++i) {
        const int size = coding.CodingType == CT_LOSSLESS ? LosslessSize(i) : coding.FrameBytes;
        const Bytes f = MakeFrame(coding, i, size);
        queue.insert(queue.end(), f.begin(), f.end());
        sent.frameSpans.emplace_back(written, written + size);
        written += size;
        // Two send steps for each frame written, as the engine's pass runs
        // them, except every seventh frame: a backlog forms and drains.
        if (i % 7 == 6) continue;
        sendOne();
        sendOne();
    }
    while (sendOne()) {
    }
    return sent;
}

// What a receiver reads: the datagrams not dropped, appended through the
// aligner with the gaps their numbers show, and whole frames taken from the
// front as they complete. Returns the index of each frame read (-1: not a
// genuine frame).
struct Received {
    std::vector<int> frames;
    int lostFrames = 0;
    CReceiveAligner::Counters counters;
};
Received Receive(const CodingParams& coding, const std::vector<Bytes>& datagrams,
                 const std::set<size_t>& dropped) {
    CReceiveAligner aligner;
    aligner.Reset(coding);
    Bytes buffer(8192);
    int fill = 0;
    Received r;
    int gap = 0;
    auto readFrames = [&] {
        while (true) {
            int n = 0;
            if (coding.CodingType == CT_LOSSLESS) {
                // Whole frames only, as the receive path takes them; bytes
                // that start no frame go on as they are (one bad "frame").
                n = aligner.WholeFrameBytes(buffer.data(), fill, 6144);
                if (n <= 0) return;
                if (!LosslessFrameStartsAt(buffer.data(), fill)) {
                    r.frames.push_back(-1);
                } else {
                    for (int pos = 0; pos < n;) {
                        const int size = FrameSizeAt(coding, buffer.data() + pos, n - pos);
                        r.frames.push_back(
                            FrameIndex(coding, Bytes(buffer.begin() + pos, buffer.begin() + pos + size)));
                        pos += size;
                    }
                }
            } else {
                n = fill >= coding.FrameBytes ? coding.FrameBytes : 0;
                if (n == 0) return;
                r.frames.push_back(FrameIndex(coding, Bytes(buffer.begin(), buffer.begin() + n)));
            }
            std::memmove(buffer.data(), buffer.data() + n, static_cast<size_t>(fill - n));
            fill -= n;
            aligner.OnRead(n);
        }
    };
    for (size_t i = 0; i < datagrams.size(); ++i) {
        if (dropped.count(i)) {
            ++gap;
            continue;
        }
        EXPECT_TRUE(aligner.Append(buffer.data(), fill, 8192, datagrams[i].data(),
                                   static_cast<int>(datagrams[i].size()), gap));
        gap = 0;
        readFrames();
        r.lostFrames += aligner.TakeLostFrames();
    }
    r.counters = aligner.GetCounters();
    return r;
}

TEST(AlignedSending, WholeFramesFillADatagramAndLargeFramesStartTheirOwn) {
    const CodingParams opus64 = Fixed(160), opus510 = Fixed(1275), pcm = Fixed(960);
    auto frames = [](const CodingParams& c, std::vector<int> sizes) {
        Bytes b;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const Bytes f = MakeFrame(c, static_cast<int>(i), sizes[i]);
            b.insert(b.end(), f.begin(), f.end());
        }
        return b;
    };
    Bytes largeStart = frames(Lossless(), {2000});
    largeStart.resize(1000);
    const struct {
        const char* name;
        CodingParams coding;
        Bytes queued;
        int rest;
        int bytes;
        int restAfter;
    } cases[] = {
        {"eight Opus 64 frames fit", opus64, Bytes(8 * 160), 0, 1280, 0},
        {"ten do not: eight go", opus64, Bytes(10 * 160), 0, 1280, 0},
        {"two Opus 510 frames: one goes", opus510, Bytes(2 * 1275), 0, 1275, 0},
        {"one PCM frame", pcm, Bytes(960), 0, 960, 0},
        {"not whole frames: as much as fits", pcm, Bytes(1500), 0, 1400, 0},
        {"less than a frame", pcm, Bytes(100), 0, 100, 0},
        {"lossless frames that fit together", Lossless(), frames(Lossless(), {500, 700, 300}), 0, 1200, 0},
        {"a lossless frame larger than a datagram: its start", Lossless(), frames(Lossless(), {2000, 300}), 0,
         1400, 600},
        {"then its rest alone", Lossless(), Bytes(900), 600, 600, 0},
        {"its rest not all there: wait", Lossless(), Bytes(500), 600, 0, 600},
        {"a large lossless frame not yet a datagram's worth: wait", Lossless(), largeStart, 0, 0, 0},
        {"no lossless frame at the front: as much as fits", Lossless(), Bytes(3000, 0xAA), 0, 1400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rest = c.rest;
        EXPECT_EQ(AlignedSendBytes(c.coding, c.queued.data(), static_cast<int>(c.queued.size()), kMax, &rest),
                  c.bytes);
        EXPECT_EQ(rest, c.restAfter);
    }
}

struct StreamCase {
    const char* name;
    CodingParams coding;
};
const StreamCase kStreams[] = {
    {"Opus 64 kbit/s", Fixed(160)},
    {"Opus 510 kbit/s", Fixed(1275)},
    {"PCM 48 kHz stereo", Fixed(960)},
    {"Lossless", Lossless()},
};

TEST(Realignment, AnAligningSenderLosesOnlyTheFramesOfTheDroppedDatagrams) {
    // Every datagram index in turn, alone and as the start of a burst of
    // three: exactly the frames that the dropped datagrams carried (wholly
    // or in part) are missing, and every frame read is genuine and in order.
    for (const StreamCase& s : kStreams) {
        const Sent sent = Send(s.coding, 120, true);
        for (int burst : {1, 3}) {
            for (size_t k = 1; k + burst < sent.datagrams.size(); ++k) {
                SCOPED_TRACE(testing::Message() << s.name << ", dropped " << burst << " from datagram " << k);
                std::set<size_t> dropped;
                std::set<int> touched;
                for (int b = 0; b < burst; ++b) {
                    dropped.insert(k + b);
                    for (int f : sent.FramesTouching(k + b)) touched.insert(f);
                }
                const Received r = Receive(s.coding, sent.datagrams, dropped);
                std::vector<int> expected;
                for (int f = 0; f < 120; ++f)
                    if (!touched.count(f)) expected.push_back(f);
                ASSERT_EQ(r.frames, expected);
                EXPECT_EQ(r.counters.DatagramsLost, static_cast<uint64_t>(burst));
                EXPECT_GE(r.lostFrames, 1);
            }
        }
    }
}

TEST(Realignment, ACuttingSenderIsBackOnFramesByItsNextShortDatagram) {
    // An older sender cuts frames across full datagrams. After a gap the
    // stream is right again once a datagram shorter than a full one has
    // come: only frames read before then may be damaged; from then on every
    // frame is genuine and in order, to the last.
    for (const StreamCase& s : kStreams) {
        const Sent sent = Send(s.coding, 120, false);
        for (int burst : {1, 2}) {
            for (size_t k = 1; k + burst < sent.datagrams.size(); ++k) {
                SCOPED_TRACE(testing::Message() << s.name << ", dropped " << burst << " from datagram " << k);
                std::set<size_t> dropped;
                std::set<int> touched;
                for (int b = 0; b < burst; ++b) {
                    dropped.insert(k + b);
                    for (int f : sent.FramesTouching(k + b)) touched.insert(f);
                }
                int last = 119;
                while (touched.count(last)) --last;
                const Received r = Receive(s.coding, sent.datagrams, dropped);
                int bad = 0, lastBad = -1;
                for (size_t i = 0; i < r.frames.size(); ++i) {
                    if (r.frames[i] < 0) {
                        ++bad;
                        lastBad = static_cast<int>(i);
                    }
                }
                EXPECT_LE(bad, 3);
                int previous = -1;
                for (size_t i = static_cast<size_t>(lastBad + 1); i < r.frames.size(); ++i) {
                    ASSERT_GT(r.frames[i], previous) << "frame " << i;
                    previous = r.frames[i];
                }
                EXPECT_EQ(r.frames.back(), last);
            }
        }
    }
}

TEST(Realignment, WithoutGapsNothingIsTouchedWhateverTheSenderDoes) {
    // A sender that writes no frames at all: chunks of any size, none full.
    const CodingParams coding = Fixed(960);
    CReceiveAligner aligner;
    aligner.Reset(coding);
    Bytes buffer(8192), expected;
    int fill = 0;
    for (int i = 0; i < 40; ++i) {
        Bytes chunk(static_cast<size_t>(1 + (i * 97) % 1300));
        for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<uint8_t>(i + j);
        ASSERT_TRUE(
            aligner.Append(buffer.data(), fill, 8192, chunk.data(), static_cast<int>(chunk.size()), 0));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        if (fill > 4000) {
            expected.erase(expected.begin(), expected.begin() + fill);
            aligner.OnRead(fill);
            fill = 0;
        }
        ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + fill), expected);
    }
    // Once its datagrams have shown that it keeps to no frames, a gap does
    // not make the aligner drop its bytes either.
    const Bytes chunk(300, 7);
    const int before = fill;
    ASSERT_TRUE(aligner.Append(buffer.data(), fill, 8192, chunk.data(), 300, 2));
    EXPECT_EQ(fill, before + 300);
    EXPECT_EQ(aligner.GetCounters().BytesDropped, 0u);
    EXPECT_EQ(aligner.GetCounters().DatagramsLost, 2u);
}

TEST(Realignment, LostFramesAreEstimatedFromTheDatagramSizes) {
    const struct {
        const char* name;
        int frameBytes;
        int framesPerDatagram;
        int gap;
        int lost;
    } cases[] = {
        {"one frame a datagram, one lost", 160, 1, 1, 1},
        {"one frame a datagram, five lost", 160, 1, 5, 5},
        {"eight frames a datagram, two lost", 160, 8, 2, 16},
        {"a huge gap counts as the limit", 160, 1, 30000, CReceiveAligner::kMaxFramesPerGap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodingParams coding = Fixed(c.frameBytes);
        CReceiveAligner aligner;
        aligner.Reset(coding);
        Bytes buffer(8192);
        int fill = 0;
        const Bytes datagram(static_cast<size_t>(c.frameBytes * c.framesPerDatagram), 1);
        for (int i = 0; i < 3; ++i) {
            aligner.Append(buffer.data(), fill, 8192, datagram.data(), static_cast<int>(datagram.size()), 0);
            aligner.OnRead(fill);
            fill = 0;
        }
        EXPECT_EQ(aligner.TakeLostFrames(), 0);
        aligner.Append(buffer.data(), fill, 8192, datagram.data(), static_cast<int>(datagram.size()), c.gap);
        EXPECT_EQ(aligner.TakeLostFrames(), c.lost);  // nothing before the gap was left to read
        EXPECT_EQ(aligner.TakeLostFrames(), 0);
    }
}

TEST(Realignment, ALossIsReportedWhenTheReaderReachesIt) {
    const CodingParams coding = Fixed(160);
    CReceiveAligner aligner;
    aligner.Reset(coding);
    Bytes buffer(8192);
    int fill = 0;
    const Bytes one(160, 2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(aligner.Append(buffer.data(), fill, 8192, one.data(), 160, 0));
    ASSERT_TRUE(aligner.Append(buffer.data(), fill, 8192, one.data(), 160, 1));
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(aligner.TakeLostFrames(), 0) << read << " frames read";
        aligner.OnRead(160);
    }
    // The next frame read follows the gap.
    EXPECT_EQ(aligner.TakeLostFrames(), 1);
    EXPECT_EQ(aligner.TakeLostFrames(), 0);
}

TEST(Realignment, ADatagramWithoutRoomIsCountedIntoTheNextGap) {
    const CodingParams coding = Fixed(160);
    CReceiveAligner aligner;
    aligner.Reset(coding);
    Bytes buffer(8192);
    int fill = 0;
    const Bytes datagram(160, 3);
    ASSERT_TRUE(aligner.Append(buffer.data(), fill, 8192, datagram.data(), 160, 0));
    EXPECT_FALSE(aligner.Append(buffer.data(), fill, 200, datagram.data(), 160, 0));
    EXPECT_EQ(fill, 160);
    ASSERT_TRUE(aligner.Append(buffer.data(), fill, 8192, datagram.data(), 160, 0));
    aligner.OnRead(fill);
    EXPECT_EQ(aligner.TakeLostFrames(), 1);
}

}  // namespace
}  // namespace kestrel
