// Tests of the direct call options: coding, network type and address texts, and the destination they make.
#include "app/DirectCall.h"

#include <gtest/gtest.h>

#include "app/StartupCommandLine.h"
#include "store/DestinationKind.h"

namespace kestrel {
namespace {

// Each text goes through ParseCoding. An accepted text must give the listed type, sample rate,
// mode and coding rate, and a refused one must name itself in the error. The PCM rates equal
// sample rate × channels × 16: 48000 × 2 × 16 = 1536000, and 16000 × 1 × 16 = 256000.
TEST(DirectCallTest, CodingTexts) {
    struct Case {
        const char* text;
        bool ok;
        // A rate of -1 marks a coding whose CodingRate is not compared; only the lossless case
        // uses it.
        int32_t type, samplerate, mode, rate;
    };
    const Case cases[] = {
        {"pcm:48000:stereo", true, CT_PCM, 48000, DM_STEREO, 1536000},
        {"pcm:16000:mono", true, CT_PCM, 16000, DM_MONO, 256000},
        {"lossless:44100:stereo", true, CT_LOSSLESS, 44100, DM_STEREO, -1},
        {"opus-music:48000:stereo:128000", true, CT_OPUS_MUSIC, 48000, DM_STEREO, 128000},
        {"opus-voice:48000:mono:24000", true, CT_OPUS_VOICE, 48000, DM_MONO, 24000},
        {"opus-music:48000:stereo", false, 0, 0, 0, 0},         // Opus needs its rate
        {"opus-music:48000:stereo:123456", false, 0, 0, 0, 0},  // not an offered rate
        {"pcm:48000:stereo:128000", false, 0, 0, 0, 0},         // PCM takes none
        {"pcm:12345:stereo", false, 0, 0, 0, 0},                // not an offered sample rate
        {"flac:48000:stereo", false, 0, 0, 0, 0},
        {"pcm:48000", false, 0, 0, 0, 0},
        {"pcm:48000:surround", false, 0, 0, 0, 0},
        {"pcm:48k:stereo", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    // The SCOPED_TRACE below tags every failure inside an iteration with the text being parsed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CodingParams coding;
        std::string error;
        // ASSERT rather than EXPECT: a wrong verdict ends the whole test, because the fields of a
        // coding parsed against expectation would mean nothing. The parser's error text is printed
        // with the failure.
        ASSERT_EQ(ParseCoding(c.text, coding, error), c.ok) << error;
        if (!c.ok) {
            // A refusal must quote the text it refused, so a user can see which option was wrong.
            EXPECT_NE(error.find(c.text), std::string::npos);
            continue;
        }
        EXPECT_EQ(coding.CodingType, c.type);
        EXPECT_EQ(coding.Samplerate, c.samplerate);
        EXPECT_EQ(coding.DeviceMode, c.mode);
        // Lossless has no fixed coding rate to compare, so only codings with rate 0 or more are
        // checked.
        if (c.rate >= 0) {
            EXPECT_EQ(coding.CodingRate, c.rate);
        }
        // ParseCoding must also fill in the frame size, not just the four named fields. A zero
        // FrameBytes fails here even when everything else matches.
        EXPECT_GT(coding.FrameBytes, 0);
    }
}

// Net type texts: the numbers 1 to 3 alone get the reliable subtype and no fixed delay. Only type
// 3 accepts a subtype, and fixed delay needs its milliseconds. 2100 is refused though it lies
// between the accepted 2000 and 30000, so not every value in that span is taken.
TEST(DirectCallTest, NetTypeTexts) {
    struct Case {
        const char* text;
        bool ok;
        int32_t type, sub, fixed;
    };
    const Case cases[] = {
        {"1", true, NT_TYPE1, NST_RELIABLE, 0},
        {"2", true, NT_TYPE2, NST_RELIABLE, 0},
        {"3", true, NT_TYPE3, NST_RELIABLE, 0},
        {"3:reliable", true, NT_TYPE3, NST_RELIABLE, 0},
        {"3:low-delay", true, NT_TYPE3, NST_LOW_DELAY, 0},
        {"3:fixed:2000", true, NT_TYPE3, NST_FIXED_DELAY, 2000},
        {"3:fixed:30000", true, NT_TYPE3, NST_FIXED_DELAY, 30000},
        {"3:fixed:250", false, 0, 0, 0},
        {"3:fixed:2100", false, 0, 0, 0},
        {"3:fixed:30500", false, 0, 0, 0},
        {"3:fixed", false, 0, 0, 0},
        {"2:low-delay", false, 0, 0, 0},
        {"4", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The outputs start at -1, so a successful parse that leaves one unwritten fails the
        // comparison. For example, a fixed delay never set stays -1 against the expected 0.
        int32_t type = -1, sub = -1, fixed = -1;
        std::string error;
        ASSERT_EQ(ParseNetType(c.text, type, sub, fixed, error), c.ok);
        // After a refusal nothing is said about the outputs.
        if (!c.ok) continue;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(sub, c.sub);
        EXPECT_EQ(fixed, c.fixed);
    }
}

// Host and port texts: an IPv6 host must be in brackets, which are stripped, so an unbracketed
// "::1:5004" is refused. The port must be 1 to 65535 and all digits, the host must not be empty,
// and spaces and semicolons are refused.
TEST(DirectCallTest, AddressTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:5004", true, "127.0.0.1", 5004},
        {"studio-b.example.org:65535", true, "studio-b.example.org", 65535},
        {"[::1]:5004", true, "::1", 5004},
        {"::1:5004", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:50x", false, "", 0},
        {":5004", false, "", 0},
        {"host name:5004", false, "", 0},
        {"a;rm -rf:5004", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = 0;
        std::string error;
        ASSERT_EQ(ParseHostPort(c.text, host, port, error), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    std::string host, error;
    int port = 0;
    // A 45-character host is refused even with a valid port, so ParseHostPort bounds the host's
    // length below that.
    EXPECT_FALSE(ParseHostPort(std::string(45, 'a') + ":1", host, port, error));
}

// Runs the real start-up command line parser on the given options, with a program name put in
// front as argv[0]. It then hands the parsed options to ParseDirectCall. ok and error carry its
// verdict, and the call is returned even when it was refused. args is taken by value, so the
// insert leaves the caller's list alone.
DirectCall Parse(std::vector<const char*> args, bool& ok, std::string& error) {
    args.insert(args.begin(), "kestrel");
    CStartupCommandLine line("");
    // The command line itself must accept every option set used here; contradictions are caught by
    // ParseDirectCall, not by this parser.
    EXPECT_TRUE(line.Parse(static_cast<int>(args.size()), args.data()));
    DirectCall call;
    ok = ParseDirectCall(line.Options(), call, error);
    return call;
}

TEST(DirectCallTest, CommandLineMakesTheDestination) {
    bool ok = false;
    std::string error;
    // --net-type is given in the "--option=value" form, and the others as separate words, so both
    // spellings reach ParseDirectCall.
    DirectCall call =
        Parse({"--headless", "--call", "192.0.2.7:5010", "--coding", "opus-music:48000:stereo:128000",
               "--net-type=3:fixed:2000", "--direction", "send", "--auto-reconnect"},
              ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(call.mode, DirectCall::Mode::kCall);
    // Destination turns the options into a phonebook entry. "send" becomes DIR_TRANSMIT_ONLY and
    // --auto-reconnect becomes AutoReconnect 1.
    PhonebookEntry d = call.Destination();
    EXPECT_EQ(d.Kind, DK_INTERNET);
    EXPECT_EQ(PhonebookEntry::Text(d.InetAddress), "192.0.2.7");
    EXPECT_EQ(d.InetPort, 5010);
    EXPECT_EQ(d.NetType, NT_TYPE3);
    EXPECT_EQ(d.NetSubType, NST_FIXED_DELAY);
    EXPECT_EQ(d.FixedDelayMs, 2000);
    EXPECT_EQ(d.Coding.CodingType, CT_OPUS_MUSIC);
    EXPECT_EQ(d.Coding.Direction, DIR_TRANSMIT_ONLY);
    EXPECT_EQ(d.AutoReconnect, 1);

    // With only --call, the coding defaults to PCM stereo and the net type to 1.
    call = Parse({"--call", "127.0.0.1:5004"}, ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(call.coding.CodingType, CT_PCM);
    EXPECT_EQ(call.coding.DeviceMode, DM_STEREO);
    EXPECT_EQ(call.netType, NT_TYPE1);

    // --listen takes a bare port number, not host:port.
    call = Parse({"--listen", "5004"}, ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(call.mode, DirectCall::Mode::kListen);
    EXPECT_EQ(call.port, 5004);

    // A directory contact: the address comes later, the coding now.
    call = Parse({"--call-entry", "Studio B", "--coding", "opus-voice:48000:mono:24000"}, ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(call.mode, DirectCall::Mode::kCall);
    EXPECT_EQ(call.entry, "Studio B");
    EXPECT_TRUE(call.host.empty());
    EXPECT_EQ(call.coding.CodingType, CT_OPUS_VOICE);

    // No direct-call options at all is accepted, with mode kNone, so a plain start-up is not an
    // error.
    call = Parse({}, ok, error);
    ASSERT_TRUE(ok);
    EXPECT_EQ(call.mode, DirectCall::Mode::kNone);
}

// Every option set here must be refused with an error text: call with listen, a coding or a net
// type without a call, a listen port of 0 or non-numeric, an unknown direction, a coding without
// its fields, and a contact with call or listen.
TEST(DirectCallTest, CommandLineRefusesContradictions) {
    const std::vector<std::vector<const char*>> bad = {
        {"--call", "127.0.0.1:5004", "--listen", "5004"},
        {"--listen", "5004", "--coding", "pcm:48000:stereo"},
        {"--net-type", "2"},
        {"--listen", "0"},
        {"--listen", "port"},
        {"--call", "127.0.0.1:5004", "--direction", "sideways"},
        {"--call", "127.0.0.1:5004", "--coding", "pcm"},
        {"--call-entry", "17", "--call", "127.0.0.1:5004"},
        {"--call-entry", "17", "--listen", "5004"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0]);
        bool ok = true;
        std::string error;
        Parse(args, ok, error);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kestrel
