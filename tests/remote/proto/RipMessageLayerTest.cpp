// The message layer: dispatch, refusals, the held records, replies and notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/proto/RipMessageLayer.h"
#include "store/DestinationKind.h"
#include "store/Settings.h"
#include "store/TempDir.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

// One message the layer sent: its command and a copy of its body.
struct Sent {
    uint32_t command;
    Bytes body;
};

// Records what the layer sends, asks of its holder and traces.
class RecordingOutput : public CRipOutput {
public:
    bool SendMessage(uint32_t command, const uint8_t* body, size_t size) override {
        sent.push_back({command, Bytes(body, body + size)});
        // Every send reports success, so the layer never sees a failed send here.
        return true;
    }
    void SendWindowMessage(uint32_t message) override { windowMessages.push_back(message); }
    void Trace(std::string_view text) override { traces.emplace_back(text); }

    std::vector<Sent> sent;
    std::vector<uint32_t> windowMessages;
    std::vector<std::string> traces;
};

// The media the layer is built to accept; the answer report echoes this mask back.
constexpr uint32_t kMask = RIP_MEDIA_NETWORK | RIP_MEDIA_ISDN | RIP_MEDIA_MULTICAST;

class RipMessageLayerTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        // A new layer over fresh settings for each test, so held records and answer flags start
        // from their defaults.
        layer_ = std::make_unique<CRipMessageLayer>(out_, *settings_, kMask);
    }

    void Dispatch(uint32_t command, const Bytes& body) {
        // An empty body goes to the layer as a null pointer with size 0.
        layer_->Dispatch(command, body.empty() ? nullptr : body.data(), body.size());
    }
    void SetEncoder(int32_t type, int32_t rate, int32_t samplerate, int32_t mode) {
        Dispatch(RIP_SET_ENCODER, EncodeRipCoding({type, rate, samplerate, mode}));
    }
    static Bytes Network(const std::string& address, uint32_t port, uint32_t direction = 0) {
        RipDestinationBody d;
        d.media = RIP_MEDIA_NETWORK;
        d.address = address;
        d.port = port;
        // netType 20 and netSubType 10 are what the destination record is later checked for;
        // direction defaults to 0.
        d.netType = 20;
        d.netSubType = 10;
        d.direction = direction;
        return EncodeRipDestination(d);
    }
    // The only message sent since the last call, which must be `command`.
    Bytes TakeOnly(uint32_t command) {
        EXPECT_EQ(out_.sent.size(), 1u);
        if (out_.sent.size() != 1) return {};
        EXPECT_EQ(out_.sent[0].command, command);
        Bytes body = out_.sent[0].body;
        // Clearing here means the next call sees only messages sent after this one; on a wrong
        // count nothing is taken and an empty body comes back.
        out_.sent.clear();
        return body;
    }
    RipErrorBody TakeError(uint32_t command) {
        Bytes b = TakeOnly(command);
        return DecodeRipError(b.data(), b.size());
    }
    RipCodingBody AskEncoder() {
        Dispatch(RIP_ENCODER_INFO, {});
        Bytes b = TakeOnly(RIP_ENCODER_INFO);
        return DecodeRipCoding(b.data(), b.size());
    }

    RecordingOutput out_;
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRipMessageLayer> layer_;
};

TEST_F(RipMessageLayerTest, MpegSetThenNetworkConnectionBecomesJointStereoAt224) {
    SetEncoder(32, 200000, 44100, 11);
    EXPECT_TRUE(out_.sent.empty());  // nothing comes back for a set
    // The set already turned mode 11 into 10 but kept the rate 200000.
    EXPECT_EQ(AskEncoder(), (RipCodingBody{32, 200000, 44100, 10}));

    // The connection runs the network check on the held coding: 200000 becomes 224000 and the mono
    // mode becomes joint stereo; the request gets no reply, only a window message.
    Dispatch(RIP_MAKE_CONNECTION, Network("10.0.0.7", 5004));
    EXPECT_TRUE(out_.sent.empty());
    EXPECT_EQ(out_.windowMessages, std::vector<uint32_t>{WM_RIP_MAKECONNECTION});
    CodingParams enc = layer_->GetEncoder();
    EXPECT_EQ(enc.CodingRate, 224000);
    EXPECT_EQ(enc.Samplerate, 44100);
    EXPECT_EQ(enc.DeviceMode, DM_JOINT_STEREO);
    EXPECT_EQ(enc.Direction, DIR_BIDIRECTIONAL);
    PhonebookEntry dest = layer_->GetDestination();
    EXPECT_EQ(dest.Kind, DK_NETWORK);
    EXPECT_EQ(PhonebookEntry::Text(dest.Address), "10.0.0.7");
    EXPECT_EQ(dest.Port, 5004);
    EXPECT_EQ(dest.NetType, 20);
    EXPECT_EQ(dest.NetSubType, 10);
}

TEST_F(RipMessageLayerTest, NetworkDirectionSetsTheEncodersDirection) {
    struct Case {
        uint32_t field;
        int32_t direction;
    };
    // Direction field 16 gives transmit-only, 32 gives receive-only, and any other value, here 7,
    // gives bidirectional.
    for (Case c : {Case{16, DIR_TRANSMIT_ONLY}, Case{32, DIR_RECEIVE_ONLY}, Case{7, DIR_BIDIRECTIONAL}}) {
        SetEncoder(CT_PCM, 0, 48000, DM_STEREO);  // clears the direction
        Dispatch(RIP_MAKE_CONNECTION, Network("h", 1, c.field));
        EXPECT_EQ(layer_->GetEncoder().Direction, c.direction) << c.field;
    }
}

TEST_F(RipMessageLayerTest, RefusalsAnswerWithTheirErrors) {
    struct Case {
        const char* what;
        uint32_t command;
        Bytes body;
        uint32_t reply;  // RIP_PROTOCOL_ERROR or RIP_MESSAGE_ERROR
        RipErrorBody error;
        const char* trace;  // the last trace line
    };
    RipDestinationBody isdn;
    isdn.media = RIP_MEDIA_ISDN;
    // Protocol-error traces print the ID with 0x and five hex digits and the reason with four;
    // message-error traces print both without 0x.
    const Case cases[] = {
        {"unknown command",
         0x00020099,
         {},
         RIP_PROTOCOL_ERROR,
         {0x20099, 0x10},
         "CRIP.SendProtocolError: ID 0x20099, Reason 0x0010"},
        {"an event the codec only sends",
         RIP_CONNECTION_ENDED,
         {1, 2, 3},
         RIP_PROTOCOL_ERROR,
         {RIP_CONNECTION_ENDED, 0x10},
         "CRIP.SendProtocolError: ID 0x30010, Reason 0x0010"},
        {"make connection without body",
         RIP_MAKE_CONNECTION,
         {},
         RIP_PROTOCOL_ERROR,
         {0x100, 0x20},
         "CRIP.SendProtocolError: ID 0x00100, Reason 0x0020"},
        {"set encoder without body",
         RIP_SET_ENCODER,
         {},
         RIP_PROTOCOL_ERROR,
         {0x10010, 0x20},
         "CRIP.SendProtocolError: ID 0x10010, Reason 0x0020"},
        {"bandwidth decision without body",
         RIP_BANDWIDTH_INFO,
         {},
         RIP_PROTOCOL_ERROR,
         {0x20021, 0x20},
         "CRIP.SendProtocolError: ID 0x20021, Reason 0x0020"},
        {"media outside the mask",
         RIP_MAKE_CONNECTION,
         EncodeRipWord(0x40),
         RIP_MESSAGE_ERROR,
         {0x100, 0x10},
         "CRIP.SendMessageError: ID 00100, Reason 0010"},
        {"ISDN with PCM",
         RIP_MAKE_CONNECTION,
         EncodeRipDestination(isdn),
         RIP_MESSAGE_ERROR,
         {0x100, 0x20},
         "CRIP.SendMessageError: ID 00100, Reason 0020"},
        {"unknown coding type",
         RIP_SET_ENCODER,
         EncodeRipCoding({97, 128000, 48000, 20}),
         RIP_MESSAGE_ERROR,
         {0x10010, 0x20},
         "CRIP.SendMessageError: ID 10010, Reason 0020"},
    };
    for (const Case& c : cases) {
        // Each case starts with PCM held, which is why the ISDN case is refused with reason 0x20,
        // and with no traces, so back() is this case's last line.
        SetEncoder(CT_PCM, 0, 48000, DM_STEREO);
        out_.traces.clear();
        Dispatch(c.command, c.body);
        RipErrorBody e = TakeError(c.reply);
        EXPECT_EQ(e.id, c.error.id) << c.what;
        EXPECT_EQ(e.reason, c.error.reason) << c.what;
        ASSERT_FALSE(out_.traces.empty()) << c.what;
        EXPECT_EQ(out_.traces.back(), c.trace) << c.what;
        // No refusal reaches the holder as a window message.
        EXPECT_TRUE(out_.windowMessages.empty()) << c.what;
    }
}

TEST_F(RipMessageLayerTest, RefusedConnectionHasClearedTheDestinationAndKeptTheEncoder) {
    SetEncoder(CT_PCM, 0, 48000, DM_STEREO);
    Dispatch(RIP_MAKE_CONNECTION, Network("10.0.0.7", 5004));
    ASSERT_EQ(layer_->GetDestination().Kind, DK_NETWORK);
    RipDestinationBody isdn;
    isdn.media = RIP_MEDIA_ISDN;
    Dispatch(RIP_MAKE_CONNECTION, EncodeRipDestination(isdn));
    // The refused ISDN request has cleared the earlier network destination to kind 0 but left the
    // PCM encoder in place.
    EXPECT_EQ(layer_->GetDestination().Kind, 0);
    EXPECT_EQ(layer_->GetEncoder().CodingType, CT_PCM);
    out_.sent.clear();
    Dispatch(RIP_DESTINATION_INFO, {});
    // With no destination held a destination query gets no reply.
    EXPECT_TRUE(out_.sent.empty());  // nothing to report
}

TEST_F(RipMessageLayerTest, UnknownSetEncoderTypeKeepsTheHeldEncoder) {
    SetEncoder(64, 128000, 48000, 20);
    SetEncoder(0x60, 1, 2, 3);
    out_.sent.clear();
    EXPECT_EQ(AskEncoder(), (RipCodingBody{64, 128000, 48000, 20}));
    // The unknown-type line is followed by one more trace line, so it sits second to last.
    EXPECT_EQ(out_.traces[out_.traces.size() - 2], "CRIP.RecvSetEncoder: Unknown CodingType: 0x00000060!");
}

TEST_F(RipMessageLayerTest, MulticastDestinationIsReportedByItsRole) {
    struct Case {
        uint32_t role;
        uint32_t reportedRole;
        int32_t reportedNetType;
        int32_t direction;
    };
    // Role 16 transmits and is reported with net type 0; 32 receives and is reported with 20; any
    // other role, here 5, is taken as 32.
    for (Case c : {Case{16, 16, 0, DIR_TRANSMIT_ONLY}, Case{32, 32, 20, DIR_RECEIVE_ONLY},
                   Case{5, 32, 20, DIR_RECEIVE_ONLY}}) {
        SetEncoder(CT_MPEG_L2, 192000, 48000, DM_STEREO);
        RipDestinationBody d;
        d.media = RIP_MEDIA_MULTICAST;
        d.address = "239.0.0.9";
        d.port = 7000;
        d.netType = 20;
        d.netSubType = 20;
        d.direction = c.role;
        Dispatch(RIP_MAKE_CONNECTION, EncodeRipDestination(d));
        EXPECT_EQ(layer_->GetEncoder().Direction, c.direction);
        EXPECT_EQ(layer_->GetDestination().McTransmit, c.role == 16 ? 1 : 0);
        out_.sent.clear();
        Dispatch(RIP_DESTINATION_INFO, {});
        Bytes b = TakeOnly(RIP_DESTINATION_INFO);
        // A multicast report has its own body size, kRipMulticastBytes.
        ASSERT_EQ(b.size(), kRipMulticastBytes);
        RipDestinationBody r = DecodeRipDestination(b.data(), b.size());
        EXPECT_EQ(r.address, "239.0.0.9");
        EXPECT_EQ(r.port, 7000u);
        EXPECT_EQ(r.direction, c.reportedRole) << c.role;
        EXPECT_EQ(r.netType, c.reportedNetType) << c.role;
        EXPECT_EQ(r.netSubType, c.reportedNetType) << c.role;
    }
}

TEST_F(RipMessageLayerTest, DestinationReportsByKind) {
    PhonebookEntry e = PhonebookEntry::Blank();
    e.Kind = DK_NETWORK;
    PhonebookEntry::SetText(e.Address, "studio");
    e.Port = 5004;
    e.NetType = 10;
    // Only the destination fields are copied; the entry's coding is not, so the held one stays
    // CT_NONE.
    e.Coding.CodingType = CT_MPEG_L3;  // outside the block: not taken
    layer_->OnDestinationChanged(e);
    Bytes b = TakeOnly(RIP_DESTINATION_INFO);
    ASSERT_EQ(b.size(), kRipNetworkBytes);
    RipDestinationBody r = DecodeRipDestination(b.data(), b.size());
    EXPECT_EQ(r.address, "studio");
    EXPECT_EQ(r.netType, 10);
    EXPECT_EQ(r.direction, 0u);
    EXPECT_EQ(layer_->GetDestination().Coding.CodingType, CT_NONE);

    // A call by address runs over the Internet transport; it is reported as
    // the network destination it was made with.
    PhonebookEntry inet = PhonebookEntry::Blank();
    // An Internet destination is reported as network media with its InetAddress and InetPort.
    inet.Kind = DK_INTERNET;
    PhonebookEntry::SetText(inet.InetAddress, "192.0.2.5");
    inet.InetPort = 5005;
    layer_->OnDestinationChanged(inet);
    b = TakeOnly(RIP_DESTINATION_INFO);
    r = DecodeRipDestination(b.data(), b.size());
    EXPECT_EQ(r.media, RIP_MEDIA_NETWORK);
    EXPECT_EQ(r.address, "192.0.2.5");
    EXPECT_EQ(r.port, 5005u);

    PhonebookEntry other = PhonebookEntry::Blank();
    // A kind with no report sends nothing.
    other.Kind = 64;
    layer_->OnDestinationChanged(other);
    EXPECT_TRUE(out_.sent.empty());
}

TEST_F(RipMessageLayerTest, AnswerSettingsAreStoredAndReported) {
    struct Case {
        uint32_t flags;
        int network, isdn;
        uint32_t reported;
    };
    // Flags 0x01 or 0x10 accept network calls and 0x20 ISDN calls; the report gives 0x11 for
    // network and 0x20 for ISDN, e.g. 0x10 comes back as 0x11.
    for (Case c : {Case{0x01, 1, 0, 0x11}, Case{0x20, 0, 1, 0x20}, Case{0x31, 1, 1, 0x31}, Case{0, 0, 0, 0},
                   Case{0x10, 1, 0, 0x11}}) {
        // The mask word sent is not stored: the report always gives the layer's own mask.
        Dispatch(RIP_ANSWER_SETTINGS, EncodeRipAnswer({0xFFFF, c.flags}));
        EXPECT_EQ(out_.windowMessages.back(), WM_RIP_ANSWERCHANGED);
        EXPECT_EQ(settings_->GetAnswerAcceptCalls(DK_NETWORK), c.network) << c.flags;
        EXPECT_EQ(settings_->GetAnswerAcceptCalls(DK_ISDN), c.isdn) << c.flags;
        EXPECT_TRUE(out_.sent.empty());
        // A bodiless RIP_ANSWER_SETTINGS is a query, answered with the stored flags.
        Dispatch(RIP_ANSWER_SETTINGS, {});
        Bytes b = TakeOnly(RIP_ANSWER_SETTINGS);
        RipAnswerBody a = DecodeRipAnswer(b.data(), b.size());
        EXPECT_EQ(a.mediaMask, kMask);
        EXPECT_EQ(a.flags, c.reported) << c.flags;
    }
}

TEST_F(RipMessageLayerTest, AnswerSettingsDefaultToAccepting) {
    Dispatch(RIP_ANSWER_SETTINGS, {});
    Bytes b = TakeOnly(RIP_ANSWER_SETTINGS);
    // Fresh settings accept both kinds of call, reported as 0x31.
    EXPECT_EQ(DecodeRipAnswer(b.data(), b.size()).flags, 0x31u);
}

TEST_F(RipMessageLayerTest, StateIsSentOnlyWhenItChanges) {
    layer_->OnStateChanged(16);
    // A repeated 16 is not sent again; the query afterwards returns the latest state, 32.
    layer_->OnStateChanged(16);
    layer_->OnStateChanged(32);
    ASSERT_EQ(out_.sent.size(), 2u);
    EXPECT_EQ(DecodeRipWord(out_.sent[0].body.data(), 4), 16u);
    EXPECT_EQ(DecodeRipWord(out_.sent[1].body.data(), 4), 32u);
    out_.sent.clear();
    Dispatch(RIP_CONNECTION_STATE, {});
    Bytes b = TakeOnly(RIP_CONNECTION_STATE);
    EXPECT_EQ(DecodeRipWord(b.data(), b.size()), 32u);
}

TEST_F(RipMessageLayerTest, InitialReportTellsMoreWhileACallIsUnderWay) {
    layer_->OnStateChanged(16);
    out_.sent.clear();
    layer_->SendInitialReport();
    // With no destination held, state 16 alone gives just the state report.
    ASSERT_EQ(out_.sent.size(), 1u);
    EXPECT_EQ(out_.sent[0].command, RIP_CONNECTION_STATE);

    PhonebookEntry inet = PhonebookEntry::Blank();
    inet.Kind = DK_INTERNET;
    PhonebookEntry::SetText(inet.InetAddress, "127.0.0.1");
    layer_->OnDestinationChanged(inet);
    layer_->OnStateChanged(50);
    out_.sent.clear();
    layer_->SendInitialReport();
    std::vector<uint32_t> commands;
    for (const Sent& s : out_.sent) commands.push_back(s.command);
    // With an Internet destination and state 50 the report is five messages, in this order.
    EXPECT_EQ(commands, (std::vector<uint32_t>{RIP_CONNECTION_STATE, RIP_DESTINATION_INFO, RIP_ENCODER_INFO,
                                               RIP_DECODER_INFO, RIP_REMOTE_INFO}));
}

TEST_F(RipMessageLayerTest, CodingInfoIsZeroForTheDirectionNotInUse) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_OPUS_MUSIC;
    p.CodingRate = 128000;
    p.Samplerate = 48000;
    p.DeviceMode = DM_STEREO;
    struct Case {
        int32_t direction;
        bool encoderZero, decoderZero;
    };
    for (Case c : {Case{DIR_BIDIRECTIONAL, false, false}, Case{DIR_RECEIVE_ONLY, true, false},
                   Case{DIR_TRANSMIT_ONLY, false, true}}) {
        p.Direction = c.direction;
        layer_->OnEncoderChanged(p);
        // Receive-only zeroes the encoder report and transmit-only the decoder report;
        // bidirectional sends both in full.
        RipCodingBody e = [&] {
            Bytes b = TakeOnly(RIP_ENCODER_INFO);
            return DecodeRipCoding(b.data(), b.size());
        }();
        layer_->OnDecoderChanged(p);
        Bytes b = TakeOnly(RIP_DECODER_INFO);
        RipCodingBody d = DecodeRipCoding(b.data(), b.size());
        const RipCodingBody full{CT_OPUS_MUSIC, 128000, 48000, DM_STEREO};
        EXPECT_EQ(e, c.encoderZero ? RipCodingBody{} : full) << c.direction;
        EXPECT_EQ(d, c.decoderZero ? RipCodingBody{} : full) << c.direction;
    }
}

TEST_F(RipMessageLayerTest, RemoteIdentityAndEndedCallAreReported) {
    layer_->OnRemoteIdentity(VersionRecord::Own("Studio B"));
    Bytes b = TakeOnly(RIP_REMOTE_INFO);
    RipRemoteInfoBody r = DecodeRipRemoteInfo(b.data(), b.size());
    EXPECT_EQ(r.name, "Studio B");
    EXPECT_EQ(r.product, "Kestrel");
    EXPECT_EQ(r.edition, "Marlin FREE");
    EXPECT_EQ(r.versionText, "V1.8f. ");  // the record's "V1.8f.  " cut to seven characters
    EXPECT_EQ(r.buildDate, "11-Jan-2021");

    // The ended report carries the destination kind, the numeric cause and the text as given.
    layer_->OnConnectionEnded(DK_INTERNET, 10054, "10054 Connection closed by remote");
    b = TakeOnly(RIP_CONNECTION_ENDED);
    RipEndedBody e = DecodeRipEnded(b.data(), b.size());
    EXPECT_EQ(e.kind, DK_INTERNET);
    EXPECT_EQ(e.cause, 10054);
    EXPECT_EQ(e.text, "10054 Connection closed by remote");
}

TEST_F(RipMessageLayerTest, BandwidthShortfallAndDecision) {
    layer_->SendBandwidthInfo(RIP_MEDIA_NETWORK, 211200, 150000);
    Bytes b = TakeOnly(RIP_BANDWIDTH_INFO);
    RipBandwidthBody bw = DecodeRipBandwidth(b.data(), b.size());
    // The media field reads 0x11 for network media.
    EXPECT_EQ(bw.media, 0x11u);
    EXPECT_EQ(bw.needed, 211200u);
    EXPECT_EQ(bw.measured, 150000u);

    // No decision yet reads as 0; a received decision is sent no reply, is returned once, and
    // reads 0 again after.
    EXPECT_EQ(layer_->TakeBandwidthDecision(), 0u);
    Dispatch(RIP_BANDWIDTH_INFO, EncodeRipWord(RIP_DECISION_CONTINUE));
    EXPECT_TRUE(out_.sent.empty());
    EXPECT_EQ(layer_->TakeBandwidthDecision(), RIP_DECISION_CONTINUE);
    EXPECT_EQ(layer_->TakeBandwidthDecision(), 0u);
}

TEST_F(RipMessageLayerTest, StopAndVersion) {
    Dispatch(RIP_STOP_CONNECTION, {9, 9});  // a body with a request is ignored
    EXPECT_EQ(out_.windowMessages, std::vector<uint32_t>{WM_RIP_STOPCONNECTION});
    EXPECT_EQ(out_.traces.back(), "CRIP.RecvStopConection()");
    Dispatch(RIP_VERSION, {});
    Bytes b = TakeOnly(RIP_VERSION);
    RipVersionBody v = DecodeRipVersion(b.data(), b.size());
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.product, "Kestrel");
    // The version text has no trailing spaces.
    EXPECT_EQ(v.versionText, "V1.8f.");
}

TEST_F(RipMessageLayerTest, ReceivedProtocolErrorIsOnlyTraced) {
    Dispatch(RIP_PROTOCOL_ERROR, EncodeRipError({0x20030, 0x10}));
    // A received error is only traced, with a separate line when it has no body.
    Dispatch(RIP_PROTOCOL_ERROR, {});
    EXPECT_TRUE(out_.sent.empty());
    ASSERT_EQ(out_.traces.size(), 2u);
    EXPECT_EQ(out_.traces[0], "CRIP.RecvProtocolError: ID 0x20030, Reason 0x0010");
    EXPECT_EQ(out_.traces[1], "CRIP.RecvProtocolError: Error with no body!");
}

TEST_F(RipMessageLayerTest, MediaSharingABitWithTheMaskLeavesAnEmptyDestination) {
    // Media 0x41 shares bit 0x40 with this mask: the request is passed on to the holder, but no
    // destination is recorded.
    CRipMessageLayer layer(out_, *settings_, 0x11 | 0x40);
    layer.Dispatch(RIP_MAKE_CONNECTION, EncodeRipWord(0x41).data(), 4);
    EXPECT_EQ(layer.GetDestination().Kind, 0);
    EXPECT_EQ(out_.windowMessages, std::vector<uint32_t>{WM_RIP_MAKECONNECTION});
}

}  // namespace
}  // namespace kestrel
