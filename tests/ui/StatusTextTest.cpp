// Tests of the status strip's texts: the state line for each state, the
// rate and time formats, the buffer-fill text, the CPU field.
#include "ui/StatusText.h"

#include <gtest/gtest.h>

#include "store/DestinationKind.h"

namespace kestrel {
namespace {

// Builds a StatusInputs from positional arguments. The defaults (kind 0, no error, both warning
// flags off, port 0, empty names) let a case give only the state and what it tests, so In(16) is
// an idle state with nothing to report.
StatusInputs In(int32_t state, int32_t kind = 0, std::string lastError = "", bool directoryFailed = false,
                bool portUnreachable = false, int port = 0, std::string remote = "",
                std::string address = "") {
    StatusInputs in;
    in.state = state;
    in.kind = kind;
    in.lastError = std::move(lastError);
    in.directoryFailed = directoryFailed;
    in.portUnreachable = portUnreachable;
    in.lastPortNumber = port;
    in.remoteName = std::move(remote);
    in.address = std::move(address);
    return in;
}

// Each row pairs inputs with the expected changed flag, text and warning flag. A last error wins
// over both warnings, and a directory failure wins over the port warning. Port 0 drops the "on
// port" part, a missing address reads Unknown, and a remote name is shown instead of the address.
// The warning flags that give warnings in state 16 give none in state 22.
TEST(StatusTextTest, StateLineForEachState) {
    struct Case {
        StatusInputs in;
        bool changed;
        const char* text;
        bool warning;
    } cases[] = {
        {In(16), true, "Ready ", false},
        {In(21), true, "Playing ", false},
        {In(58, DK_INTERNET, "", false, false, 0, "", "192.0.2.7"), true, "Playing (Internet) to: 192.0.2.7",
         false},
        {In(22), true, "Paused ", false},
        {In(49, DK_INTERNET), true, "Checking (Internet) to: Unknown", false},
        {In(32, DK_INTERNET, "", false, false, 0, "", "192.0.2.7"), true,
         "Connecting (Internet) to: 192.0.2.7", false},
        {In(50, DK_INTERNET, "", false, false, 0, "Studio B", "192.0.2.7"), true,
         "Connected (Internet) to: Studio B", false},
        {In(59, DK_NETWORK, "", false, false, 0, "", "host"), true, "Connected (IP Network) to: host", false},
        {In(48, DK_ISDN), true, "Connected (ISDN) to: Unknown", false},
        // An error of the last call comes before the warnings.
        {In(16, 0, "10054 Connection closed by remote", true, true, 5004), true,
         "Ready   (Last error: 10054 Connection closed by remote)", true},
        {In(21, 0, "10060 No response"), true, "Playing   (Last error: 10060 No response)", true},
        {In(16, 0, "", true, true, 5004), true, " WARNING: Unable to contact Shared Directory", true},
        {In(16, 0, "", false, true, 5004), true, " WARNING: Unable to receive Internet calls on port 5004",
         true},
        {In(16, 0, "", false, true, 0), true, " WARNING: Unable to receive Internet calls", true},
        // The warnings belong to the idle state only.
        {In(22, 0, "", true, true, 5004), true, "Paused ", false},
        // States without a word leave the text alone.
        {In(0), false, "", false},
        {In(17), false, "", false},
    };
    // Several rows share a state, so the state is streamed into each expectation to mark which row
    // failed.
    for (const Case& c : cases) {
        const StatusLine line = ComposeStatusText(c.in);
        EXPECT_EQ(line.changed, c.changed) << c.in.state;
        EXPECT_EQ(line.text, c.text) << c.in.state;
        EXPECT_EQ(line.warning, c.warning) << c.in.state;
    }
}

// The arguments by position are kind, state, receive fill, transmit fill and two flags. The first
// flag set drops the RX part and the second drops TX. The kind picks the label: Internet, TCP
// Network or UDP Network.
TEST(StatusTextTest, BufferFillTextByKindAndDirection) {
    EXPECT_EQ(ComposeExtraText(DK_INTERNET, 50, 45, 80, false, false),
              " Connected (Internet)          RX: 45%  TX: 80%");
    EXPECT_EQ(ComposeExtraText(DK_NETWORK, 50, 45, 80, true, false), " Connected (TCP Network)  TX: 80%");
    EXPECT_EQ(ComposeExtraText(DK_MULTICAST, 50, 45, 80, false, true),
              " Connected (UDP Network)          RX: 45%");
    // State 48, a receive fill of -1 or the ISDN kind each give an empty text.
    EXPECT_EQ(ComposeExtraText(DK_INTERNET, 48, 45, 80, false, false), "");
    EXPECT_EQ(ComposeExtraText(DK_INTERNET, 50, -1, 80, false, false), "");
    EXPECT_EQ(ComposeExtraText(DK_ISDN, 50, 45, 80, false, false), "");
}

TEST(StatusTextTest, LibraryTimesAndCpuField) {
    struct Case {
        int ms;
        const char* text;
    } times[] = {{0, "0:00.0"}, {2949, "0:02.9"}, {2950, "0:03.0"}, {61049, "1:01.0"}, {-5, "0:00.0"}};
    // Times read as minutes, seconds and rounded tenths: 2949 ms rounds down to 0:02.9, 2950
    // rounds up to 0:03.0, 61049 ms gives 1:01.0, and a negative time shows as zero.
    for (const Case& c : times) EXPECT_EQ(FormatLibraryTime(c.ms), c.text) << c.ms;
    EXPECT_EQ(FormatCpuLoad(42), "CPU: 42%");
    // The load is clamped to 0..100 before it is printed.
    EXPECT_EQ(FormatCpuLoad(130), "CPU: 100%");
    EXPECT_EQ(FormatCpuLoad(-1), "CPU: 0%");
    // 80 is not high and 85 is, so the threshold lies above 80.
    EXPECT_TRUE(CpuLoadIsHigh(85));
    EXPECT_FALSE(CpuLoadIsHigh(80));
}

}  // namespace
}  // namespace kestrel
