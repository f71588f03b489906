// The entry a remote make-connection hands to the engine: kinds, the Internet transport by address.
#include <gtest/gtest.h>

#include <string>

#include "app/RemoteControl.h"
#include "store/DestinationKind.h"

namespace kestrel {
namespace {

// A handler that only holds a destination and an encoder.
class HeldRecords : public CRemoteControl {
public:
    void Poll() override {}
    bool HasController() const override { return false; }
    void OnStateChanged(int32_t) override {}
    void OnDestinationChanged(const PhonebookEntry&) override {}
    void OnEncoderChanged(const CodingParams&) override {}
    void OnDecoderChanged(const CodingParams&) override {}
    void OnRemoteIdentity(const VersionRecord&) override {}
    void OnConnectionEnded(int32_t, int32_t, std::string_view) override {}
    void SendBandwidthInfo(int32_t, int32_t) override {}
    uint32_t TakeBandwidthDecision() override { return 0; }
    // Only these two return held data; every other override does nothing or returns zero or false.
    PhonebookEntry GetDestination() const override { return destination; }
    CodingParams GetEncoder() const override { return encoder; }

    // Blank and Cleared starting records, so fields a test leaves alone keep those values.
    PhonebookEntry destination = PhonebookEntry::Blank();
    CodingParams encoder = CodingParams::Cleared();
};

TEST(RemoteConnectionEntry, NetworkDestinationGoesOverTheInternetTransportByAddress) {
    HeldRecords held;
    held.destination.Kind = DK_NETWORK | 0x3;  // the low four bits are cut
    PhonebookEntry::SetText(held.destination.Address, "studio-b.example");
    held.destination.Port = 5004;
    held.destination.UseProxy = 1;
    held.destination.NetType = NT_TYPE3;
    held.destination.NetSubType = NST_LOW_DELAY;
    held.encoder.CodingType = CT_PCM;
    held.encoder.Samplerate = 48000;
    held.encoder.DeviceMode = DM_STEREO;
    held.encoder.AptxOption = 0;

    // With DK_INTERNET available, the network kind becomes DK_INTERNET: Address and Port move to
    // InetAddress and InetPort, the proxy flag is cleared although it was set, net type and
    // subtype carry over, AptxOption 0 becomes 1, and the name is the address.
    PhonebookEntry e = RemoteConnectionEntry(held, DK_INTERNET);
    EXPECT_EQ(e.Kind, DK_INTERNET);
    EXPECT_EQ(PhonebookEntry::Text(e.InetAddress), "studio-b.example");
    EXPECT_EQ(e.InetPort, 5004);
    EXPECT_EQ(e.UseProxy, 0);
    EXPECT_EQ(e.NetType, NT_TYPE3);
    EXPECT_EQ(e.NetSubType, NST_LOW_DELAY);
    EXPECT_EQ(e.Coding.CodingType, CT_PCM);
    EXPECT_EQ(e.Coding.AptxOption, 1);
    EXPECT_EQ(e.NameText(), "studio-b.example");
}

TEST(RemoteConnectionEntry, KindsStayWhereTheEngineHasTheirTransportOrTheAddressDoesNotFit) {
    struct Case {
        const char* what;
        int32_t kind;
        std::string address;
        int32_t capabilities;
        int32_t expectedKind;
    };
    // The kind stays when the engine has a network transport, when it has neither transport, when
    // a 60-character host name cannot fit the Internet address field, for multicast, and for an
    // empty destination of kind 0.
    const Case cases[] = {
        {"a network transport exists", DK_NETWORK, "10.0.0.1", DK_NETWORK | DK_INTERNET, DK_NETWORK},
        {"no Internet transport either", DK_NETWORK, "10.0.0.1", 0, DK_NETWORK},
        {"a host name longer than the Internet field", DK_NETWORK, std::string(60, 'h'), DK_INTERNET,
         DK_NETWORK},
        {"multicast", DK_MULTICAST, "239.1.1.1", DK_INTERNET, DK_MULTICAST},
        {"an empty destination", 0, "", DK_INTERNET, 0},
    };
    // Each case builds a fresh record, so nothing carries from one case to the next.
    for (const Case& c : cases) {
        HeldRecords held;
        held.destination.Kind = c.kind;
        PhonebookEntry::SetText(held.destination.Address, c.address);
        held.destination.Port = 7000;
        PhonebookEntry e = RemoteConnectionEntry(held, c.capabilities);
        EXPECT_EQ(e.Kind, c.expectedKind) << c.what;
        // In every case Address and Port stay in their network fields.
        EXPECT_EQ(PhonebookEntry::Text(e.Address), c.address) << c.what;
        EXPECT_EQ(e.Port, 7000) << c.what;
    }
}

}  // namespace
}  // namespace kestrel
