// CHeadlessAudio: the headless host's sound options (back end, virtual device input, clock offset,
// recordings).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/AudioServices.h"
#include "app/CallRecordingSink.h"
#include "app/LiveRecordingSink.h"
#include "app/SampleRecorder.h"

namespace kestrel {

struct StartupOptions;
class CVirtualComponent;

// What the command line asks of the sound devices. --input, --record and
// --clock-ppm describe the virtual device, so they choose it; with
// "--audio pulse" they are an error.
struct HeadlessAudioOptions {
    enum class Backend { kSettings, kPulse, kVirtual };
    Backend backend = Backend::kSettings;
    // The virtual device's input: "silence", "sine:HZ[:DBFS]",
    // "clicks:MS[:DBFS]" (checked here), or a 48 kHz WAV file (wavPath).
    std::string input;
    std::string wavPath;
    // The virtual device's output into this WAV file (48 kHz stereo).
    std::string recordPath;
    bool ppmGiven = false;
    double ppm = 0;
    // Both directions of each call, as the codecs see them, into
    // PREFIX-sent.wav and PREFIX-received.wav; any back end.
    std::string callRecordPrefix;
    // A library item played into each call once it streams, over the
    // input with voiceOver, else in its place.
    std::string playItem;
    bool voiceOver = false;
    // The item's level in steps of 0.1 neper (-30..0) when --play-level
    // gives one; else the engine keeps the [Library] Level of the start.
    bool playLevelGiven = false;
    int playLevel = 0;
    // Every call recorded by the live recorder (else only those the engine's
    // record switch asks for).
    bool liveRecord = false;
};

// The largest clock offset the virtual device takes, in parts per million.
inline constexpr double kMaxClockOffsetPpm = 100000;
// The lowest library level --play-level takes (steps of 0.1 neper: 26 dB down).
inline constexpr int kMinPlayLevel = -30;
// The longest input file the virtual device loads (it is held in memory).
inline constexpr int kMaxInputFileSeconds = 600;

// Reads --audio, --input, --record, --clock-ppm, --record-call, --play,
// --voice-over ([Library] MicOn=1 too) and --play-level. False,
// with a text naming the bad value, for a value that cannot be read or a
// combination that does not fit. Any thread.
bool ParseHeadlessAudio(const StartupOptions& options, HeadlessAudioOptions& audio, std::string& error);

// Sets up what the options ask for before the engine starts and keeps the
// recordings going while it runs. Main thread; it must outlive the engine.
class CHeadlessAudio {
public:
    CHeadlessAudio();
    ~CHeadlessAudio();
    CHeadlessAudio(const CHeadlessAudio&) = delete;
    CHeadlessAudio& operator=(const CHeadlessAudio&) = delete;

    // Loads the input file, creates the recording files and the device.
    // False, with a text, when a file cannot be read or created.
    bool Prepare(const HeadlessAudioOptions& options, std::string& error);
    // The endpoints the audio hubs are to use (empty: as the settings say).
    EndpointSource Endpoints() const { return endpoints_; }
    // The engine's level/recording sink: the live recorder's, in front of
    // the --record-call recordings.
    CAudioRecordingSink* CallSink() { return liveSink_.get(); }
    // The engine whose remote names the live recordings (null before it
    // exists and once it is going).
    void SetEngine(const CCodecEngine* engine) {
        if (liveSink_) liveSink_->SetEngine(engine);
    }
    // Writes what the recordings have gathered; call now and then (at least
    // every few seconds) while the engine runs. Returns the "recording"
    // lines to print for recordings whose first samples have come since,
    // an "input" line for each virtual capture endpoint that has started
    // since, and a "live-recording" line for each file of a live recording
    // that has started since; the live recorder's errors go to standard
    // error.
    std::vector<std::string> Drain();
    // After the engine has stopped: closes the files and writes to standard
    // error what could not be recorded. False when a recording failed.
    bool Finish();

private:
    std::shared_ptr<CVirtualComponent> device_;
    std::unique_ptr<CSampleRecorder> output_;
    std::unique_ptr<CSampleRecorder> sent_;
    std::unique_ptr<CSampleRecorder> received_;
    std::unique_ptr<CCallRecordingSink> callSink_;
    std::unique_ptr<CLiveRecordingSink> liveSink_;
    bool liveFailed_ = false;
    EndpointSource endpoints_;
    bool announced_[3] = {};
    std::vector<uint64_t> inputStarts_;  // announced, per capture endpoint
};

}  // namespace kestrel
