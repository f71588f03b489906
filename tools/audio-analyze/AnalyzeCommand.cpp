// AnalyzeCommand: the command line of kestrel-audio-analyze and the formats of its report.
#include "audio-analyze/AnalyzeCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "audio-analyze/TestSignal.h"

namespace kestrel {
namespace {

// Printed as is for --help. The exit statuses it lists are the values RunAnalyzeCommand returns.
const char kHelp[] =
    "Usage: kestrel-audio-analyze REFERENCE.wav RECORDING.wav [options]\n"
    "       kestrel-audio-analyze --generate OUT.wav --seconds N [options]\n"
    "\n"
    "The first form measures a recording of the test signal against the signal\n"
    "as it was played (the generated file, or a capture of what was fed in, in\n"
    "which case only its span from first to last sound is judged). The\n"
    "recording starts when the reference did, or --offset-ms later. It prints\n"
    "one line of key=value pairs:\n"
    "  latency_ms           median delay of the markers after the settling time\n"
    "  latency_min_ms, latency_max_ms   their range\n"
    "  markers_found, markers_expected  markers heard of those due\n"
    "  blocks               1 ms blocks judged (markers and their surroundings\n"
    "                       are left out)\n"
    "  damaged_blocks       blocks whose sine is distorted (residual above 5 %),\n"
    "                       off in level (more than 10 %) or jumped in phase\n"
    "                       (more than 0.2 rad)\n"
    "  glitches             damaged blocks merged into events when less than\n"
    "                       20 ms apart; glitches_per_min the same per minute\n"
    "  dropouts, dropout_ms silent stretches and their total length\n"
    "  gain_db              steady level of the recording against the reference\n"
    "  seg_snr_db, baseline_snr_db      programme and speech only: mean and\n"
    "                       median segmental SNR of the judged blocks\n"
    "  analyzed_s, recorded_s, short_ms  span judged, length of the recording,\n"
    "                       and how much it falls short of --expect-seconds\n"
    "Values that could not be measured read \"none\".\n"
    "With --signal programme or speech the blocks are 10 ms long and a block is\n"
    "damaged when its segmental SNR against the reference, aligned again every\n"
    "second, falls more than 10 dB below the recording's median and below\n"
    "10 dB; blocks where the reference is silent are not judged.\n"
    "\n"
    "  --signal KIND          tone (default), programme or speech: the signal\n"
    "                         generated or recorded\n"
    "  --json                 print one line of JSON instead, with the latency of\n"
    "                         every marker\n"
    "  --settle SECONDS       start of the signal not judged (default 3)\n"
    "  --expect-seconds S     the recording should be this long; what is missing\n"
    "                         counts as a drop-out\n"
    "  --offset-ms MS         the recording started MS later than the reference\n"
    "                         (negative: earlier); default 0\n"
    "  --tone HZ              frequency of the test tone (default 1000)\n"
    "\n"
    "The second form writes the test signal: a sine of -6 dBFS (or, with\n"
    "--signal programme, a music-like mix below 2 kHz, or with --signal speech\n"
    "the recording of --speech repeated to length) with a 10 ms chirp marker\n"
    "every interval, starting half an interval in.\n"
    "  --seconds N            length (required)\n"
    "  --rate HZ              sample rate (default 48000)\n"
    "  --channels N           1 or 2 (default 2)\n"
    "  --interval SECONDS     marker interval (default 2); it limits the latency\n"
    "                         that can be measured\n"
    "  --tone HZ              frequency of the sine (default 1000)\n"
    "  --speech FILE          with --signal speech: a WAVE recording of a voice\n"
    "                         at the signal's rate (channels are mixed)\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read, written or analysed,\n"
    "2 bad options.\n";

// Parses a whole string as a finite double. strtod needs a terminated string, hence the copy. The
// value is refused on overflow (errno), on any trailing characters ("3s"), or when it is infinite
// or NaN; "1e3" is accepted as 1000.
bool ParseNumber(std::string_view text, double& out) {
    std::string s(text);
    // On an empty string strtod returns 0 with end at the terminator, which the check below would
    // otherwise accept.
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Fixed-point text with the given number of decimals, rounded by printf: Number(1.236, 2) is
// "1.24".
std::string Number(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// The none text stands for a value that was not measured: "none" in the key=value line, "null" in
// JSON.
std::string Optional(const std::optional<double>& v, int decimals, const char* none) {
    return v ? Number(*v, decimals) : none;
}

// Scales the glitch count to one minute of analysed time: 3 glitches in 90 s give 2.00. With no
// analysed time it reports 0 rather than dividing by zero.
double GlitchesPerMinute(const AnalysisResult& r) {
    return r.analyzedS > 0 ? static_cast<double>(r.glitches) * 60.0 / r.analyzedS : 0.0;
}

// The pairs of both formats, values already formatted.
std::vector<std::pair<std::string, std::string>> Fields(const AnalysisResult& r, const char* none) {
    // This order is the order of both outputs. Rate and channels are reported too, though the help
    // does not list them.
    return {
        {"latency_ms", Optional(r.latencyMs, 2, none)},
        {"latency_min_ms", Optional(r.latencyMinMs, 2, none)},
        {"latency_max_ms", Optional(r.latencyMaxMs, 2, none)},
        {"markers_found", std::to_string(r.markersFound)},
        {"markers_expected", std::to_string(r.markersExpected)},
        {"blocks", std::to_string(r.blocks)},
        {"damaged_blocks", std::to_string(r.damagedBlocks)},
        {"glitches", std::to_string(r.glitches)},
        {"glitches_per_min", Number(GlitchesPerMinute(r), 2)},
        {"dropouts", std::to_string(r.dropouts)},
        {"dropout_ms", Number(r.dropoutMs, 1)},
        {"gain_db", Optional(r.gainDb, 2, none)},
        {"seg_snr_db", Optional(r.segSnrDb, 2, none)},
        {"baseline_snr_db", Optional(r.baselineSnrDb, 2, none)},
        {"analyzed_s", Number(r.analyzedS, 3)},
        {"recorded_s", Number(r.recordedS, 3)},
        {"short_ms", Number(r.shortMs, 1)},
        {"rate", std::to_string(r.rate)},
        {"channels", std::to_string(r.channels)},
    };
}

// The parsed command line. help short-circuits, and a non-empty generate selects the second form.
// files holds the positional names in order, signal feeds the generator and config feeds the
// analyser.
struct Options {
    bool help = false;
    bool json = false;
    std::string generate;
    std::vector<std::string> files;
    TestSignalParams signal;
    // Set when --seconds is given, since signal.seconds alone cannot tell a given value from its
    // default.
    bool haveSeconds = false;
    std::string speech;  // --speech: the voice recording
    AnalyzerConfig config;
};

// The voice of --speech into params, mono: false with a message in error
// when it cannot be read or is at another rate than the signal.
bool LoadSpeech(const std::string& path, TestSignalParams& params, std::string& error) {
    // The voice must already be at the signal's rate, so this runs only after all options are
    // parsed and --rate is known.
    AudioClip voice;
    if (!ReadWaveFile(path, voice, error)) return false;
    if (voice.rate != params.rate) {
        error = path + " is at " + std::to_string(voice.rate) + " Hz, the signal at " +
                std::to_string(params.rate) + " Hz: resample it first";
        return false;
    }
    // Each frame becomes the mean of its channels: a stereo frame of 0.4 and 0.2 becomes 0.3.
    params.speech.resize(voice.Frames());
    for (size_t i = 0; i < voice.Frames(); ++i) {
        float sum = 0;
        for (int c = 0; c < voice.channels; ++c) sum += voice.At(i, c);
        params.speech[i] = sum / static_cast<float>(voice.channels);
    }
    return true;
}

// Walks argv from index 1. --help or -h stops at once and ignores everything after it, and --json
// is a flag. An argument not starting with -- is a file name. Every other option takes the next
// argument as its value, even when that argument begins with --.
bool ParseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return true;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        // A lone "-5" therefore counts as a file. A negative number is read as a number only as
        // the value of an option such as --offset-ms.
        if (!arg.starts_with("--")) {
            o.files.emplace_back(arg);
            continue;
        }
        if (i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return false;
        }
        std::string_view value = argv[++i];
        double v = 0;
        // Checks value as a number within [min, max], both ends inclusive, and leaves it in v. On
        // failure it writes the message and returns false.
        auto number = [&](double min, double max) {
            if (ParseNumber(value, v) && v >= min && v <= max) return true;
            error = "bad value for " + std::string(arg) + ": " + std::string(value);
            return false;
        };
        if (arg == "--signal") {
            if (value == "tone") {
                o.signal.kind = SignalKind::kTone;
            } else if (value == "programme") {
                o.signal.kind = SignalKind::kProgramme;
            } else if (value == "speech") {
                o.signal.kind = SignalKind::kSpeech;
            } else {
                error = "bad value for --signal: " + std::string(value) + " (tone, programme or speech)";
                return false;
            }
            // The kind goes to both the generator and the analyser, so one --signal serves either
            // form.
            o.config.signal = o.signal.kind;
        } else if (arg == "--generate") {
            if (value.empty()) {
                error = "--generate needs a file name";
                return false;
            }
            o.generate = value;
        } else if (arg == "--seconds") {
            if (!number(1, 86400)) return false;
            o.signal.seconds = v;
            o.haveSeconds = true;
        } else if (arg == "--rate") {
            // Rates must be whole numbers: 44100.5 is in range but refused.
            if (!number(8000, 192000) || v != std::floor(v)) {
                error = "bad value for --rate: " + std::string(value);
                return false;
            }
            o.signal.rate = static_cast<int>(v);
        } else if (arg == "--channels") {
            // Only 1 or 2 is taken; 1.5 passes the range check but fails the whole-number test.
            if (!number(1, 2) || v != std::floor(v)) {
                error = "bad value for --channels: " + std::string(value);
                return false;
            }
            o.signal.channels = static_cast<int>(v);
        } else if (arg == "--interval") {
            if (!number(0.1, 86400)) return false;
            o.signal.intervalS = v;
        } else if (arg == "--tone") {
            // One frequency serves both the sine that is written and the tone that is measured.
            if (!number(20, 96000)) return false;
            o.signal.toneHz = v;
            o.config.toneHz = v;
        } else if (arg == "--speech") {
            // Only the path is kept here; LoadSpeech reads the file after parsing.
            o.speech = value;
        } else if (arg == "--settle") {
            if (!number(0, 86400)) return false;
            o.config.settleS = v;
        } else if (arg == "--offset-ms") {
            // Up to one day either way, in milliseconds.
            if (!number(-86400000, 86400000)) return false;
            o.config.offsetMs = v;
        } else if (arg == "--expect-seconds") {
            if (!number(0, 86400)) return false;
            o.config.expectS = v;
        } else {
            error = "unknown option: " + std::string(arg);
            return false;
        }
    }
    // The cross-checks run after the loop, so the options may come in any order.
    if (!o.generate.empty()) {
        if (!o.files.empty()) {
            error = "--generate takes no other file";
            return false;
        }
        if (!o.haveSeconds) {
            error = "--generate needs --seconds";
            return false;
        }
        // Compares two booleans: the speech kind without --speech, or --speech with another kind,
        // makes them differ and fails.
        if ((o.signal.kind == SignalKind::kSpeech) != !o.speech.empty()) {
            error = "--signal speech and --speech go together";
            return false;
        }
        return true;
    }
    // Outside --generate a speech file has no use and is refused.
    if (!o.speech.empty()) {
        error = "--speech is for --generate";
        return false;
    }
    // The analysis form needs exactly two files: the reference, then the recording.
    if (o.files.size() != 2) {
        error = "give the reference and the recording, or --generate";
        return false;
    }
    return true;
}

}  // namespace

std::string FormatKeyValues(const AnalysisResult& result) {
    std::string line;
    for (const auto& [key, value] : Fields(result, "none")) {
        if (!line.empty()) line += ' ';
        line += key + "=" + value;
    }
    return line;
}

// Each pair is written as a bare JSON value (a number, or null when not measured) followed by a
// comma. The marker array always closes the object, so the last comma is still valid. A marker
// with no latency shows as null in the array.
std::string FormatJson(const AnalysisResult& result) {
    std::string line = "{";
    for (const auto& [key, value] : Fields(result, "null")) {
        line += "\"" + key + "\":" + value + ",";
    }
    line += "\"marker_latency_ms\":[";
    for (size_t i = 0; i < result.markerLatencyMs.size(); ++i) {
        if (i > 0) line += ",";
        line += Optional(result.markerLatencyMs[i], 2, "null");
    }
    return line + "]}";
}

// Appends to out and err instead of printing, and returns the exit status: 2 for bad options, 1
// for a file that cannot be read, written or analysed, 0 otherwise.
int RunAnalyzeCommand(int argc, const char* const* argv, std::string& out, std::string& err) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        err += "kestrel-audio-analyze: " + error + "\nTry kestrel-audio-analyze --help.\n";
        return 2;
    }
    // Help is checked only after parsing succeeds, so options given before --help must still be
    // valid.
    if (options.help) {
        out += kHelp;
        return 0;
    }
    if (!options.generate.empty()) {
        // The speech file is read once the options are all known (its rate
        // is checked against --rate), before the signal's own checks.
        if (!options.speech.empty() && !LoadSpeech(options.speech, options.signal, error)) {
            err += "kestrel-audio-analyze: " + error + "\n";
            return 1;
        }
        // Parameters the parser accepted can still fail the signal's own checks, and that counts
        // as bad options.
        if (!ValidTestSignalParams(options.signal, error)) {
            err += "kestrel-audio-analyze: " + error + "\nTry kestrel-audio-analyze --help.\n";
            return 2;
        }
        if (!WriteWaveFile(options.generate, MakeTestSignal(options.signal), error)) {
            err += "kestrel-audio-analyze: " + error + "\n";
            return 1;
        }
        return 0;
    }
    AudioClip reference, recording;
    AnalysisResult result;
    // The chain stops at the first failure, and that failure's message is left in error.
    if (!ReadWaveFile(options.files[0], reference, error) ||
        !ReadWaveFile(options.files[1], recording, error) ||
        !AnalyzeRecording(reference, recording, options.config, result, error)) {
        err += "kestrel-audio-analyze: " + error + "\n";
        return 1;
    }
    out += (options.json ? FormatJson(result) : FormatKeyValues(result)) + "\n";
    return 0;
}

}  // namespace kestrel
