// The remote-control wire layouts: header, bodies, text fields and short bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote/proto/RipMessages.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts four bytes together low byte first: bytes 8C 13 00 00 give 5004. The top byte is widened
// before its shift of 24 so the result stays unsigned.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The header is eight bytes: the command word, then the body size word, each written low byte
// first. Decoding gives back the same two values.
TEST(RipHeader, IsTwoLittleEndianWords) {
    uint8_t out[kRipHeaderBytes];
    EncodeRipHeader({RIP_CONNECTION_STATE, 4}, out);
    const uint8_t expected[] = {0x10, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(out, expected, sizeof expected));
    RipHeader back = DecodeRipHeader(out);
    EXPECT_EQ(back.command, RIP_CONNECTION_STATE);
    EXPECT_EQ(back.bodySize, 4u);
}

// Each encoder returns its fixed size even for a default body. The destination body's size depends
// on its media value alone.
TEST(RipBodies, HaveTheirFixedSizes) {
    EXPECT_EQ(EncodeRipError({}).size(), kRipErrorBytes);
    EXPECT_EQ(EncodeRipVersion({}).size(), kRipVersionBytes);
    EXPECT_EQ(EncodeRipCoding({}).size(), kRipCodingBytes);
    EXPECT_EQ(EncodeRipAnswer({}).size(), kRipAnswerBytes);
    EXPECT_EQ(EncodeRipBandwidth({}).size(), kRipBandwidthBytes);
    EXPECT_EQ(EncodeRipRemoteInfo({}).size(), kRipRemoteInfoBytes);
    EXPECT_EQ(EncodeRipEnded({}).size(), kRipEndedBytes);
    EXPECT_EQ(EncodeRipWord(0).size(), kRipStateBytes);
    struct Case {
        uint32_t media;
        size_t bytes;
    };
    for (Case c : {Case{RIP_MEDIA_NETWORK, kRipNetworkBytes}, Case{RIP_MEDIA_ISDN, kRipIsdnBytes},
                   Case{RIP_MEDIA_MULTICAST, kRipMulticastBytes}}) {
        RipDestinationBody d;
        d.media = c.media;
        EXPECT_EQ(EncodeRipDestination(d).size(), c.bytes) << c.media;
    }
}

// Network layout: media word at 0, address text from 4, then port, netType, netSubType, useProxy
// and direction as words at 84 to 100.
TEST(RipBodies, NetworkDestinationFieldsSitAtTheirOffsets) {
    RipDestinationBody d;
    d.media = RIP_MEDIA_NETWORK;
    d.address = "studio.example";
    d.port = 5004;
    d.netType = 20;
    d.netSubType = 10;
    d.useProxy = 1;
    d.direction = 32;
    Bytes b = EncodeRipDestination(d);
    EXPECT_EQ(Le32(b, 0), 0x11u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "studio.example");
    EXPECT_EQ(Le32(b, 84), 5004u);
    EXPECT_EQ(Le32(b, 88), 20u);
    EXPECT_EQ(Le32(b, 92), 10u);
    EXPECT_EQ(Le32(b, 96), 1u);
    EXPECT_EQ(Le32(b, 100), 32u);
    RipDestinationBody back = DecodeRipDestination(b.data(), b.size());
    EXPECT_EQ(back.address, d.address);
    EXPECT_EQ(back.port, d.port);
    EXPECT_EQ(back.netSubType, d.netSubType);
    EXPECT_EQ(back.useProxy, 1u);
    EXPECT_EQ(back.direction, 32u);
}

// The multicast layout differs from the network one: direction sits at 96, the useProxy slot of a
// network body, and useProxy decodes as 0.
TEST(RipBodies, MulticastRoleFollowsTheTypeThreeOption) {
    RipDestinationBody d;
    d.media = RIP_MEDIA_MULTICAST;
    d.address = "239.1.2.3";
    d.port = 6000;
    d.netType = 10;
    d.direction = 16;
    Bytes b = EncodeRipDestination(d);
    EXPECT_EQ(Le32(b, 88), 10u);
    EXPECT_EQ(Le32(b, 96), 16u);
    RipDestinationBody back = DecodeRipDestination(b.data(), b.size());
    EXPECT_EQ(back.address, "239.1.2.3");
    EXPECT_EQ(back.direction, 16u);
    EXPECT_EQ(back.useProxy, 0u);
}

// In the ISDN layout the second number starts at byte 44.
TEST(RipBodies, IsdnNumbersRoundTrip) {
    RipDestinationBody d;
    d.media = RIP_MEDIA_ISDN;
    d.isdn1 = "0301234567";
    d.isdn2 = "0301234568";
    Bytes b = EncodeRipDestination(d);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[44])), "0301234568");
    RipDestinationBody back = DecodeRipDestination(b.data(), b.size());
    EXPECT_EQ(back.isdn1, d.isdn1);
    EXPECT_EQ(back.isdn2, d.isdn2);
}

// The ended body's text field starts at 8 and holds 80 bytes. A 200-character text is cut to 79
// characters, with the NUL at byte 87.
TEST(RipBodies, TextIsCutToItsFieldLessOneAndNulEnded) {
    RipEndedBody e{256, 10054, std::string(200, 'x')};
    Bytes b = EncodeRipEnded(e);
    ASSERT_EQ(b.size(), kRipEndedBytes);
    EXPECT_EQ(b[8 + 79], 0);
    EXPECT_EQ(DecodeRipEnded(b.data(), b.size()).text, std::string(79, 'x'));
}

// A field with no NUL decodes to its full 80 bytes and never reads past them.
TEST(RipBodies, TextWithoutNulEndsAtItsField) {
    Bytes b(kRipEndedBytes, 'y');
    RipEndedBody e = DecodeRipEnded(b.data(), b.size());
    EXPECT_EQ(e.text.size(), 80u);
}

// The version text field starts at 85 and has eight bytes. The eight-character "V1.8f.  " keeps
// seven characters, so one trailing space survives and byte 92 is NUL.
TEST(RipBodies, RemoteVersionTextKeepsAtMostSevenCharacters) {
    RipRemoteInfoBody i;
    i.versionText = "V1.8f.  ";
    Bytes b = EncodeRipRemoteInfo(i);
    EXPECT_EQ(b[85 + 7], 0);
    EXPECT_EQ(DecodeRipRemoteInfo(b.data(), b.size()).versionText, "V1.8f. ");
}

// From six bytes, codingType decodes whole and only the low 16 bits of codingRate are present;
// later fields read as 0. A null pointer with size 0 gives all zeros.
TEST(RipBodies, ShortBodyReadsMissingBytesAsZero) {
    RipCodingBody full{32, 192000, 48000, 20};
    Bytes b = EncodeRipCoding(full);
    RipCodingBody half = DecodeRipCoding(b.data(), 6);
    EXPECT_EQ(half.codingType, 32);
    EXPECT_EQ(half.codingRate, 192000 & 0xFFFF);
    EXPECT_EQ(half.samplerate, 0);
    EXPECT_EQ(half.deviceMode, 0);
    EXPECT_EQ(DecodeRipWord(nullptr, 0), 0u);
    EXPECT_EQ(DecodeRipDestination(nullptr, 0).media, 0u);
}

TEST(RipBodies, VersionRoundTrips) {
    RipVersionBody v;
    v.product = "Kestrel";
    v.edition = "Marlin FREE";
    v.versionText = "V1.8f.";
    v.buildDate = "11-Jan-2021";
    Bytes b = EncodeRipVersion(v);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[2], 1);
    // Fixed offsets: the edition text starts at 24 and the build date at 59.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), "Marlin FREE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[59])), "11-Jan-2021");
    RipVersionBody back = DecodeRipVersion(b.data(), b.size());
    EXPECT_EQ(back.product, v.product);
    EXPECT_EQ(back.versionText, v.versionText);
}

// A known code gives its enum spelling; an unknown code gives nullptr.
TEST(RipCommandName, NamesEveryCodeAndNoOther) {
    EXPECT_STREQ(RipCommandName(RIP_DECODER_INFO), "RIP_DECODER_INFO");
    EXPECT_STREQ(RipCommandName(RIP_MESSAGE_ERROR), "RIP_MESSAGE_ERROR");
    EXPECT_EQ(RipCommandName(0x00020099), nullptr);
}

}  // namespace
}  // namespace kestrel
