/*
 * Tests the directory text protocol. CDirectoryText builds key=value lines and frames them in
 * whole 16-byte blocks that end in an empty line, and ParseDirectoryText and the entry helpers
 * read a DirectoryEntry back. CDirectoryReceiver rebuilds messages from a byte stream, handing its
 * decipher callback whole blocks only. Scramble serves both as the sender's cipher and as that
 * callback, since applying it twice restores the bytes. Messages are taken out in order with
 * HasMessage, Message and PopMessage, while Stuck and Failed report a receiver that cannot go on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/proto/DirectoryEntry.h"
#include "net/proto/DirectoryReceiver.h"
#include "net/proto/DirectoryText.h"

namespace kestrel {
namespace {

// A stand-in block cipher that works on each 16-byte block alone (bytes
// reversed and masked), so a reader that loses the block boundaries reads
// garbage, as it would with the real cipher.
void Scramble(uint8_t* data, size_t size) {
    // Reversing a block and XORing each byte with one constant undo each other when repeated, so
    // Scramble is its own inverse; a trailing partial block is left as it is.
    for (size_t at = 0; at + 16 <= size; at += 16) {
        std::reverse(data + at, data + at + 16);
        for (size_t i = at; i < at + 16; ++i) data[i] ^= 0xA5;
    }
}

CDirectoryReceiver MakeReceiver() {
    return CDirectoryReceiver([](uint8_t* blocks, size_t size) {
        // Refusing any size that is not a multiple of 16 turns a receiver that passes a partial
        // block into a failed one, which Stuck would then report.
        if (size % 16 != 0) return false;
        Scramble(blocks, size);
        return true;
    });
}

std::string TextOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(DirectoryText, LinesAreCleanedSoAValueCannotAddALine) {
    CDirectoryText text;
    ASSERT_TRUE(text.AddLine("command", "search"));
    ASSERT_TRUE(text.AddLine("a=b", "x=y"));
    // An equals sign in a key or value becomes '-', and CR and LF become spaces, so the injected
    // entry=7 stays inside the name value; AddNumber writes the signed decimal.
    ASSERT_TRUE(text.AddLine("name", "evil\nentry=7\r"));
    ASSERT_TRUE(text.AddNumber("myid", -12));
    EXPECT_EQ(text.Lines(), "command=search\na-b=x-y\nname=evil entry-7 \nmyid=-12\n");
    // Parsing the frame yields exactly the four keys added and no injected one.
    const DirectoryEntry parsed = ParseDirectoryText(TextOf(text.Frame()));
    EXPECT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed.count("entry"), 0u);
}

TEST(DirectoryText, ALineThatWouldPassTheLimitIsLeftOut) {
    CDirectoryText text;
    // "k=" + value + "\n" + the final "\n" makes exactly the limit.
    const std::string fits(kDirectoryTextMax - 4, 'v');
    CDirectoryText exact;
    ASSERT_TRUE(exact.AddLine("k", fits));
    EXPECT_EQ(exact.Lines().size() + 1, kDirectoryTextMax);
    // Even the three bytes of "a=\n" no longer fit, and the refusal leaves the text untouched.
    EXPECT_FALSE(exact.AddLine("a", ""));
    EXPECT_EQ(exact.Lines().size() + 1, kDirectoryTextMax);

    // On an empty text, a line one byte over the limit is refused outright and the text stays
    // empty.
    EXPECT_FALSE(text.AddLine("k", fits + "v"));
    EXPECT_TRUE(text.Lines().empty());
    ASSERT_TRUE(text.AddLine("after", "1"));  // a smaller line still goes in
    EXPECT_EQ(text.Lines(), "after=1\n");
}

TEST(DirectoryText, FramesAreWholeBlocksEndingInTheEmptyLine) {
    // Lengths 0 to 47 move the message end through every position in a block. For length 0 the
    // message "k=\n\n" is 4 bytes in one 16-byte frame; for length 13 it is 17 bytes and needs 32.
    for (size_t length = 0; length < 48; ++length) {
        CDirectoryText text;
        ASSERT_TRUE(text.AddLine("k", std::string(length, 'x')));
        const std::vector<uint8_t> plain = text.Frame();
        const size_t message = text.Lines().size() + 1;
        ASSERT_EQ(plain.size() % 16, 0u) << length;
        ASSERT_EQ(plain.size(), (message + 15) / 16 * 16) << length;
        EXPECT_EQ(TextOf(plain).substr(0, message), text.Lines() + "\n");
        // Plain frames pad with zero bytes after the empty line.
        EXPECT_TRUE(std::all_of(plain.begin() + message, plain.end(), [](uint8_t b) { return b == 0; }));

        const std::vector<uint8_t> filled = text.FrameFilled();
        ASSERT_EQ(filled.size() % 16, 0u) << length;
        // Filled frames contain no zero byte yet still end in the empty line, and whatever the
        // filler adds to the parsed entry, EntryOfDirectoryAnswer removes again.
        EXPECT_TRUE(std::none_of(filled.begin(), filled.end(), [](uint8_t b) { return b == 0; })) << length;
        EXPECT_TRUE(TextOf(filled).ends_with("\n\n")) << length;
        EXPECT_EQ(EntryOfDirectoryAnswer(ParseDirectoryText(TextOf(filled))),
                  ParseDirectoryText(TextOf(plain)))
            << length;
    }
}

TEST(DirectoryText, AFillerThatDoesNotFitLeavesZeroPad) {
    CDirectoryText text;
    ASSERT_TRUE(text.AddLine("k", std::string(kDirectoryTextMax - 4, 'v')));
    // At the limit there is no room for filler, so FrameFilled gives the zero-padded frame.
    EXPECT_EQ(text.FrameFilled(), text.Frame());
}

TEST(DirectoryEntryText, FirstLineOfAKeyCountsAndTheEmptyLineEnds) {
    const DirectoryEntry parsed =
        ParseDirectoryText("response=x\nno equals sign\nresponse=y\nv=a=b\n=empty key\n\nafter=1\n\n");
    EXPECT_EQ(parsed, (DirectoryEntry{{"response", "x"}, {"v", "a=b"}, {"", "empty key"}}));
    // A last line without its newline is dropped, and empty text gives an empty entry.
    EXPECT_EQ(ParseDirectoryText("a=1\nb=incomplete"), (DirectoryEntry{{"a", "1"}}));
    EXPECT_TRUE(ParseDirectoryText("").empty());
}

TEST(DirectoryEntryText, IdsFlagsAndTheAnswerEntry) {
    struct Case {
        const char* id;
        uint32_t expected;
    };
    // Ids must be plain decimal digits that fit in 32 bits, at most ten characters with leading
    // zeros included. So "0000000009" reads 9 but the eleven-character form reads 0. Signs,
    // spaces, trailing letters and overflow read 0 too, and only a non-zero id makes the entry
    // valid.
    const Case cases[] = {{"17", 17},        {"4294967295", 4294967295u},
                          {"4294967296", 0}, {"0", 0},
                          {"", 0},           {"-1", 0},
                          {"+5", 0},         {" 5", 0},
                          {"5x", 0},         {"00000000009", 0},
                          {"0000000009", 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryEntryId({{"id", c.id}}), c.expected) << c.id;
        EXPECT_EQ(IsDirectoryEntryValid({{"id", c.id}}), c.expected != 0) << c.id;
    }
    EXPECT_FALSE(IsDirectoryEntryDisabled({{"disabled", "x"}}));
    EXPECT_TRUE(IsDirectoryEntryDisabled({{"disabled", "xy"}}));
    EXPECT_FALSE(IsDirectoryEntryDisabled({}));
    // The value "1" sets a field; "0", an empty value and a missing key do not.
    EXPECT_TRUE(IsDirectoryFieldSet({{"active", "1"}}, "active"));
    EXPECT_FALSE(IsDirectoryFieldSet({{"active", "0"}}, "active"));
    EXPECT_FALSE(IsDirectoryFieldSet({{"active", ""}}, "active"));
    EXPECT_FALSE(IsDirectoryFieldSet({}, "active"));
    // The answer entry drops response, result and the _pad filler and keeps the contact's id.
    EXPECT_EQ(EntryOfDirectoryAnswer({{"response", "r"}, {"result", "ok"}, {"_pad", ".."}, {"id", "3"}}),
              (DirectoryEntry{{"id", "3"}}));
}

// Several messages on one stream, each enciphered alone, read in chunks of
// different sizes: every length modulo 16, with zero pad and with filler.
// A contact behind this codec's own gateway is called at its address in
// that network; the port falls back to 5007 when the entry gives none.
TEST(DirectoryEntryText, WhereAContactIsCalled) {
    // The first two rows switch between the public and the inside address depending on whether the
    // contact's public address equals our own. A missing port, 0, -5 and 70000 all give 5007. A
    // missing ipaddress finds nothing and leaves host and port untouched.
    struct Case {
        const char* ipaddress;
        const char* localip;
        const char* portnumber;
        const char* ownPublic;
        bool found;
        const char* host;
        int port;
    } cases[] = {
        {"203.0.113.7", "192.168.1.20", "5004", "198.51.100.1", true, "203.0.113.7", 5004},
        {"203.0.113.7", "192.168.1.20", "5004", "203.0.113.7", true, "192.168.1.20", 5004},
        // The same gateway, but no address inside it: the public one.
        {"203.0.113.7", "", "5004", "203.0.113.7", true, "203.0.113.7", 5004},
        // Own public address not known yet.
        {"203.0.113.7", "192.168.1.20", "5004", "", true, "203.0.113.7", 5004},
        {"203.0.113.7", "", "", "", true, "203.0.113.7", 5007},
        {"203.0.113.7", "", "0", "", true, "203.0.113.7", 5007},
        {"203.0.113.7", "", "70000", "", true, "203.0.113.7", 5007},
        {"203.0.113.7", "", "-5", "", true, "203.0.113.7", 5007},
        {"", "192.168.1.20", "5004", "", false, "unchanged", 1},
    };
    for (const Case& c : cases) {
        DirectoryEntry contact;
        if (*c.ipaddress) contact["ipaddress"] = c.ipaddress;
        if (*c.localip) contact["localip"] = c.localip;
        if (*c.portnumber) contact["portnumber"] = c.portnumber;
        std::string host = "unchanged";
        int port = 1;
        EXPECT_EQ(ContactCallAddress(contact, c.ownPublic, host, port), c.found)
            << c.ipaddress << " " << c.ownPublic;
        EXPECT_EQ(host, c.host) << c.ipaddress << " " << c.localip << " " << c.ownPublic;
        EXPECT_EQ(port, c.port) << c.portnumber;
    }
    DirectoryEntry longName{{"ipaddress", std::string(60, 'h')}};
    std::string host;
    int port = 0;
    ASSERT_TRUE(ContactCallAddress(longName, "", host, port));
    // A 60-character host name comes back cut to 44 characters.
    EXPECT_EQ(host.size(), 44u);
}

TEST(DirectoryReceiver, StreamedMessagesOfEveryLengthModulo16) {
    for (const bool filled : {false, true}) {
        std::vector<std::string> sent;
        std::vector<uint8_t> stream;
        // Forty messages with name lengths 0 to 39 end at every offset within a 16-byte block.
        // Each is scrambled alone and appended, so block boundaries restart at each message.
        for (size_t length = 0; length < 40; ++length) {
            CDirectoryText text;
            ASSERT_TRUE(text.AddLine("response", "searchresult"));
            ASSERT_TRUE(text.AddLine("name", std::string(length, 'n')));
            std::vector<uint8_t> plain = filled ? text.FrameFilled() : text.Frame();
            sent.push_back(text.Lines());
            Scramble(plain.data(), plain.size());
            stream.insert(stream.end(), plain.begin(), plain.end());
        }
        // Chunks of 1 and 7 split blocks and 16 aligns with them. A chunk of 333 spans several
        // messages, and the last size delivers the whole stream at once.
        for (const size_t chunk : {size_t{1}, size_t{7}, size_t{16}, size_t{333}, stream.size()}) {
            CDirectoryReceiver receiver = MakeReceiver();
            std::vector<std::string> got;
            size_t at = 0;
            while (got.size() < sent.size()) {
                // Every complete message is taken out before more input is fed; Feed may take less
                // than offered, and at advances only by what it took.
                while (receiver.HasMessage()) {
                    const DirectoryEntry message = ParseDirectoryText(receiver.Message());
                    // Rebuilt from the two known keys only, so any filler entry in a filled frame
                    // is left out of the comparison.
                    got.push_back("response=" + message.at("response") + "\nname=" + message.at("name") +
                                  "\n");
                    EXPECT_TRUE(receiver.Message().ends_with("\n\n"));
                    receiver.PopMessage();
                }
                // Once the stream is used up the loop stops even if messages are missing, and the
                // comparison below then reports them.
                if (at == stream.size()) break;
                at += receiver.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
                ASSERT_FALSE(receiver.Stuck()) << chunk;
            }
            EXPECT_EQ(got, sent) << "filled " << filled << " chunk " << chunk;
            // After the last pop no text may remain buffered.
            EXPECT_EQ(receiver.TextSize(), 0u);
        }
    }
}

TEST(DirectoryReceiver, ALongestMessageIsReadAndALongerOneIsStuck) {
    CDirectoryText longest;
    // kDirectoryTextMax - 4 'v' characters make a message exactly at the limit, which must still
    // be read whole.
    ASSERT_TRUE(longest.AddLine("k", std::string(kDirectoryTextMax - 4, 'v')));
    std::vector<uint8_t> plain = longest.Frame();
    Scramble(plain.data(), plain.size());
    CDirectoryReceiver receiver = MakeReceiver();
    ASSERT_EQ(receiver.Feed(plain.data(), plain.size()), plain.size());
    ASSERT_TRUE(receiver.HasMessage());
    EXPECT_EQ(receiver.Message().size(), kDirectoryTextMax);

    // Text without an empty line fills the text and can never complete;
    // what the sender sends beyond it waits undeciphered.
    std::vector<uint8_t> endless(5000, 'x');
    Scramble(endless.data(), endless.size());
    CDirectoryReceiver over = MakeReceiver();
    const size_t taken = over.Feed(endless.data(), endless.size());
    // Feed stops taking input once kBufferBytes have been deciphered without an empty line.
    EXPECT_EQ(taken, CDirectoryReceiver::kBufferBytes);
    EXPECT_FALSE(over.HasMessage());
    EXPECT_TRUE(over.Stuck());
    // Later input is still accepted into undeciphered space, so FreeSpace shrinks by exactly its
    // count while TextSize stays full and the receiver stays stuck.
    EXPECT_EQ(over.Feed(endless.data() + taken, endless.size() - taken), endless.size() - taken);
    EXPECT_EQ(over.TextSize(), CDirectoryReceiver::kBufferBytes);
    EXPECT_EQ(over.FreeSpace(), CDirectoryReceiver::kBufferBytes - (endless.size() - taken));
    EXPECT_TRUE(over.Stuck());
}

TEST(DirectoryReceiver, ACipherFailureIsStuck) {
    // A callback that always refuses marks the receiver failed after its first whole blocks, and a
    // failed receiver also reports stuck.
    CDirectoryReceiver receiver([](uint8_t*, size_t) { return false; });
    const uint8_t bytes[32] = {};
    receiver.Feed(bytes, sizeof bytes);
    EXPECT_TRUE(receiver.Failed());
    EXPECT_TRUE(receiver.Stuck());
}

TEST(DirectoryReceiver, PartialBlocksWaitForTheRest) {
    CDirectoryText text;
    ASSERT_TRUE(text.AddLine("response", "getentryresult"));
    std::vector<uint8_t> plain = text.Frame();
    Scramble(plain.data(), plain.size());
    CDirectoryReceiver receiver = MakeReceiver();
    // Withholding the last byte leaves the final block incomplete, so it is not deciphered and no
    // message appears, yet waiting does not count as stuck.
    receiver.Feed(plain.data(), plain.size() - 1);
    EXPECT_FALSE(receiver.HasMessage());
    EXPECT_FALSE(receiver.Stuck());
    receiver.Feed(plain.data() + plain.size() - 1, 1);
    ASSERT_TRUE(receiver.HasMessage());
    // The zero padding after the empty line is not part of the message.
    EXPECT_EQ(receiver.Message(), "response=getentryresult\n\n");
}

}  // namespace
}  // namespace kestrel
