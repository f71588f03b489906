// CHeadlessAudio: the headless host's sound options (back end, virtual device input, clock offset,
// recordings).
#include "app/HeadlessAudio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/LibraryCommand.h"
#include "app/StartupCommandLine.h"
#include "audio/backends/EndpointFactory.h"
#include "audio/backends/virtual/VirtualComponent.h"
#include "media/WaveReader.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// The only sample rate the virtual device takes for input files, and the rate of the --record
// file. With the 600 s limit a stereo file may hold 48000 × 2 × 600 = 57,600,000 samples.
constexpr int kDeviceRate = 48000;
constexpr std::string_view kWavPrefix = "wav:";

// The whole text must be one finite number within ±kMaxClockOffsetPpm. For example, "12.5" gives
// 12.5, while "12x", "200000" and "inf" fail. from_chars also refuses a leading '+', so "+5"
// fails.
bool ParsePpm(std::string_view text, double& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
           std::abs(value) <= kMaxClockOffsetPpm;
}

// The whole file as 16-bit samples at the device's rate.
bool LoadInputFile(const std::string& path, std::vector<int16_t>& samples, int& channels,
                   std::string& error) {
    // The file is read in blocks of 8192 samples; Read takes and returns byte counts, so got / 2
    // samples are appended per block. Any DeviceMode other than DM_MONO counts as two channels.
    CWaveReader reader;
    if (!reader.Open(path, CWaveReader::kModeRead)) {
        error = "--input: " + path + " is not a readable WAV file";
        return false;
    }
    CodingParams params;
    reader.GetParams(params);
    // There is no resampling: a 44100 Hz file is refused here, not converted.
    if (params.Samplerate != kDeviceRate) {
        error = "--input: " + path + " is at " + std::to_string(params.Samplerate) +
                " Hz; the virtual device takes 48000 Hz files";
        return false;
    }
    channels = params.DeviceMode == DM_MONO ? 1 : 2;
    const size_t limit = size_t{kDeviceRate} * static_cast<size_t>(channels) * kMaxInputFileSeconds;
    std::vector<int16_t> block(8192);
    for (;;) {
        const uint32_t got = reader.Read(block.data(), static_cast<uint32_t>(block.size() * sizeof(int16_t)));
        if (got == 0) break;
        samples.insert(samples.end(), block.begin(), block.begin() + got / sizeof(int16_t));
        // The check runs after each append, so a file of exactly the limit passes. A longer one
        // fails once its first block beyond the limit has been read.
        if (samples.size() > limit) {
            error = "--input: " + path + " is longer than " + std::to_string(kMaxInputFileSeconds) + " s";
            return false;
        }
    }
    // Fewer samples than channels means not even one whole frame; an empty stereo file, or one
    // holding a single sample, ends here.
    if (samples.size() < static_cast<size_t>(channels)) {
        error = "--input: " + path + " holds no audio";
        return false;
    }
    return true;
}

}  // namespace

// audio is reset first, so each call starts from the defaults. On a false return it holds whatever
// was parsed up to the bad option.
bool ParseHeadlessAudio(const StartupOptions& options, HeadlessAudioOptions& audio, std::string& error) {
    audio = HeadlessAudioOptions{};
    if (!options.audio.empty()) {
        if (options.audio == "pulse") {
            audio.backend = HeadlessAudioOptions::Backend::kPulse;
        } else if (options.audio == "virtual") {
            audio.backend = HeadlessAudioOptions::Backend::kVirtual;
        } else {
            error = "--audio: \"" + options.audio + "\" is not a back end (pulse or virtual)";
            return false;
        }
    }
    // Any of the three virtual options forces the virtual back end unless --audio named pulse.
    // With no --audio and none of them, the back end stays kSettings.
    const bool virtualOptions =
        !options.input.empty() || !options.record.empty() || !options.clockPpm.empty();
    if (virtualOptions) {
        if (audio.backend == HeadlessAudioOptions::Backend::kPulse) {
            error = "--input, --record and --clock-ppm describe the virtual device, not --audio pulse";
            return false;
        }
        audio.backend = HeadlessAudioOptions::Backend::kVirtual;
    }
    if (!options.input.empty()) {
        std::string_view input = options.input;
        // A "wav:" prefix names a file, loaded only in Prepare. Any other text must parse as a
        // signal; the parsed signal is dropped and only the text is kept, and Prepare parses it
        // again.
        if (input.substr(0, kWavPrefix.size()) == kWavPrefix) {
            audio.wavPath = std::string(input.substr(kWavPrefix.size()));
            if (audio.wavPath.empty()) {
                error = "--input: wav: needs the path of a WAV file";
                return false;
            }
        } else {
            CVirtualSignal signal;
            std::string why;
            if (!CVirtualSignal::Parse(input, signal, why)) {
                error = "--input: " + why;
                return false;
            }
            audio.input = options.input;
        }
    }
    // The record path is not checked here; Prepare creates the file.
    audio.recordPath = options.record;
    if (!options.clockPpm.empty()) {
        if (!ParsePpm(options.clockPpm, audio.ppm)) {
            error = "--clock-ppm: \"" + options.clockPpm +
                    "\" is not a clock offset in parts per million (-100000 to 100000)";
            return false;
        }
        audio.ppmGiven = true;
    }
    audio.callRecordPrefix = options.recordCall;
    // When both --voice-over and --play-level come without --play, the message names --voice-over.
    if ((options.voiceOver || !options.playLevel.empty()) && options.play.empty()) {
        error = std::string(options.voiceOver ? "--voice-over" : "--play-level") + " needs --play";
        return false;
    }
    if (!options.play.empty()) {
        // An empty result counts as failure; the error text is whatever ResolvePlayItem left in
        // error.
        audio.playItem = CLibraryCommand::ResolvePlayItem(options, error);
        if (audio.playItem.empty()) return false;
    }
    if (!options.playLevel.empty()) {
        const std::string_view text = options.playLevel;
        // The level is read as an integer, so "-2.5" stops at the '.' and fails. For example, "-5"
        // passes, while "5" and "-31" are outside -30..0.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), audio.playLevel);
        if (ec != std::errc() || end != text.data() + text.size() || audio.playLevel < kMinPlayLevel ||
            audio.playLevel > 0) {
            error = "--play-level: \"" + options.playLevel +
                    "\" is not a level from -30 to 0 (steps of 0.1 neper)";
            return false;
        }
        audio.playLevelGiven = true;
    }
    // With no ini path the default CSettings is read. Either the command line or the settings can
    // switch voice-over or live recording on; neither can be switched off from the command line.
    const CSettings settings = options.iniPath.empty() ? CSettings() : CSettings(options.iniPath);
    // The window keeps its voice-over button in MicOn.
    audio.voiceOver = options.voiceOver || settings.GetLibraryMicOn() != 0;
    audio.liveRecord = options.liveRecord || settings.GetRecordingAlways() != 0;
    return true;
}

CHeadlessAudio::CHeadlessAudio() = default;

// Finish nulls every member it touches, so a second call after an explicit Finish finds nothing
// and returns true.
CHeadlessAudio::~CHeadlessAudio() {
    Finish();
}

// The play item is only checked for being readable; it is opened and closed at once.
bool CHeadlessAudio::Prepare(const HeadlessAudioOptions& options, std::string& error) {
    if (!options.playItem.empty()) {
        std::FILE* item = std::fopen(options.playItem.c_str(), "rb");
        if (!item) {
            error = "--play: cannot read " + options.playItem;
            return false;
        }
        std::fclose(item);
    }
    if (!options.callRecordPrefix.empty()) {
        sent_ = std::make_unique<CSampleRecorder>();
        received_ = std::make_unique<CSampleRecorder>();
        // Both recorders are created before callSink_, which holds raw pointers to them. callSink_
        // must exist before liveSink_ is made, which takes it (null without --record-call).
        if (!sent_->Create(options.callRecordPrefix + "-sent.wav", error) ||
            !received_->Create(options.callRecordPrefix + "-received.wav", error))
            return false;
        callSink_ = std::make_unique<CCallRecordingSink>(sent_.get(), received_.get());
    }
    // Always there, as the engine's record switch may record any call; it
    // reads the settings file as each recording starts (the window's dialog
    // may have changed it).
    liveSink_ = std::make_unique<CLiveRecordingSink>([] { return LiveRecordingSettings::From(CSettings()); },
                                                     options.liveRecord, callSink_.get());

    // The endpoint lambda holds the component, so every call hands out the same one. With
    // kSettings endpoints_ stays empty and the hubs follow the settings.
    if (options.backend == HeadlessAudioOptions::Backend::kPulse) {
        std::shared_ptr<CEndpointComponent> pulse = CreateEndpointComponent(EndpointBackend::kPulse);
        if (!pulse) {
            error = "--audio pulse: this Kestrel was built without the PulseAudio back end";
            return false;
        }
        endpoints_ = [pulse] { return pulse; };
    } else if (options.backend == HeadlessAudioOptions::Backend::kVirtual) {
        // The environment's choices first; the command line's win.
        VirtualComponentOptions virtualOptions;
        // Environment options are read first, so --clock-ppm and --input override them.
        if (!VirtualOptionsFromEnvironment(virtualOptions, error)) return false;
        if (options.ppmGiven) virtualOptions.clockOffsetPpm = options.ppm;
        CVirtualSignal signal;
        bool haveSignal = false;
        if (!options.wavPath.empty()) {
            auto samples = std::make_shared<std::vector<int16_t>>();
            int channels = 0;
            if (!LoadInputFile(options.wavPath, *samples, channels, error)) return false;
            signal = CVirtualSignal::Samples(std::move(samples), channels, true);
            haveSignal = true;
        } else if (!options.input.empty()) {
            haveSignal = CVirtualSignal::Parse(options.input, signal, error);
            if (!haveSignal) return false;
        }
        // The signal replaces the input of every capture endpoint; without one the endpoints keep
        // what the environment gave.
        if (haveSignal)
            for (auto& endpoint : virtualOptions.captureEndpoints) endpoint.input = signal;
        // The recording is written from the ring, not kept in memory.
        virtualOptions.recordLimitSamples = 0;
        device_ = std::make_shared<CVirtualComponent>(virtualOptions);
        if (!options.recordPath.empty()) {
            output_ = std::make_unique<CSampleRecorder>();
            if (!output_->Create(options.recordPath, error)) return false;
            output_->SetFormat(kDeviceRate, 2);
            CSampleRecorder* output = output_.get();
            // The sink holds a raw pointer to output_, which is why Finish detaches the sink
            // before closing and releasing the recorder.
            device_->SetRenderSink([output](int, const int16_t* samples, int frames, int channels) {
                if (channels == 2) {
                    output->Put(samples, static_cast<size_t>(frames) * 2);
                    return;
                }
                // A mono output is heard on both sides.
                int16_t stereo[1024];
                // Any non-stereo output is written as stereo with channel 0 copied to both sides,
                // in chunks of at most 512 frames to fit the 1024-sample buffer. For example, 1200
                // mono frames go out as 512, 512 and 176.
                for (int done = 0; done < frames;) {
                    const int n = std::min(frames - done, 512);
                    for (int i = 0; i < n; ++i) {
                        stereo[2 * i] = samples[(done + i) * channels];
                        stereo[2 * i + 1] = samples[(done + i) * channels];
                    }
                    output->Put(stereo, static_cast<size_t>(n) * 2);
                    done += n;
                }
            });
        }
        // device_ is kept beside the lambda's copy for Drain's capture start times and Finish's
        // sink detach.
        std::shared_ptr<CVirtualComponent> device = device_;
        endpoints_ = [device] { return std::static_pointer_cast<CEndpointComponent>(device); };
    }
    return true;
}

std::vector<std::string> CHeadlessAudio::Drain() {
    std::vector<std::string> lines;
    // The order output, sent, received matches announced_'s indices.
    CSampleRecorder* recorders[3] = {output_.get(), sent_.get(), received_.get()};
    for (int i = 0; i < 3; ++i) {
        CSampleRecorder* r = recorders[i];
        if (!r) continue;
        r->Drain();
        // A "recording" line is printed once per recorder, on the first Drain after its first
        // sample time becomes non-zero.
        if (!announced_[i] && r->FirstSampleMicros() != 0) {
            announced_[i] = true;
            lines.push_back("recording " + r->Path() + " " + std::to_string(r->FirstSampleMicros()));
        }
    }
    if (liveSink_) {
        for (const std::string& path : liveSink_->TakeStartedPaths())
            lines.push_back("live-recording " + path);
        const std::string error = liveSink_->TakeErrorText();
        if (!error.empty()) {
            std::fprintf(stderr, "kestrel: %s\n", error.c_str());
            // The error is printed now, and liveFailed_ makes Finish return false later.
            liveFailed_ = true;
        }
    }
    if (device_) {
        // The vector follows the endpoint count. A start time of 0 means not started, and a time
        // equal to the one announced is skipped, so an endpoint that restarts with a new time is
        // announced again.
        inputStarts_.resize(device_->Options().captureEndpoints.size());
        for (size_t i = 0; i < inputStarts_.size(); ++i) {
            const uint64_t start = device_->CaptureStartMicros(static_cast<int>(i));
            if (start == 0 || start == inputStarts_[i]) continue;
            inputStarts_[i] = start;
            lines.push_back("input " + std::to_string(i) + " " + std::to_string(start));
        }
    }
    return lines;
}

bool CHeadlessAudio::Finish() {
    bool ok = true;
    // The device's render callback is cut before the recorders it writes to are closed and
    // released.
    if (device_) device_->SetRenderSink(nullptr);
    // Clearing endpoints_ drops the lambda's reference to the component, so device_.reset can
    // release it.
    endpoints_ = nullptr;
    device_.reset();
    for (CSampleRecorder* r : {output_.get(), sent_.get(), received_.get()}) {
        if (!r) continue;
        // A close failure makes the result false; dropped samples are only reported.
        if (!r->Close()) {
            std::fprintf(stderr, "kestrel: the recording %s could not be written in full\n",
                         r->Path().c_str());
            ok = false;
        }
        if (r->Dropped() > 0)
            std::fprintf(stderr, "kestrel: the recording %s lost %llu samples\n", r->Path().c_str(),
                         static_cast<unsigned long long>(r->Dropped()));
    }
    if (liveSink_) {
        // The engine has stopped: a recording still open ends here.
        liveSink_->CallEnded();
        const std::string error = liveSink_->TakeErrorText();
        if (!error.empty()) std::fprintf(stderr, "kestrel: %s\n", error.c_str());
        if (!error.empty() || liveFailed_) ok = false;
        if (liveSink_->DroppedBytes() > 0)
            std::fprintf(stderr, "kestrel: the live recordings lost %llu bytes\n",
                         static_cast<unsigned long long>(liveSink_->DroppedBytes()));
        liveSink_.reset();
    }
    output_.reset();
    sent_.reset();
    received_.reset();
    // callSink_ goes last of the sinks, after liveSink_, which holds a pointer to it.
    callSink_.reset();
    return ok;
}

}  // namespace kestrel
