// kestrel-rip's words: messages from the codec in words, and the codings and states a user gives.
#include <gtest/gtest.h>

#include "rip/RipWords.h"

namespace rip {
namespace {

using namespace kestrel;

TEST(RipWords, MessagesInWords) {
    // The destination body whose fields appear in the destination case below.
    RipDestinationBody d;
    d.media = RIP_MEDIA_NETWORK;
    d.address = "10.0.0.9";
    d.port = 5004;
    d.netType = 20;
    d.netSubType = 10;
    struct Case {
        Message message;
        const char* words;
    };
    // Each body is built with its encoder, and DescribeMessage must give exactly these words. A
    // state without a name reads "unknown", an unknown command shows as eight hex digits, and an
    // unknown message type shows its number and body length. The same reason code reads
    // differently under protocol-error and message-error.
    const Case cases[] = {
        {{RIP_CONNECTION_STATE, EncodeRipWord(50)}, "state 50 streaming"},
        {{RIP_CONNECTION_STATE, EncodeRipWord(77)}, "state 77 unknown"},
        {{RIP_ENCODER_INFO, EncodeRipCoding({32, 224000, 44100, 21})},
         "encoder mp2 224000 bit/s 44100 Hz joint"},
        {{RIP_DECODER_INFO, EncodeRipCoding({})}, "decoder none"},
        {{RIP_DESTINATION_INFO, EncodeRipDestination(d)},
         "destination network 10.0.0.9:5004 net-type 20 sub-type 10"},
        {{RIP_CONNECTION_ENDED, EncodeRipEnded({256, 10054, "10054 Connection closed by remote"})},
         "connection-ended internet cause 10054: 10054 Connection closed by remote"},
        {{RIP_PROTOCOL_ERROR, EncodeRipError({RIP_MAKE_CONNECTION, RIP_REASON_INVALID})},
         "protocol-error RIP_MAKE_CONNECTION: the command needs a body"},
        {{RIP_PROTOCOL_ERROR, EncodeRipError({0x20099, RIP_REASON_UNKNOWN})},
         "protocol-error 0x00020099: unknown command"},
        {{RIP_MESSAGE_ERROR, EncodeRipError({RIP_MAKE_CONNECTION, RIP_REASON_UNKNOWN})},
         "message-error RIP_MAKE_CONNECTION: media type not accepted by this codec"},
        {{RIP_BANDWIDTH_INFO, EncodeRipBandwidth({0x11, 211200, 150000})},
         "bandwidth-warning needs 211200 bit/s, measured 150000 bit/s"},
        {{RIP_ANSWER_SETTINGS, EncodeRipAnswer({0x11, 0x11})}, "answer network on isdn off media-mask 17"},
        {{0x00040000, {1, 2, 3}}, "message 0x00040000 (3 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(DescribeMessage(c.message), c.words);
}

TEST(RipWords, CodingsByNameOrNumber) {
    struct Case {
        const char* text;
        bool ok;
        RipCodingBody coding;
    };
    // A coding is four colon-separated fields: type, rate, sample rate and mode. Type and mode can
    // be given by name or number. Three or five fields, a non-numeric rate, an unknown type name
    // and empty text all fail.
    const Case cases[] = {
        {"mp2:192000:48000:stereo", true, {32, 192000, 48000, 20}},
        {"pcm:0:48000:mono", true, {1, 0, 48000, 10}},
        {"64:128000:44100:22", true, {64, 128000, 44100, 22}},
        {"mp2:192000:48000", false, {}},
        {"mp2:fast:48000:stereo", false, {}},
        {"opus:128000:48000:stereo", false, {}},
        {"mp2:192000:48000:stereo:1", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        RipCodingBody coding;
        std::string error;
        EXPECT_EQ(ParseCoding(c.text, coding, error), c.ok) << c.text;
        if (c.ok) {
            // Compares all four fields through RipCodingBody's equality operator.
            EXPECT_EQ(coding, c.coding) << c.text;
        } else {
            // Each failure's message names the expected format.
            EXPECT_NE(error.find("TYPE:RATE:SAMPLERATE:MODE"), std::string::npos) << c.text;
        }
    }
}

TEST(RipWords, StatesByNameOrNumber) {
    // A state can be given by name or by number, and both forms give the same value; a negative
    // number or an unknown name gives no value.
    EXPECT_EQ(ParseState("streaming"), 50u);
    EXPECT_EQ(ParseState("16"), 16u);
    EXPECT_EQ(ParseState("idle"), 16u);
    EXPECT_EQ(ParseState("-1"), std::nullopt);
    EXPECT_EQ(ParseState("busy"), std::nullopt);
}

}  // namespace
}  // namespace rip
