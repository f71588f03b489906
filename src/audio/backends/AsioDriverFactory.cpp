// The list of low-latency drivers for the ASIO host: the JACK servers, when this build has JACK.
#include "audio/backends/AsioDriverFactory.h"

#if KESTREL_WITH_JACK
#include "audio/backends/jack/JackDriver.h"
#endif

namespace kestrel {
namespace {

class CNoDrivers final : public CAsioDriverList {
public:
    bool Refresh() override { return true; }
    int Count() const override { return 0; }
    std::string Name(int) const override { return ""; }
    std::unique_ptr<CAsioDriver> Create(int) override { return nullptr; }
};

}  // namespace

bool JackBuilt() {
    return KESTREL_WITH_JACK != 0;
}

std::unique_ptr<CAsioDriverList> CreateAsioDriverList(std::vector<std::string> servers,
                                                      std::string clientName) {
#if KESTREL_WITH_JACK
    return std::make_unique<CJackDriverList>(std::move(servers), std::move(clientName));
#else
    (void)servers;
    (void)clientName;
    return std::make_unique<CNoDrivers>();
#endif
}

}  // namespace kestrel
