// CAsioCatalog: the ASIO drivers and their channels for the device lists, read from a driver list.
#include "audio/AsioCatalog.h"

#include <memory>

namespace kestrel {
namespace {

// A channel whose query fails gets an empty name, so each name stays at its channel's index.
std::vector<std::string> ChannelNames(CAsioDriver& driver, int count, bool input) {
    std::vector<std::string> names;
    for (int c = 0; c < count; ++c) {
        AsioChannelInfo info;
        info.channel = c;
        info.isInput = input;
        names.push_back(AsioSucceeded(driver.GetChannelInfo(info)) ? info.name : "");
    }
    return names;
}

}  // namespace

CAsioCatalog::CAsioCatalog(CAsioDriverList& drivers) {
    // When the list cannot be refreshed the catalog stays empty and NumDrivers returns 0.
    if (!drivers.Refresh()) return;
    for (int d = 0; d < drivers.Count(); ++d) {
        Driver entry;
        entry.name = drivers.Name(d);
        std::unique_ptr<CAsioDriver> driver = drivers.Create(d);
        int inputs = 0;
        int outputs = 0;
        // A driver that cannot be created, initialised or asked for its channel counts keeps empty
        // lists but is still added, so catalog indexes match the driver list's. The driver object
        // is released at the end of each pass.
        if (driver && driver->Init() && AsioSucceeded(driver->GetChannels(inputs, outputs))) {
            entry.inputs = ChannelNames(*driver, inputs, true);
            entry.outputs = ChannelNames(*driver, outputs, false);
        }
        drivers_.push_back(std::move(entry));
    }
}

const CAsioCatalog::Driver* CAsioCatalog::Find(int driver) const {
    // A negative index or one past the end gives nullptr, which every accessor below turns into an
    // empty name or zero channels.
    return driver >= 0 && driver < static_cast<int>(drivers_.size()) ? &drivers_[static_cast<size_t>(driver)]
                                                                     : nullptr;
}

std::string CAsioCatalog::DriverName(int driver) {
    const Driver* d = Find(driver);
    return d ? d->name : "";
}

int CAsioCatalog::NumInputChannels(int driver) {
    const Driver* d = Find(driver);
    return d ? static_cast<int>(d->inputs.size()) : 0;
}

int CAsioCatalog::NumOutputChannels(int driver) {
    const Driver* d = Find(driver);
    return d ? static_cast<int>(d->outputs.size()) : 0;
}

std::string CAsioCatalog::InputChannelName(int driver, int channel) {
    const Driver* d = Find(driver);
    // An out-of-range channel gives an empty name, the same as a channel whose name could not be
    // read.
    return d && channel >= 0 && channel < static_cast<int>(d->inputs.size())
               ? d->inputs[static_cast<size_t>(channel)]
               : "";
}

std::string CAsioCatalog::OutputChannelName(int driver, int channel) {
    const Driver* d = Find(driver);
    return d && channel >= 0 && channel < static_cast<int>(d->outputs.size())
               ? d->outputs[static_cast<size_t>(channel)]
               : "";
}

}  // namespace kestrel
