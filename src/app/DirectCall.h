// DirectCall: a call by address from the command line (no phonebook, no directory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/CodingParams.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

struct StartupOptions;

// What the headless host is asked to do besides running: place one call to
// host:port, or listen on a port and answer. Built from the command line by
// ParseDirectCall. Any thread, on a value the caller owns.
struct DirectCall {
    enum class Mode { kNone, kCall, kListen };
    Mode mode = Mode::kNone;
    std::string host;  // kCall: an IPv4 or IPv6 address or a host name
    // kCall through the Shared Directory: a directory id or a phonebook
    // entry's name; host and port are looked up before the call.
    std::string entry;
    int port = 0;         // kCall: the peer's port; kListen: the own port
    CodingParams coding;  // completed; kCall only
    int32_t netType = NT_TYPE1;
    int32_t netSubType = NST_RELIABLE;
    int32_t fixedDelayMs = 0;
    bool autoReconnect = false;

    // The destination the engine's Connect takes (kind Internet).
    PhonebookEntry Destination() const;
};

// The default coding of a direct call: PCM, 48 kHz, stereo.
inline constexpr const char* kDefaultDirectCoding = "pcm:48000:stereo";

// Reads "--call", "--call-entry", "--listen", "--coding", "--net-type",
// "--direction" and "--auto-reconnect" of the command line. False, with a
// text naming the bad value, when a value cannot be read, when more than one
// of --call, --call-entry and --listen is given, or when call options come
// without a call.
bool ParseDirectCall(const StartupOptions& options, DirectCall& call, std::string& error);

// "TYPE:SAMPLERATE:MODE[:BITRATE]": TYPE pcm, lossless, opus-voice,
// opus-music, mp2 or mp3; MODE mono, stereo, joint or dual; BITRATE in bit/s
// (required for Opus and MPEG, where the user chooses it). The combination
// must be one the coding catalogue offers.
bool ParseCoding(std::string_view text, CodingParams& coding, std::string& error);
// "1", "2", "3" (reliable), "3:reliable", "3:low-delay" or "3:fixed:MS" with
// MS from 500 to 30000 in steps of 500.
bool ParseNetType(std::string_view text, int32_t& netType, int32_t& netSubType, int32_t& fixedDelayMs,
                  std::string& error);
// "HOST:PORT" or "[IPv6]:PORT", port 1 to 65535; the host at most 44 bytes
// of letters, digits, '.', '-', ':' and '_'.
bool ParseHostPort(std::string_view text, std::string& host, int& port, std::string& error);

}  // namespace kestrel
