// Fuzz target: a byte stream from a control application, cut into messages and handled by the message
// layer; and every body decoder a control application uses on what a codec sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "remote/proto/RipMessageLayer.h"
#include "store/Settings.h"

using namespace kestrel;

namespace {

class NullOutput : public CRipOutput {
public:
    bool SendMessage(uint32_t, const uint8_t* body, size_t size) override {
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < size; ++i) sink = sink ^ body[i];  // the body must be readable
        return true;
    }
    void SendWindowMessage(uint32_t) override {}
    void Trace(std::string_view text) override {
        volatile size_t n = text.size();
        (void)n;
    }
};

// A settings file of its own for the answer settings, removed at the end.
struct SettingsDir {
    SettingsDir() {
        char templ[] = "/tmp/kestrel-ripfuzz-XXXXXX";
        if (mkdtemp(templ) == nullptr) std::abort();
        dir = templ;
    }
    ~SettingsDir() { std::filesystem::remove_all(dir); }
    std::string dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SettingsDir dir;
    static CSettings settings(dir.dir + "/KestrelFree.Ini");
    NullOutput output;
    CRipMessageLayer layer(output, settings, RIP_MEDIA_NETWORK | RIP_MEDIA_ISDN | RIP_MEDIA_MULTICAST);
    layer.OnStateChanged(50);
    size_t at = 0;
    while (size - at >= kRipHeaderBytes) {
        RipHeader h = DecodeRipHeader(data + at);
        at += kRipHeaderBytes;
        size_t body = std::min<size_t>({h.bodySize, kRipMaxBody, size - at});
        layer.Dispatch(h.command, h.bodySize == 0 ? nullptr : data + at, body);
        at += body;
        // What a control application decodes from the same bytes.
        DecodeRipError(data + at - body, body);
        DecodeRipVersion(data + at - body, body);
        DecodeRipDestination(data + at - body, body);
        DecodeRipRemoteInfo(data + at - body, body);
        DecodeRipEnded(data + at - body, body);
        DecodeRipBandwidth(data + at - body, body);
        layer.TakeBandwidthDecision();
    }
    layer.SendInitialReport();
    return 0;
}
