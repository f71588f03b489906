// The list of low-latency drivers for the ASIO host: the JACK servers, when this build has JACK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/AsioDriver.h"

namespace kestrel {

// Whether this build holds the JACK back end (KESTREL_WITH_JACK). Any thread.
bool JackBuilt();

// The drivers: the default JACK server, then the servers named; an empty
// list in a build without JACK. clientName is our client's name on the
// servers. Any thread.
std::unique_ptr<CAsioDriverList> CreateAsioDriverList(std::vector<std::string> servers,
                                                      std::string clientName);

}  // namespace kestrel
