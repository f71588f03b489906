// LaunchProgram: starts another program beside this one, without a shell.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// Whether a program of this name is an executable file on PATH. Any thread.
bool ProgramOnPath(const std::string& name);

// Starts the program (looked up on PATH) with these arguments, in its own
// session, and does not wait for it; nothing is passed through a shell.
// False, with a text, when it cannot be started. Any thread.
bool LaunchProgram(const std::string& name, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrel
