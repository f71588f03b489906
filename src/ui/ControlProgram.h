// ControlProgram: the desktop program that sets up the devices of an interface kind.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// A program and its arguments, started without a shell.
struct ControlProgram {
    std::string name;
    std::vector<std::string> args;
};

// The first installed program that controls the devices of the interface
// kind: a JACK control application for ASIO drivers, the desktop's sound
// settings for shared-mode endpoints; nothing for WAVE devices or when none
// is installed. onPath tells whether a program name is on PATH. Any thread.
std::optional<ControlProgram> FindControlProgram(int kind,
                                                 const std::function<bool(const std::string&)>& onPath);

}  // namespace kestrel
