// CAsioCatalog: the ASIO drivers and their channels for the device lists, read from a driver list.
#pragma once

#include <string>
#include <vector>

#include "audio/AsioDriver.h"
#include "audio/AudioDevices.h"

namespace kestrel {

// Asks each driver of the list once, when made, for its channels and their
// names; a driver that cannot be initialised (a server that is not running)
// is listed with no channels. Any one thread at a time.
class CAsioCatalog final : public CAsioDriverCatalog {
public:
    explicit CAsioCatalog(CAsioDriverList& drivers);

    int NumDrivers() override { return static_cast<int>(drivers_.size()); }
    std::string DriverName(int driver) override;
    int NumInputChannels(int driver) override;
    int NumOutputChannels(int driver) override;
    std::string InputChannelName(int driver, int channel) override;
    std::string OutputChannelName(int driver, int channel) override;

private:
    struct Driver {
        std::string name;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
    };
    const Driver* Find(int driver) const;

    std::vector<Driver> drivers_;
};

}  // namespace kestrel
