#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "net/InetLink.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

using namespace test;

// --- one link on its own ---

TEST(InetLinkLifecycle, OperationsOnlyInTheirStates) {
    ManualClock clock(1000);
    CINetLink link(PlainConfig());
    EXPECT_EQ(link.GetStatus(), TS_FRESH);
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.Listen(0));
    EXPECT_FALSE(link.Connect("127.0.0.1", 9, 64));

    ASSERT_TRUE(link.Init());
    EXPECT_TRUE(link.HasStatusChanged());
    EXPECT_EQ(link.GetStatus(), TS_IDLE);
    EXPECT_FALSE(link.HasStatusChanged());  // reading the state clears the flag
    EXPECT_FALSE(link.Init());
    EXPECT_FALSE(link.Listen(0));
    EXPECT_EQ(link.WaitDescriptor(), -1);

    ASSERT_TRUE(link.Open());
    EXPECT_EQ(link.GetStatus(), TS_OPEN);
    EXPECT_GE(link.WaitDescriptor(), 0);
    EXPECT_FALSE(link.Open());

    const uint16_t port = FreeUdpPort();
    ASSERT_TRUE(link.Listen(port));
    EXPECT_EQ(link.GetStatus(), TS_LISTENING);
    EXPECT_EQ(link.GetLocalPort(), port);
    EXPECT_TRUE(link.Listen(port));  // already listening there
    EXPECT_FALSE(link.Listen(port == 65000 ? 65001 : 65000));

    link.CloseLink();
    EXPECT_EQ(link.GetStatus(), TS_IDLE);
    EXPECT_EQ(link.GetLocalPort(), -1);
    EXPECT_EQ(link.WaitDescriptor(), -1);
    EXPECT_FALSE(link.Listen(port));
    EXPECT_FALSE(link.Connect("127.0.0.1", 9, 64));
}

TEST(InetLinkLifecycle, CallingBecomesConnectedAfterOneSecond) {
    ManualClock clock(5000);
    RawUdp peer;
    CINetLink link(PlainConfig());
    ASSERT_TRUE(link.Init() && link.Open());
    // A call placed before any Listen uses the 16-bit form of "no port".
    ASSERT_TRUE(link.Connect("127.0.0.1", peer.Port(), 64));
    EXPECT_EQ(link.GetLocalPort(), 65535);
    EXPECT_EQ(link.GetStatus(), TS_CALLING);
    clock.Advance(CINetLink::kCallDelayMs - 1);
    link.Pump();
    EXPECT_EQ(link.GetStatus(), TS_CALLING);
    clock.Advance(1);
    link.Pump();
    EXPECT_EQ(link.GetStatus(), TS_CONNECTED);
    EXPECT_FALSE(link.IsAnswering());
    std::string address;
    int port = 0;
    ASSERT_TRUE(link.GetPeerAddress(address, &port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, peer.Port());
}

TEST(InetLinkLifecycle, SendBufferTakesAllOrNothing) {
    CINetLink link(PlainConfig());
    EXPECT_FALSE(link.WriteAudio("x", 1));  // no buffers before Init
    ASSERT_TRUE(link.Init() && link.Open());
    const Bytes block(8000, 1);
    ASSERT_TRUE(link.WriteAudio(block.data(), 8000));
    EXPECT_FALSE(link.WriteAudio(block.data(), 193));
    EXPECT_TRUE(link.WriteAudio(block.data(), 192));
    EXPECT_EQ(link.GetSendSpace(), 0);  // nothing is sent outside a call
    EXPECT_FALSE(link.WriteAudio(block.data(), 1));
    EXPECT_FALSE(link.WriteAudio(block.data(), -1));
    EXPECT_FALSE(link.WriteAudio(nullptr, 5));
    link.ClearSendBuffer();
    EXPECT_EQ(link.GetSendSpace(), CINetLink::kBufferBytes);
}

TEST(InetLinkLifecycle, AFailingSocketEndsTheCallWithItsError) {
    ManualClock clock;
    CINetLink link(PlainConfig());
    ASSERT_TRUE(link.Init() && link.Open() && link.Listen(0));
    // The system refuses every datagram to address 0, which closes the socket.
    ASSERT_TRUE(link.Connect("0.0.0.0", 5004, 64));
    clock.Advance(CINetLink::kCallDelayMs);
    link.Pump();
    ASSERT_EQ(link.GetStatus(), TS_CONNECTED);
    link.SetTransmitCoding(Pcm48kStereo());
    link.Pump();
    EXPECT_EQ(link.GetStatus(), TS_IDLE);
    EXPECT_EQ(link.TakeErrorCode(), WSAEADDRNOTAVAIL);
    EXPECT_EQ(link.TakeErrorCode(), 0);
}

// --- two links on loopback ---

// A caller and an answerer, both on loopback, and the steps of a call.
struct CallPair {
    CINetLink caller{PlainConfig()};
    CINetLink answerer{PlainConfig()};
    uint16_t port = 0;

    // The caller is connected; the answerer listens.
    void Start(ManualClock& clock) {
        ASSERT_TRUE(caller.Init() && caller.Open() && caller.Listen(0));
        ASSERT_TRUE(answerer.Init() && answerer.Open());
        port = FreeUdpPort();
        ASSERT_TRUE(answerer.Listen(port));
        ASSERT_TRUE(caller.Connect("127.0.0.1", port, 64));
        clock.Advance(CINetLink::kCallDelayMs);
        caller.Pump();
        ASSERT_EQ(caller.GetStatus(), TS_CONNECTED);
    }

    // The caller's first audio makes the answerer accept; the answerer learns
    // the caller's coding and then announces its own (as an answering
    // engine chooses its coding from the caller's). Returns once each side
    // knows the other's coding.
    void Establish(ManualClock& clock, const CodingParams& callerCoding, const CodingParams& answererCoding,
                   int netType = NT_TYPE1, int subType = 0, int delay = 0) {
        caller.SetLinkModes(netType, subType, delay);
        caller.SetTransmitCoding(callerCoding);
        ASSERT_TRUE(caller.WriteAudio("x", 1));
        ASSERT_TRUE(PumpUntil({&caller, &answerer}, [&] { return answerer.GetStatus() == TS_CONNECTED; }));
        EXPECT_TRUE(answerer.IsAnswering());
        // The caller's first announcement reached a listener, which does not
        // read it; the repeat after two seconds is taken.
        clock.Advance(CINetLink::kParamResendMs);
        ASSERT_TRUE(PumpUntil({&caller, &answerer}, [&] { return answerer.HasRemoteCodingChanged(); }));
        answerer.SetTransmitCoding(answererCoding);
        // An answerer streams at once. A caller with the reorder window holds
        // what arrives until its four slots are full, as the first datagram
        // of a call is never the one it awaits.
        for (int i = 0; i < CINetLink::kReorderSlots; ++i) {
            ASSERT_TRUE(answerer.WriteAudio("y", 1));
            answerer.GetSendSpace();
        }
        ASSERT_TRUE(PumpUntil({&caller, &answerer}, [&] { return caller.HasRemoteCodingChanged(); }));
        ASSERT_TRUE(DeliverAll(caller, answerer));
    }

    // One audio datagram of these bytes, delivered and processed.
    static void SendAudio(CINetLink& from, CINetLink& to, const Bytes& bytes) {
        ASSERT_TRUE(from.WriteAudio(bytes.data(), static_cast<int>(bytes.size())));
        from.GetSendSpace();
        ASSERT_TRUE(DeliverAll(from, to));
    }

    // Runs both sides past the datagrams dropped after a coding change, and
    // empties what arrived.
    void PassSkip() {
        for (int i = 0; i < CINetLink::kSkipAfterParams; ++i) {
            SendAudio(caller, answerer, {0xEE});
            SendAudio(answerer, caller, {0xEE});
        }
        ReadAll(caller);
        ReadAll(answerer);
        caller.TakeReceiveEvent();
        answerer.TakeReceiveEvent();
    }
};

class LinkPairTest : public ::testing::Test {
protected:
    void SetUp() override { pair_.Start(clock_); }

    ManualClock clock_{100000};
    CallPair pair_;
    CINetLink& caller_ = pair_.caller;
    CINetLink& answerer_ = pair_.answerer;
};

TEST_F(LinkPairTest, EachSideLearnsTheOthersCodingAndTheAnswererTakesTheCallersBuffering) {
    CodingParams pcm = Pcm48kStereo();
    pcm.CodingRate = 12345;  // a peer's rate is replaced by the one its format implies
    pcm.Direction = DIR_TRANSMIT_ONLY;
    const CodingParams opus = Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000);
    EXPECT_FALSE(answerer_.GetLinkModes(nullptr, nullptr, nullptr));
    pair_.Establish(clock_, pcm, opus, NT_TYPE2, NST_LOW_DELAY, 1500);

    CodingParams got;
    answerer_.GetRemoteCoding(got);
    EXPECT_FALSE(answerer_.HasRemoteCodingChanged());
    EXPECT_EQ(got.CodingType, CT_PCM);
    EXPECT_EQ(got.Samplerate, 48000);
    EXPECT_EQ(got.DeviceMode, DM_STEREO);
    EXPECT_EQ(got.CodingRate, 1536000);
    EXPECT_EQ(got.FrameBytes, 960);
    EXPECT_EQ(got.Direction, DIR_BIDIRECTIONAL);
    EXPECT_EQ(got.AptxOption, 1);

    caller_.GetRemoteCoding(got);
    EXPECT_EQ(got.CodingType, CT_OPUS_MUSIC);
    EXPECT_EQ(got.CodingRate, 128000);

    int netType = -1, subType = -1, delay = -1;
    ASSERT_TRUE(answerer_.GetLinkModes(&netType, &subType, &delay));
    EXPECT_EQ(netType, NT_TYPE2);
    EXPECT_EQ(subType, NST_LOW_DELAY);
    EXPECT_EQ(delay, 1500);
    EXPECT_TRUE(answerer_.IsReorderEnabled());
    EXPECT_FALSE(caller_.IsAnswering());

    std::string address;
    int port = 0;
    ASSERT_TRUE(caller_.GetPeerAddress(address, &port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, pair_.port);
    ASSERT_TRUE(answerer_.GetPeerAddress(address, &port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(port, pair_.port);
}

TEST_F(LinkPairTest, TheAnswererLearnsTheCallersCodingAsSoonAsItHasTakenTheCall) {
    // The caller's first announcement reaches a listener, which does not
    // read it. The answerer's first datagram shows the caller that the call
    // has been taken, and the caller announces again at once: the clock
    // stands still here, so the resend time never comes.
    caller_.SetTransmitCoding(Pcm48kStereo());
    ASSERT_TRUE(caller_.WriteAudio("x", 1));
    ASSERT_TRUE(PumpUntil({&caller_, &answerer_}, [&] { return answerer_.GetStatus() == TS_CONNECTED; }));
    ASSERT_TRUE(PumpUntil({&caller_, &answerer_}, [&] { return answerer_.HasRemoteCodingChanged(); }));
    CodingParams got;
    answerer_.GetRemoteCoding(got);
    EXPECT_EQ(got.CodingType, CT_PCM);
    // Only once per call: later datagrams from the answerer bring no more
    // announcements while its own coding is still unknown.
    const uint64_t sent = caller_.GetCounters().DatagramsSent;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(answerer_.WriteAudio("y", 1));
        answerer_.GetSendSpace();
        ASSERT_TRUE(DeliverAll(answerer_, caller_));
    }
    caller_.Pump();
    EXPECT_EQ(caller_.GetCounters().DatagramsSent, sent);
}

TEST_F(LinkPairTest, AudioArrivesIntactAndInOrderBothWays) {
    pair_.Establish(clock_, Pcm48kStereo(), Pcm48kStereo());
    pair_.PassSkip();
    constexpr size_t kTotal = 200000;  // about a second of 48 kHz stereo
    auto pattern = [](size_t i, uint8_t salt) {
        return static_cast<uint8_t>((i * 131 + (i >> 8) + salt) & 0xFF);
    };
    struct Direction {
        CINetLink& from;
        CINetLink& to;
        uint8_t salt;
        size_t written = 0;
        Bytes received;
    };
    Direction ways[] = {{caller_, answerer_, 1, 0, {}}, {answerer_, caller_, 2, 0, {}}};
    ASSERT_TRUE(PumpUntil(
        {&caller_, &answerer_},
        [&] {
            for (Direction& d : ways) {
                // Frames of odd sizes, as a codec would write them.
                Bytes frame(std::min<size_t>(997, kTotal - d.written));
                for (size_t i = 0; i < frame.size(); ++i) frame[i] = pattern(d.written + i, d.salt);
                if (!frame.empty() && d.from.WriteAudio(frame.data(), static_cast<int>(frame.size()))) {
                    d.written += frame.size();
                }
                d.from.GetSendSpace();
                uint8_t buf[4096];
                d.to.GetReceivedBytes();
                const int n = d.to.ReadAudio(buf, sizeof buf);
                d.received.insert(d.received.end(), buf, buf + n);
            }
            return ways[0].received.size() >= kTotal && ways[1].received.size() >= kTotal;
        },
        30000));
    for (Direction& d : ways) {
        SCOPED_TRACE(d.salt);
        ASSERT_EQ(d.received.size(), kTotal);
        for (size_t i = 0; i < kTotal; ++i) ASSERT_EQ(d.received[i], pattern(i, d.salt)) << "byte " << i;
    }
    EXPECT_FALSE(caller_.TakeReceiveEvent());
    EXPECT_FALSE(answerer_.TakeReceiveEvent());
    EXPECT_EQ(caller_.GetStatus(), TS_CONNECTED);
    EXPECT_EQ(answerer_.GetStatus(), TS_CONNECTED);
}

TEST_F(LinkPairTest, ANewCodingDropsTheNextFiftyAudioDatagrams) {
    pair_.Establish(clock_, Pcm48kStereo(), Pcm48kStereo());
    pair_.PassSkip();
    struct Case {
        const char* name;
        CodingParams coding;
        bool skip;
    };
    CodingParams receiveOnly = Pcm48kStereo();
    receiveOnly.Direction = DIR_RECEIVE_ONLY;  // not part of the comparison
    CodingParams ignored;
    answerer_.GetRemoteCoding(ignored);
    const Case cases[] = {
        {"same format", receiveOnly, false},
        {"other sample rate", Coding(CT_PCM, 32000, DM_STEREO), true},
        {"back to the first", Pcm48kStereo(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller_.SetTransmitCoding(c.coding);
        caller_.GetSendSpace();
        ASSERT_TRUE(DeliverAll(caller_, answerer_));
        EXPECT_EQ(answerer_.HasRemoteCodingChanged(), c.skip);
        CodingParams got;
        answerer_.GetRemoteCoding(got);
        EXPECT_EQ(got.Samplerate, c.coding.Samplerate);
        const int dropped = c.skip ? CINetLink::kSkipAfterParams : 0;
        for (int i = 0; i <= dropped; ++i) {
            CallPair::SendAudio(caller_, answerer_, {static_cast<uint8_t>(i)});
            const Bytes gotBytes = ReadAll(answerer_);
            if (i < dropped) {
                ASSERT_TRUE(gotBytes.empty()) << "datagram " << i;
            } else {
                ASSERT_EQ(gotBytes, Bytes{static_cast<uint8_t>(i)});
            }
        }
    }
}

TEST(InetLinkPair, HangUpFromEitherSideEndsBothWithoutAnError) {
    for (bool callerHangsUp : {true, false}) {
        SCOPED_TRACE(callerHangsUp ? "caller hangs up" : "answerer hangs up");
        ManualClock clock(100000);
        CallPair pair;
        pair.Start(clock);
        pair.Establish(clock, Pcm48kStereo(), Pcm48kStereo());
        CINetLink& closing = callerHangsUp ? pair.caller : pair.answerer;
        CINetLink& other = callerHangsUp ? pair.answerer : pair.caller;
        other.GetStatus();
        closing.CloseLink();
        EXPECT_EQ(closing.GetStatus(), TS_IDLE);
        ASSERT_TRUE(PumpUntil({&other}, [&] { return other.HasStatusChanged(); }));
        EXPECT_EQ(other.GetStatus(), TS_IDLE);  // through TS_REMOTE_HANGUP in the same step
        EXPECT_EQ(other.TakeErrorCode(), 0);
        EXPECT_EQ(closing.TakeErrorCode(), 0);
        EXPECT_TRUE(other.HasRemoteCodingChanged());
        CodingParams got;
        other.GetRemoteCoding(got);
        EXPECT_EQ(got.CodingType, CT_NONE);
    }
}

TEST(InetLinkPair, EveryCallStartsWithOneLossEventOnEachSide) {
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ManualClock clock(100000);
        CallPair pair;
        pair.Start(clock);
        pair.Establish(clock, Pcm48kStereo(), Pcm48kStereo());
        EXPECT_TRUE(pair.caller.TakeReceiveEvent());
        EXPECT_TRUE(pair.answerer.TakeReceiveEvent());
        EXPECT_FALSE(pair.caller.TakeReceiveEvent());
        for (int i = 0; i < 5; ++i) {
            CallPair::SendAudio(pair.caller, pair.answerer, {1});
            CallPair::SendAudio(pair.answerer, pair.caller, {1});
        }
        EXPECT_FALSE(pair.caller.TakeReceiveEvent());
        EXPECT_FALSE(pair.answerer.TakeReceiveEvent());
    }
}

TEST_F(LinkPairTest, SendTimeoutEndsACallThatOnlyListens) {
    pair_.Establish(clock_, Pcm48kStereo(), Pcm48kStereo());
    pair_.PassSkip();
    // The answerer keeps talking; the caller sends nothing from here on.
    for (int second = 0; second < 5; ++second) {
        clock_.Advance(1000);
        CallPair::SendAudio(answerer_, caller_, {3});
    }
    clock_.Advance(999);
    caller_.Pump();
    EXPECT_EQ(caller_.GetStatus(), TS_CONNECTED);
    clock_.Advance(1);
    caller_.Pump();
    EXPECT_EQ(caller_.GetStatus(), TS_IDLE);
    EXPECT_EQ(caller_.TakeErrorCode(), WSAECONNABORTED);
}

// --- one link and a hand-made peer ---

// An answering link and a raw UDP socket that plays the caller.
class RawPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.ok());
        Restart();
    }

    // A fresh link, listening on a fresh port.
    void Restart() {
        link_ = std::make_unique<CINetLink>(PlainConfig());
        seq_ = 0;
        port_ = FreeUdpPort();
        ASSERT_TRUE(link_->Init() && link_->Open() && link_->Listen(port_));
    }

    Ipv4Endpoint LinkAddress() const { return {kLoopback, port_}; }

    // Sends one datagram from the peer and pumps until the link has taken it.
    void Deliver(const Bytes& datagram, const RawUdp* from = nullptr) {
        const uint64_t before = link_->GetCounters().DatagramsReceived;
        (from ? *from : peer_).SendTo(datagram, LinkAddress());
        ASSERT_TRUE(
            PumpUntil({link_.get()}, [&] { return link_->GetCounters().DatagramsReceived > before; }));
    }
    void DeliverAudio(const Bytes& bytes) { Deliver(AudioDatagram(seq_++, bytes)); }
    void DeliverControl(int32_t type, const Bytes& data) { Deliver(ControlDatagram(seq_++, type, data)); }

    // The call is up: accepted, the peer's coding known, its skip passed.
    void Accept(int netType = NT_TYPE1) {
        DeliverAudio({0});
        ASSERT_EQ(link_->GetStatus(), TS_CONNECTED);
        DeliverControl(MSG_PARAMS, ParamsData(Pcm48kStereo(), netType));
        ASSERT_TRUE(link_->HasRemoteCodingChanged());
        CodingParams coding;
        link_->GetRemoteCoding(coding);
        for (int i = 0; i < CINetLink::kSkipAfterParams; ++i) DeliverAudio({0xEE});
        ASSERT_TRUE(ReadAll(*link_).empty());
        link_->TakeReceiveEvent();
    }

    // The next control message the link sent to the peer of the given type,
    // deciphered; empty when none came.
    std::optional<Bytes> NextSentControl(int32_t type, size_t* datagramSize = nullptr) {
        AesContext enc, dec;
        DeriveKey(kPassPhrase, enc, dec);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            link_->Pump();
            auto datagram = peer_.Receive(5);
            if (!datagram) {
                if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
                continue;
            }
            StreamHeader header;
            if (!ParseStreamDatagram(datagram->data(), datagram->size(), header) ||
                header.PacketType != PT_CONTROL_ENCIPHERED) {
                continue;
            }
            Bytes payload(datagram->begin() + kStreamHeaderBytes, datagram->end());
            EXPECT_EQ(payload.size() % 16, 0u);
            AesDecryptBlocks(payload.data(), payload.size(), dec);
            ControlMessageView view;
            if (!DecodeControlMessage(payload.data(), payload.size(), view)) {
                ADD_FAILURE() << "a control message that does not check";
                return std::nullopt;
            }
            if (view.MsgType != type) continue;
            if (datagramSize) *datagramSize = datagram->size();
            return Bytes(view.Data, view.Data + view.MsgLength);
        }
    }

    ManualClock clock_{100000};
    std::unique_ptr<CINetLink> link_;
    RawUdp peer_;
    uint16_t port_ = 0;
    uint16_t seq_ = 0;
};

TEST_F(RawPeerTest, OutOfOrderDatagramsWithAndWithoutTheReorderWindow) {
    struct Case {
        const char* name;
        int netType;
        Bytes order;     // all bytes read once the three have arrived
        int lossEvents;  // loss flags raised, read after each datagram
    };
    const Case cases[] = {
        {"Type 1: taken as they come", NT_TYPE1, {5, 7, 6}, 2},
        {"Type 2: put back in order", NT_TYPE2, {5, 6, 7}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Accept(c.netType);
        EXPECT_EQ(link_->IsReorderEnabled(), c.netType == NT_TYPE2);
        const uint16_t awaited = seq_;
        Bytes read;
        int losses = 0;
        for (uint16_t offset : {0, 2, 1}) {
            Deliver(
                AudioDatagram(static_cast<uint16_t>(awaited + offset), {static_cast<uint8_t>(5 + offset)}));
            for (int i = 0; i < 3; ++i) link_->Pump();  // a held datagram goes out on a later step
            const Bytes now = ReadAll(*link_);
            read.insert(read.end(), now.begin(), now.end());
            losses += link_->TakeReceiveEvent() ? 1 : 0;
        }
        EXPECT_EQ(read, c.order);
        EXPECT_EQ(losses, c.lossEvents);
    }
}

TEST_F(RawPeerTest, WithAllFourSlotsFullTheNearestIsTakenAndTheAwaitedOneGivenUp) {
    Accept(NT_TYPE2);
    const uint16_t awaited = seq_;  // "8"
    for (uint16_t k = 1; k <= 4; ++k) {
        Deliver(AudioDatagram(static_cast<uint16_t>(awaited + k), {static_cast<uint8_t>(8 + k)}));
    }
    EXPECT_TRUE(ReadAll(*link_).empty());  // all held, waiting for "8"
    EXPECT_FALSE(link_->TakeReceiveEvent());
    for (int i = 0; i < 6; ++i) link_->Pump();
    EXPECT_EQ(ReadAll(*link_), (Bytes{9, 10, 11, 12}));
    EXPECT_TRUE(link_->TakeReceiveEvent());
    // "8" arriving late is not what the link waits for any more.
    Deliver(AudioDatagram(awaited, {8}));
    Deliver(AudioDatagram(static_cast<uint16_t>(awaited + 5), {13}));
    EXPECT_EQ(ReadAll(*link_), Bytes{13});
    EXPECT_FALSE(link_->TakeReceiveEvent());
}

TEST_F(RawPeerTest, ADuplicateReplacesTheHeldCopy) {
    Accept(NT_TYPE2);
    const uint16_t awaited = seq_;
    Deliver(AudioDatagram(static_cast<uint16_t>(awaited + 1), {1}));
    Deliver(AudioDatagram(static_cast<uint16_t>(awaited + 1), {2}));
    Deliver(AudioDatagram(awaited, {0}));
    for (int i = 0; i < 3; ++i) link_->Pump();
    EXPECT_EQ(ReadAll(*link_), (Bytes{0, 2}));
}

TEST_F(RawPeerTest, AHangUpBeforeThePeersCodingIsIgnored) {
    DeliverAudio({0});
    ASSERT_EQ(link_->GetStatus(), TS_CONNECTED);
    DeliverControl(MSG_HANGUP, {});
    EXPECT_EQ(link_->GetStatus(), TS_CONNECTED);
    DeliverControl(MSG_PARAMS, ParamsData(Pcm48kStereo()));
    DeliverControl(MSG_HANGUP, {});
    EXPECT_EQ(link_->GetStatus(), TS_IDLE);
    EXPECT_EQ(link_->TakeErrorCode(), 0);
}

TEST_F(RawPeerTest, EngineMessagesWaitOneAtATime) {
    Accept();
    DeliverControl(77, {1, 2, 3, 4, 5});
    EXPECT_EQ(link_->PeekControlType(), 77);
    EXPECT_EQ(link_->PeekControlLength(), 5);
    DeliverControl(78, {9});  // dropped: 77 is still waiting
    uint8_t buf[8];
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_TRUE(link_->ReadControl(buf, sizeof buf));
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(link_->PeekControlType(), 0);
    EXPECT_FALSE(link_->ReadControl(buf, sizeof buf));

    DeliverControl(78, {9, 8, 7});
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_TRUE(link_->ReadControl(buf, 2));  // cut to the caller's length
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{9, 8, 0xCC}));

    // A message in clear is taken like an enciphered one.
    Deliver(Datagram(PT_CONTROL_CLEAR, seq_++, ControlPayload(80, {4})));
    EXPECT_EQ(link_->PeekControlType(), 80);
    link_->DiscardControl();
    EXPECT_EQ(link_->PeekControlType(), 0);

    // Type 0 reads as "no message": it is dropped rather than left blocking
    // the messages behind it.
    DeliverControl(0, {1, 2});
    DeliverControl(79, {});
    EXPECT_EQ(link_->PeekControlType(), 79);
    EXPECT_EQ(link_->PeekControlLength(), 0);
}

TEST_F(RawPeerTest, ControlMessagesUpToTheirLimit) {
    Accept();
    Bytes data(CINetLink::kMaxWholeControlData);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(link_->SendControl(77, data.data(), static_cast<int>(data.size())));
    size_t datagramSize = 0;
    EXPECT_EQ(NextSentControl(77, &datagramSize), data);
    EXPECT_EQ(datagramSize, kStreamHeaderBytes + kMaxEncipheredPayload);

    ASSERT_TRUE(link_->SendControl(78, nullptr, 0));
    EXPECT_EQ(NextSentControl(78, &datagramSize), Bytes{});
    EXPECT_EQ(datagramSize, 22u);  // 12 bytes rounded up to one block

    // Longer messages would arrive cut short and be dropped: refused here.
    EXPECT_FALSE(link_->SendControl(77, data.data(), CINetLink::kMaxWholeControlData + 1));
    EXPECT_FALSE(link_->SendControl(77, data.data(), -1));
    EXPECT_FALSE(link_->SendControl(77, nullptr, 4));
}

TEST_F(RawPeerTest, BadDatagramsAreDroppedAndTheCallGoesOn) {
    Accept();
    auto encipheredWithBadChecksum = [&] {
        Bytes payload = ControlPayload(77, {1, 2, 3});
        payload[8] ^= 1;
        return Datagram(PT_CONTROL_ENCIPHERED, seq_++, Encipher(payload));
    };
    auto over_1396_data_bytes = [&] {
        // What a sender that did not refuse it would send: the message cut to
        // 1400 bytes and rounded up to 1408.
        Bytes payload = ControlPayload(77, Bytes(1397, 5));
        payload.resize(kMaxEncipheredPayload);
        return Datagram(PT_CONTROL_ENCIPHERED, seq_++, Encipher(payload));
    };
    auto withHeader = [&](size_t size, uint8_t magic, int lengthDelta) {
        Bytes d(size, 0x55);
        if (size >= kStreamHeaderBytes) {
            d = AudioDatagram(seq_++, Bytes(size - kStreamHeaderBytes, 0x55));
            d[0] = magic;
            const int length = static_cast<int>(size - kStreamHeaderBytes) + lengthDelta;
            d[4] = static_cast<uint8_t>(length);
            d[5] = static_cast<uint8_t>(length >> 8);
        }
        return d;
    };
    struct Case {
        const char* name;
        Bytes datagram;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than a header", withHeader(5, kStreamMagic, 0)},
        {"longer than 1500 bytes", withHeader(1501, kStreamMagic, 0)},
        {"much longer", withHeader(9000, kStreamMagic, 0)},
        {"wrong magic", withHeader(100, 0xA2, 0)},
        {"length too large", withHeader(100, kStreamMagic, 1)},
        {"length too small", withHeader(100, kStreamMagic, -1)},
        {"wrong checksum", encipheredWithBadChecksum()},
        {"wrong checksum in clear",
         [&] {
             Bytes payload = ControlPayload(77, {1});
             payload[12] ^= 0x40;
             return Datagram(PT_CONTROL_CLEAR, seq_++, payload);
         }()},
        {"control message over 1396 data bytes", over_1396_data_bytes()},
        {"enciphered with another phrase",
         Datagram(PT_CONTROL_ENCIPHERED, seq_++, Encipher(ControlPayload(77, {1}), "Other Link"))},
        {"parameters of 91 bytes", ControlDatagram(seq_++, MSG_PARAMS, Bytes(91, 1))},
        {"unknown packet type", Datagram(99, seq_++, {1, 2, 3})},
    };
    // Datagrams arrive in the order sent, so once these two have been
    // handled whatever came before them has been too.
    auto callGoesOn = [&] {
        peer_.SendTo(AudioDatagram(seq_++, {42}), LinkAddress());
        ASSERT_TRUE(PumpUntil({link_.get()}, [&] { return link_->GetReceivedBytes() > 0; }));
        EXPECT_EQ(ReadAll(*link_), Bytes{42});
        peer_.SendTo(ControlDatagram(seq_++, 81, {6}), LinkAddress());
        ASSERT_TRUE(PumpUntil({link_.get()}, [&] { return link_->PeekControlType() != 0; }));
        EXPECT_EQ(link_->PeekControlType(), 81);
        link_->DiscardControl();
        EXPECT_EQ(link_->GetStatus(), TS_CONNECTED);
        EXPECT_FALSE(link_->HasRemoteCodingChanged());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.SendTo(c.datagram, LinkAddress());
        callGoesOn();
    }

    // Random bytes, some of them starting like a stream datagram.
    std::mt19937 random(20240611);
    for (int i = 0; i < 300; ++i) {
        Bytes junk(random() % 1600);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        if (!junk.empty() && i % 2 == 0) junk[0] = kStreamMagic;
        if (junk.size() >= kStreamHeaderBytes && i % 4 == 0) {
            junk[4] = static_cast<uint8_t>(junk.size() - kStreamHeaderBytes);
            junk[5] = static_cast<uint8_t>((junk.size() - kStreamHeaderBytes) >> 8);
        }
        peer_.SendTo(junk, LinkAddress());
        link_->Pump();
    }
    SCOPED_TRACE("random bytes");
    callGoesOn();
}

TEST_F(RawPeerTest, OnceThePeerIsKnownOtherAddressesAreNotHeard) {
    Accept();
    RawUdp stranger({0x7F000002, 0});  // 127.0.0.2
    ASSERT_TRUE(stranger.ok());
    stranger.SendTo(ControlDatagram(seq_++, 77, {1}), LinkAddress());
    stranger.SendTo(AudioDatagram(seq_++, {1}), LinkAddress());
    for (int i = 0; i < 50; ++i) {
        link_->Pump();
        SocketWait(link_->WaitDescriptor(), true, false, 1);
    }
    EXPECT_EQ(link_->PeekControlType(), 0);
    EXPECT_TRUE(ReadAll(*link_).empty());
    DeliverAudio({7});  // the peer itself, from another port would do too
    EXPECT_EQ(ReadAll(*link_), Bytes{7});
}

// --- time-outs ---

TEST_F(RawPeerTest, SilenceEndsTheCallWithTheReasonForIt) {
    struct Case {
        const char* name;
        bool params;         // the peer announced its coding
        bool audio;          // audio was processed
        bool keepAlives;     // the peer sends a keep-alive every second
        bool periodicAudio;  // the peer sends audio every second
        bool ownCoding;      // this side announced a coding (starting its send time-out)
        uint32_t afterMs;    // the call ends this long after the last step of the set-up
        int error;
    };
    const Case cases[] = {
        {"accepted, then nothing", false, false, false, false, false, CINetLink::kAcceptReceiveMs,
         WSAETIMEDOUT},
        {"audio, then silence", true, true, false, false, false, CINetLink::kReceiveTimeoutMs, WSAECONNRESET},
        {"control messages, then silence", true, false, false, false, false, CINetLink::kReceiveTimeoutMs,
         WSAETIMEDOUT},
        {"hears keep-alives, sends no audio", true, false, true, false, true, CINetLink::kSendTimeoutMs,
         WSAETIMEDOUT},
        {"hears audio, sends none", true, true, false, true, true, CINetLink::kSendTimeoutMs,
         WSAECONNABORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        DeliverAudio({0});
        ASSERT_EQ(link_->GetStatus(), TS_CONNECTED);
        if (c.params) DeliverControl(MSG_PARAMS, ParamsData(Pcm48kStereo()));
        if (c.audio) DeliverAudio({1});
        if (c.ownCoding) link_->SetTransmitCoding(Pcm48kStereo());
        const uint32_t steps = c.afterMs / 1000 - 1;
        for (uint32_t s = 0; s < steps; ++s) {
            clock_.Advance(1000);
            if (c.keepAlives) DeliverControl(MSG_KEEPALIVE, {});
            if (c.periodicAudio) DeliverAudio({2});
            link_->Pump();
            ASSERT_EQ(link_->GetStatus(), TS_CONNECTED) << "after " << (s + 1) << " s";
        }
        clock_.Advance(999);
        link_->Pump();
        EXPECT_EQ(link_->GetStatus(), TS_CONNECTED);
        clock_.Advance(1);
        link_->Pump();
        EXPECT_EQ(link_->GetStatus(), TS_IDLE);
        EXPECT_EQ(link_->TakeErrorCode(), c.error);
    }
}

// The own coding is announced again at every resend time for the whole
// call, also once the peer's has come: an announcement lost on the way would
// otherwise leave the peer without it for good.
TEST_F(RawPeerTest, TheOwnCodingIsRepeatedThroughTheCall) {
    link_->SetTransmitCoding(Pcm48kStereo());
    DeliverAudio({0});
    ASSERT_TRUE(NextSentControl(MSG_PARAMS).has_value());
    clock_.Advance(CINetLink::kParamResendMs - 1);
    link_->Pump();
    link_->Pump();
    EXPECT_FALSE(peer_.Receive(50).has_value());
    clock_.Advance(1);
    auto again = NextSentControl(MSG_PARAMS);
    ASSERT_TRUE(again.has_value());
    ParamsMessage message;
    ASSERT_TRUE(DecodeParamsMessage(again->data(), again->size(), message));
    EXPECT_EQ(message.Params.CodingType, CT_PCM);
    EXPECT_EQ(message.PeerSettingsValid, 1);
    EXPECT_EQ((*again)[72], 1);

    DeliverControl(MSG_PARAMS, ParamsData(Pcm48kStereo()));
    ASSERT_TRUE(link_->HasRemoteCodingChanged());
    CodingParams got;
    link_->GetRemoteCoding(got);
    for (int i = 0; i < 4; ++i) {
        clock_.Advance(CINetLink::kParamResendMs);
        DeliverControl(MSG_KEEPALIVE, {});  // keeps the call up
        ASSERT_TRUE(NextSentControl(MSG_PARAMS).has_value()) << "repeat " << i;
        // The peer's own repeats change nothing here.
        DeliverControl(MSG_PARAMS, ParamsData(Pcm48kStereo()));
        EXPECT_FALSE(link_->HasRemoteCodingChanged());
    }
    EXPECT_EQ(link_->GetStatus(), TS_CONNECTED);
}

}  // namespace
}  // namespace kestrel
