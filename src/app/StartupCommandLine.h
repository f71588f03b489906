// CStartupCommandLine: the program's command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// What our own long options ("--name" or "--name value" / "--name=value")
// ask for. A new option is one row in the option table of the .cpp file and
// one field here.
struct StartupOptions {
    bool headless = false;
    bool showVersion = false;
    bool showHelp = false;
    std::string iniPath;       // empty: "KestrelFree.Ini" in the current folder
    std::string registryPath;  // empty: the registry file in the user's config folder
    // A call by address (headless): see DirectCall.
    std::string call;       // HOST:PORT
    std::string listen;     // PORT
    std::string coding;     // TYPE:SAMPLERATE:MODE[:BITRATE]
    std::string netType;    // 1, 2, 3[:reliable|:low-delay|:fixed:MS]
    std::string direction;  // both, send or receive
    bool autoReconnect = false;
    // The Shared Directory (headless): see HeadlessDirectory.
    std::string callEntry;  // a directory id or a phonebook entry's name
    bool registerEntry = false;
    // Sound devices (headless): see HeadlessAudio.
    std::string audio;        // pulse or virtual
    std::string input;        // the virtual device's input signal
    std::string record;       // WAV file of the virtual device's output
    std::string clockPpm;     // the virtual device's clock offset
    std::string recordCall;   // PREFIX of the call recordings
    bool liveRecord = false;  // record every call as the [Recording] settings say
    // Device choice, written to the settings file before anything else runs;
    // see DeviceCommand.
    std::string interfaceKind;  // wave, asio, shared or 1-3
    std::string inputDevice;    // an input entry's index or part of its name
    std::string outputDevice;   // an output entry's index or part of its name
    bool listDevices = false;   // list the devices of every kind, then exit
    // Library playback into each call (headless).
    std::string play;  // a library item: its number, or the path of a .spcm or .mpcm file
    bool voiceOver = false;
    std::string playLevel;  // the item's level (0.1 neper steps, -30..0)
    // The library command: "--library" takes every word after it (list,
    // import FILE..., remove N, move N M); see LibraryCommand.
    std::vector<std::string> library;
};

// Two kinds of parameter share the command line:
// - the classic parameters "startdelay=<seconds>", "isdnconfig" and
//   "id=<code>", each with an optional leading '-', '/' or '\', matched
//   without regard to case; any other such parameter is ignored;
// - our long options, which start with "--"; an unknown one is an error.
// "--" alone ends the long options: everything after it is classic.
// UI thread.
class CStartupCommandLine {
public:
    // serviceCode is the code "id=" must match: today's DateToken() in the
    // program, any text in tests.
    explicit CStartupCommandLine(std::string serviceCode);

    // Parses argv[1] ... argv[argc - 1]. False on an unknown long option or a
    // long option without its value; ErrorText() then names it.
    bool Parse(int argc, const char* const* argv);

    // Handles one classic parameter.
    void ParseParam(std::string_view text);

    // Seconds; 0 when none was given.
    uint32_t StartDelay() const { return startDelay_; }
    bool IsdnConfig() const { return isdnConfig_; }
    bool ServiceCodeMatched() const { return serviceCodeMatched_; }
    const StartupOptions& Options() const { return options_; }
    const std::string& ErrorText() const { return error_; }

    // The --help text, built from the option table.
    static std::string HelpText();

private:
    std::string serviceCode_;
    uint32_t startDelay_ = 0;
    bool isdnConfig_ = false;
    bool serviceCodeMatched_ = false;
    StartupOptions options_;
    std::string error_;
};

}  // namespace kestrel
