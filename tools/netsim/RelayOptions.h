// Command-line options of kestrel-netsim.
#pragma once

#include <string>

#include "netsim/Relay.h"

namespace kestrel {

struct RelayOptions {
    RelayConfig config;
    bool help = false;
};

// Parses argv[1..argc-1] into options. False with a message in error when an
// option is unknown, lacks its value or has a value out of range.
bool ParseRelayOptions(int argc, const char* const* argv, RelayOptions& options, std::string& error);

// The --help text.
const char* RelayHelpText();

}  // namespace kestrel
