// The remote-control listener over TCP on loopback: whole messages from pieces, time-outs, closing
// peers, one control application at a time, oversized and random input, and the trace log.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SocketApi.h"
#include "remote/RIP.h"
#include "remote/RemoteControlFactory.h"
#include "store/DestinationKind.h"
#include "store/Settings.h"
#include "store/TempDir.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x7F000001;

// Counts each host callback so a test can check how many make, stop and answer notifications the
// listener passed on.
class RecordingHost : public CRemoteControlHost {
public:
    void OnRemoteMakeConnection() override { ++makes; }
    void OnRemoteStopConnection() override { ++stops; }
    void OnRemoteAnswerChanged() override { ++answers; }
    int makes = 0, stops = 0, answers = 0;
};

struct Message {
    uint32_t command = 0;
    Bytes body;
};

// A control application: a blocking TCP socket with bounded reads.
class Client {
public:
    explicit Client(uint16_t port, int receiveBuffer = 0) {
        socket_ = SocketCreate(true);
        EXPECT_GE(socket_, 0);
        // A small receive buffer lets the kernel hold fewer unread bytes; only the test of an
        // application that never reads asks for one.
        if (receiveBuffer > 0)
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        EXPECT_EQ(SocketConnect(socket_, {kLoopback, port}), 0);
    }
    ~Client() { Close(); }
    void Close() {
        SocketClose(socket_);
        socket_ = kInvalidSocket;
    }
    void Send(const Bytes& bytes) {
        ASSERT_EQ(SocketSend(socket_, bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
    }
    // The next whole message, or nothing within limitMs.
    std::optional<Message> Read(int limitMs = 2000) {
        Bytes header(kRipHeaderBytes);
        // The fixed-size header comes first, and its bodySize decides how many more bytes make up
        // the message; limitMs bounds each wait, not the whole read.
        if (!ReadExactly(header.data(), header.size(), limitMs)) return std::nullopt;
        RipHeader h = DecodeRipHeader(header.data());
        Message m{h.command, Bytes(h.bodySize)};
        if (!ReadExactly(m.body.data(), m.body.size(), limitMs)) return std::nullopt;
        return m;
    }

private:
    bool ReadExactly(uint8_t* out, size_t size, int limitMs) {
        size_t got = 0;
        while (got < size) {
            // The error bit is accepted too, so a failed or closed socket reaches SocketRecv,
            // whose result of zero or less ends the read.
            if ((SocketWait(socket_, true, false, limitMs) & (kSocketReadable | kSocketError)) == 0)
                return false;
            int n = SocketRecv(socket_, out + got, size - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    SocketHandle socket_ = kInvalidSocket;
};

// Header with the command and body length, then the body; with no body the frame is just
// kRipHeaderBytes long.
Bytes Frame(uint32_t command, const Bytes& body = {}) {
    Bytes out(kRipHeaderBytes);
    EncodeRipHeader({command, static_cast<uint32_t>(body.size())}, out.data());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes NetworkBody(const std::string& address, uint32_t port) {
    RipDestinationBody d;
    d.media = RIP_MEDIA_NETWORK;
    d.address = address;
    d.port = port;
    return EncodeRipDestination(d);
}

// Each test gets settings in a fresh temporary directory and a CRIP whose trace goes to a file
// there; port 0 lets the system pick a free port, read back from LocalEndpoint.
class RipListenerTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        rip_ = std::make_unique<CRIP>(*settings_, host_, RIP_MEDIA_NETWORK,
                                      CRipTraceLog(PathOf(CRipTraceLog::kFileName), true));
        std::string error;
        ASSERT_TRUE(rip_->Listen(kLoopback, 0, error)) << error;
        port_ = rip_->LocalEndpoint().port;
    }

    // Polls until pred holds, for at most a second of real time.
    template <typename Pred>
    bool PollUntil(Pred pred) {
        for (int i = 0; i < 200; ++i) {
            rip_->Poll();
            if (pred()) return true;
            SleepMs(5);
        }
        return false;
    }
    // Polls a few times with a short real pause, letting loopback deliver.
    void PollSome(int n = 5) {
        for (int i = 0; i < n; ++i) {
            SleepMs(5);
            rip_->Poll();
        }
    }
    // Connects a control application and reads the initial state report.
    std::unique_ptr<Client> Attach() {
        // Waits until the listener has taken this client as its controller, then expects its first
        // message to be the state report.
        auto c = std::make_unique<Client>(port_);
        EXPECT_TRUE(PollUntil([&] { return rip_->HasController(); }));
        auto m = c->Read();
        EXPECT_TRUE(m && m->command == RIP_CONNECTION_STATE);
        return c;
    }
    void SetPcmEncoder(Client& c) {
        // Stereo PCM at 48000 Hz, polled in before the test sends its next message.
        c.Send(Frame(RIP_SET_ENCODER, EncodeRipCoding({CT_PCM, 0, 48000, DM_STEREO})));
        PollSome();
    }
    std::string Log() { return test::ReadAll(PathOf(CRipTraceLog::kFileName)); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Searching again from at + 1 counts overlapping occurrences as well.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Starts at 1000 and is only moved by Advance, which is how the tests step past CRIP's
    // time-outs.
    ManualClock clock_{1000};
    RecordingHost host_;
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRIP> rip_;
    uint16_t port_ = 0;
};

TEST_F(RipListenerTest, AcceptedApplicationGetsTheStateAndItsChanges) {
    rip_->OnStateChanged(16);
    auto c = Attach();
    // A change after attaching reaches the controller unasked, as a RIP_CONNECTION_STATE carrying
    // the new value.
    rip_->OnStateChanged(32);
    auto m = c->Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, RIP_CONNECTION_STATE);
    EXPECT_EQ(DecodeRipWord(m->body.data(), m->body.size()), 32u);
    c->Send(Frame(RIP_VERSION));
    PollSome();
    m = c->Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, RIP_VERSION);
    EXPECT_EQ(DecodeRipVersion(m->body.data(), m->body.size()).product, "Kestrel");
    EXPECT_NE(Log().find("CRIP.ActivateListen: Connected to a control application!\r\n"), std::string::npos);
}

TEST_F(RipListenerTest, HeaderAndBodyInSeparatePiecesAreOneMessage) {
    auto c = Attach();
    SetPcmEncoder(*c);
    Bytes message = Frame(RIP_MAKE_CONNECTION, NetworkBody("10.1.2.3", 5004));
    // The message arrives in three pieces, cut at bytes 8 and 50; half a second of clock between
    // pieces stays under the time-out, and nothing reaches the host until the last piece.
    c->Send(Bytes(message.begin(), message.begin() + 8));
    PollSome();
    clock_.Advance(500);
    PollSome();
    EXPECT_EQ(host_.makes, 0);
    c->Send(Bytes(message.begin() + 8, message.begin() + 50));
    PollSome();
    EXPECT_EQ(host_.makes, 0);
    c->Send(Bytes(message.begin() + 50, message.end()));
    ASSERT_TRUE(PollUntil([&] { return host_.makes == 1; }));
    PollSome();
    EXPECT_EQ(host_.makes, 1);
    EXPECT_EQ(PhonebookEntry::Text(rip_->GetDestination().Address), "10.1.2.3");
    // One header line in the trace shows the pieces were joined, not read as separate messages.
    EXPECT_EQ(Count(Log(), "Got header: Command 0x00000100"), 1u);
}

TEST_F(RipListenerTest, PartialBodyIsDroppedAfterASecondAndTheHeaderWaitsForANewOne) {
    auto c = Attach();
    SetPcmEncoder(*c);
    Bytes first = Frame(RIP_MAKE_CONNECTION, NetworkBody("10.9.9.9", 1));
    c->Send(Bytes(first.begin(), first.begin() + 30));
    PollSome();
    // 999 ms after the partial body no time-out is traced; 2 ms later, at 1001 ms, one is.
    clock_.Advance(999);
    PollSome();
    EXPECT_EQ(Count(Log(), "TimeOut while reading!"), 0u);
    clock_.Advance(2);
    PollSome();
    EXPECT_EQ(Count(Log(), "CRIP.RecvInSocket: TimeOut while reading!"), 1u);
    // The time-out drops the partial body but keeps the controller and the header, so the next
    // body sent completes that header.
    EXPECT_TRUE(rip_->HasController());
    EXPECT_EQ(host_.makes, 0);
    // The bytes that come next are the pending header's body.
    c->Send(NetworkBody("10.4.4.4", 2));
    ASSERT_TRUE(PollUntil([&] { return host_.makes == 1; }));
    EXPECT_EQ(PhonebookEntry::Text(rip_->GetDestination().Address), "10.4.4.4");
}

TEST_F(RipListenerTest, CompletedMessageDoesNotLeaveItsTimeOutToCutTheNextOne) {
    auto c = Attach();
    SetPcmEncoder(*c);
    Bytes a = Frame(RIP_MAKE_CONNECTION, NetworkBody("10.0.0.1", 1));
    c->Send(Bytes(a.begin(), a.begin() + 20));
    PollSome();
    c->Send(Bytes(a.begin() + 20, a.end()));
    ASSERT_TRUE(PollUntil([&] { return host_.makes == 1; }));
    // 5 s pass after a completed message and then 300 ms more during the next; no time-out fires,
    // so the finished message's timer no longer runs.
    clock_.Advance(5000);
    Bytes b = Frame(RIP_MAKE_CONNECTION, NetworkBody("10.0.0.2", 2));
    c->Send(Bytes(b.begin(), b.begin() + 20));
    PollSome();
    clock_.Advance(300);
    c->Send(Bytes(b.begin() + 20, b.end()));
    ASSERT_TRUE(PollUntil([&] { return host_.makes == 2; }));
    EXPECT_EQ(PhonebookEntry::Text(rip_->GetDestination().Address), "10.0.0.2");
    EXPECT_EQ(Count(Log(), "TimeOut while reading!"), 0u);
}

TEST_F(RipListenerTest, PeerClosingMidMessageFreesTheListenerForTheNext) {
    auto c = Attach();
    Bytes m = Frame(RIP_MAKE_CONNECTION, NetworkBody("10.0.0.1", 1));
    c->Send(Bytes(m.begin(), m.begin() + 40));
    PollSome();
    c->Close();
    PollSome();
    // The bytes that came before the close wait out their time-out first.
    clock_.Advance(1001);
    ASSERT_TRUE(PollUntil([&] { return !rip_->HasController(); }));
    EXPECT_EQ(host_.makes, 0);
    std::string log = Log();
    EXPECT_NE(log.find("CRIP.RecvInSocket: No connection! Closing socket..."), std::string::npos);
    EXPECT_NE(log.find("CRIP.CloseInSocket: Control application disconnected!"), std::string::npos);
    auto next = Attach();  // accepted, with its state report
    next->Send(Frame(RIP_STOP_CONNECTION));
    EXPECT_TRUE(PollUntil([&] { return host_.stops == 1; }));
}

TEST_F(RipListenerTest, SecondApplicationWaitsUntilTheFirstLeaves) {
    auto first = Attach();
    // The second client connects while the first is controller; its STOP message waits unread and
    // it gets no state report.
    Client second(port_);
    second.Send(Frame(RIP_STOP_CONNECTION));
    PollSome(20);
    EXPECT_EQ(host_.stops, 0);
    EXPECT_FALSE(second.Read(100));  // not even its state report
    first->Send(Frame(RIP_STOP_CONNECTION));
    ASSERT_TRUE(PollUntil([&] { return host_.stops == 1; }));
    first->Close();
    // Once the first closes, the second is accepted and its waiting STOP is handled, making two
    // stops in all.
    ASSERT_TRUE(PollUntil([&] { return host_.stops == 2; }));  // closed, accepted, then its message
    auto m = second.Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, RIP_CONNECTION_STATE);
}

TEST_F(RipListenerTest, BodyLongerThanTheBufferIsCutAndTheRestSkipped) {
    auto c = Attach();
    // A 3000-byte body under a command the layer does not know gets one protocol error; the bytes
    // past the buffer are skipped, and the following RIP_VERSION is answered.
    Bytes big(3000, 0xAB);
    c->Send(Frame(0x00020099, big));
    c->Send(Frame(RIP_VERSION));
    std::optional<Message> m;
    ASSERT_TRUE(PollUntil([&] { return (m = c->Read(20)).has_value(); }));
    EXPECT_EQ(m->command, RIP_PROTOCOL_ERROR);
    ASSERT_TRUE(PollUntil([&] { return (m = c->Read(20)).has_value(); }));
    EXPECT_EQ(m->command, RIP_VERSION);  // and no errors for the skipped bytes
    PollSome();
    // Nothing more comes back, so the skipped bytes raised no further errors.
    EXPECT_FALSE(c->Read(50));
}

TEST_F(RipListenerTest, EmptyBodyForACommandThatNeedsOneIsAProtocolError) {
    auto c = Attach();
    c->Send(Frame(RIP_MAKE_CONNECTION));
    std::optional<Message> m;
    ASSERT_TRUE(PollUntil([&] { return (m = c->Read(20)).has_value(); }));
    // The error body names the refused command and gives RIP_REASON_INVALID as its reason.
    EXPECT_EQ(m->command, RIP_PROTOCOL_ERROR);
    RipErrorBody e = DecodeRipError(m->body.data(), m->body.size());
    EXPECT_EQ(e.id, RIP_MAKE_CONNECTION);
    EXPECT_EQ(e.reason, RIP_REASON_INVALID);
}

TEST_F(RipListenerTest, RandomBytesNeverStopTheListener) {
    // A fixed seed gives the same noise on every run; the rounds send 2000, 2700, 3400, 4100 and
    // 4800 bytes.
    std::mt19937 random(1234);
    for (int round = 0; round < 5; ++round) {
        auto c = Attach();
        Bytes noise(2000 + round * 700);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        c->Send(noise);
        PollSome(20);
        // 1500 ms passes the time-out, so any partial message left by the noise is dropped before
        // the client closes.
        clock_.Advance(1500);
        PollSome(5);
        c->Close();
        ASSERT_TRUE(PollUntil([&] { return !rip_->HasController(); })) << round;
    }
    auto c = Attach();
    c->Send(Frame(RIP_VERSION));
    std::optional<Message> m;
    ASSERT_TRUE(PollUntil([&] { return (m = c->Read(20)).has_value(); }));
    EXPECT_EQ(m->command, RIP_VERSION);
}

TEST_F(RipListenerTest, ApplicationThatNeverReadsIsDisconnected) {
    // Untraced: the kernel's buffers take megabytes of small messages first.
    rip_ = std::make_unique<CRIP>(*settings_, host_, RIP_MEDIA_NETWORK, CRipTraceLog("", false));
    std::string error;
    ASSERT_TRUE(rip_->Listen(kLoopback, 0, error)) << error;
    port_ = rip_->LocalEndpoint().port;
    Client c(port_, 4096);
    ASSERT_TRUE(PollUntil([&] { return rip_->HasController(); }));
    // sent counts the calls: 16 + (sent % 2) * 16 gives 32, 16, 32 and so on, so each call is a
    // change and is sent; the loop ends when the controller is dropped or after 4000000 calls.
    int sent = 0;
    while (rip_->HasController() && sent < 4000000) rip_->OnStateChanged(16 + (++sent % 2) * 16);
    EXPECT_FALSE(rip_->HasController());
    // What was queued is gone with it; a new application starts afresh.
    auto next = Attach();
    // Attach succeeds with a fresh state report, so nothing queued for the dropped client reaches
    // the new one.
    EXPECT_TRUE(rip_->HasController());
}

TEST(RipTraceLog, WritesDatedLinesOnlyWhenEnabled) {
    const std::string dir = testing::TempDir();
    const std::string on = dir + "/rip-trace-on.log", off = dir + "/rip-trace-off.log";
    std::remove(on.c_str());
    std::remove(off.c_str());
    // A disabled log writes nothing and creates no file.
    CRipTraceLog(off, false).Write("nothing");
    EXPECT_FALSE(std::filesystem::exists(off));
    CRipTraceLog log(on, true);
    log.Write("first");
    log.Write(std::string(300, 'z'));
    std::string text = test::ReadAll(on);
    // "MM/DD/YY hh:mm:ss\tfirst\r\n"
    ASSERT_GE(text.size(), 26u);
    // Offsets 2, 8 and 11 are the slash, the space and the colon of the 17-character date prefix,
    // and offset 17 starts the tab.
    EXPECT_EQ(text[2], '/');
    EXPECT_EQ(text[8], ' ');
    EXPECT_EQ(text[11], ':');
    EXPECT_EQ(text.substr(17, 8), "\tfirst\r\n");
    // A 300-character text is written as 159 characters after the tab.
    EXPECT_NE(text.find('\t' + std::string(159, 'z') + "\r\n"), std::string::npos);
    std::remove(on.c_str());
}

TEST_F(RipListenerTest, FactoryFollowsTheSettings) {
    RemoteControlNotice notice;
    settings_->SetRipTrace(0);
    settings_->SetRipPortNumber(0);
    auto made = CreateRemoteControl(*settings_, host_, notice);
    ASSERT_NE(made, nullptr) << notice.warning;
    EXPECT_EQ(notice.listening.rfind("127.0.0.1:", 0), 0u) << notice.listening;
    EXPECT_NE(notice.listening, "127.0.0.1:0");
    EXPECT_EQ(notice.warning, "");

    settings_->SetRipAddress("0.0.0.0");
    made = CreateRemoteControl(*settings_, host_, notice);
    ASSERT_NE(made, nullptr) << notice.warning;
    // Listening on every address still works but comes with a warning.
    EXPECT_NE(notice.warning.find("reachable from other machines"), std::string::npos) << notice.warning;

    settings_->SetRipAddress("127.0.0.1");
    settings_->SetRipPortNumber(port_);  // taken by the fixture's listener
    // The fixture's listener holds this port, so the factory returns nothing and says why in
    // notice.off.
    EXPECT_EQ(CreateRemoteControl(*settings_, host_, notice), nullptr);
    EXPECT_NE(notice.off.find("cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos)
        << notice.off;

    settings_->SetRipAddress("not an address");
    EXPECT_EQ(CreateRemoteControl(*settings_, host_, notice), nullptr);
    EXPECT_NE(notice.off.find("not an IPv4 address"), std::string::npos) << notice.off;
    // The same notice was filled by earlier successful calls; after a failure listening and
    // warning read empty again, so each call resets them.
    EXPECT_EQ(notice.listening, "");
    EXPECT_EQ(notice.warning, "");

    settings_->SetRipEnable(0);
    EXPECT_EQ(CreateRemoteControl(*settings_, host_, notice), nullptr);
    // When remote control is disabled the factory returns nothing and off stays empty.
    EXPECT_EQ(notice.off, "");
}

}  // namespace
}  // namespace kestrel
