// Remote-control messages in words, and the names a user gives codings and states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote/proto/RipMessages.h"
#include "rip/RipClient.h"

namespace rip {

// One line for a message from the codec, starting with a word that says
// what it is: "state 50 streaming", "encoder mp2 224000 bit/s 44100 Hz
// joint", "connection-ended internet cause 10054: 10054 Connection closed
// by remote", "protocol-error RIP_MAKE_CONNECTION: the command needs a
// body"...
std::string DescribeMessage(const Message& message);

// "streaming" for 50 and the like; "unknown" for a code without a name.
const char* StateName(uint32_t state);
// A state given as its number or its name. Nothing when it is neither.
std::optional<uint32_t> ParseState(std::string_view text);

// "TYPE:RATE:SAMPLERATE:MODE": TYPE pcm, g711, g711a, g722, mp2, mp3 or its
// number; MODE mono, stereo, joint, dual or its number; RATE and
// SAMPLERATE in bit/s and Hz. False with error set when it cannot be read.
bool ParseCoding(std::string_view text, kestrel::RipCodingBody& coding, std::string& error);

}  // namespace rip
