// CLiveRecorder: records both directions of a call to Broadcast WAVE or MP3 files while it runs.
#include "media/LiveRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codec/CodingParams.h"
#include "codec/Mp3Codec.h"
#include "media/WaveFile.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// Ring capacity in int16 samples.
constexpr size_t kRingSamples = CLiveRecorder::kRingBytes / sizeof(int16_t);
// One read from a ring takes at most 16384 samples, that is 8192 stereo frames.
constexpr size_t kScratchSamples = 16384;
constexpr size_t kFrameSamples = 2;  // 48 kHz stereo
// An MP3 frame of 1152 stereo frames is 2304 int16 values.
constexpr size_t kMp3FrameSamples = 1152 * kFrameSamples;
// 48000 frames times 2 samples gives 96000 samples, one second of audio.
constexpr size_t kMixLagSamples = size_t{CLiveRecorder::kRate} * kFrameSamples;  // 1 s
// Byte limit for the remote's name inside file names.
constexpr size_t kMaxSafeName = 64;

// Keeps a mixed sum within int16: 30000 + 10000 = 40000 becomes 32767.
int16_t Clip(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

std::string DateTimeText(std::time_t when) {
    std::tm local{};
    // Converted with the reentrant localtime_r; the time is written with dashes rather than
    // colons, and the text starts the recording's file names.
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

}  // namespace

LiveRecordingSettings LiveRecordingSettings::From(const CSettings& s) {
    LiveRecordingSettings r;
    r.sources = s.GetRecordingSources();
    r.numFiles = s.GetRecordingNumFiles();
    r.location = s.GetRecordingLocation();
    r.codingType = s.GetRecordingCodingType();
    r.codingRate = s.GetRecordingCodingRate();
    r.fileType = s.GetRecordingFileType();
    // Any non-zero setting selects high-quality rate conversion.
    r.quality = s.GetAudioHighQualitySRC() != 0 ? RateQuality::kHigh : RateQuality::kStandard;
    return r;
}

// State for one direction: Put converts to 48 kHz stereo and fills ring, and the writer thread
// drains it; paused is atomic because SetPaused and Put may run on different threads.
struct CLiveRecorder::Channel {
    bool enabled = false;
    std::atomic<bool> paused{false};
    int inputRate = 0;
    int inputChannels = 0;
    bool ready = false;  // the converter is set up for the input format
    CRateConverter converter;
    SpscRing<int16_t> ring;
    std::vector<int16_t> converted;
};

// One recording file, fed from one direction's ring or from both mixed; failed is set once by Fail
// and then stops all writing to it.
struct CLiveRecorder::Output {
    std::string path;
    int direction = -1;  // kReceived, kSent, or -1 for both mixed
    bool mp3 = false;
    bool wave = false;  // in a WAVE file (else a raw MP3 stream)
    bool failed = false;
    CWaveFile waveFile;
    CFile raw;
    CMp3Codec encoder;
    std::vector<int16_t> pending;  // MP3: PCM short of a whole frame
    std::vector<uint8_t> coded;
    std::string tail;  // what follows the remote's name in the file name
    std::string what;  // what follows it in the description
};

CLiveRecorder::CLiveRecorder() {
    // Both channels exist from construction, so SetFormat and Put can index them before any Start.
    for (auto& channel : channels_) channel = std::make_unique<Channel>();
}

CLiveRecorder::~CLiveRecorder() {
    Stop();
}

std::string CLiveRecorder::SafeName(const std::string& remoteName) {
    std::string name;
    for (char c : remoteName) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters, DEL and both slashes become '_' so the name adds no path components;
        // leading dots and blanks are dropped so the file is neither hidden nor starts with a
        // blank.
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '_';
        if (name.empty() && (c == '.' || c == ' ')) continue;
        name += c;
    }
    // Cut at 64 bytes, backing up over UTF-8 continuation bytes so no character is split.
    if (name.size() > kMaxSafeName) {
        size_t cut = kMaxSafeName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A name with nothing left, for example one made only of dots, becomes "call".
    return name.empty() ? "call" : name;
}

bool CLiveRecorder::OpenOutput(Output& output, const std::string& path, const std::string& what) {
    output.path = path;
    // Every output is written at 48 kHz, whatever the input rates were.
    CodingParams params = CodingParams::Cleared();
    params.Samplerate = kRate;
    if (output.mp3) {
        params.CodingType = CT_MPEG_L3;
        params.CodingRate = settings_.codingRate;
        params.DeviceMode = DM_JOINT_STEREO;
        output.encoder.SetEncodeParams(params);
        if (!output.encoder.OpenEncoder()) {
            SetError("The MP3 encoder does not take " + std::to_string(settings_.codingRate / 1000) +
                     " kbit/s.");
            return false;
        }
        // The coded buffer is sized at the encoder's minimum; pending is reserved for a frame's
        // leftover plus one scratch read.
        output.coded.resize(CMp3Codec::kMinEncodeRoom);
        output.pending.reserve(kMp3FrameSamples + kScratchSamples);
        // Bitrate times 144 divided by 48000: 128000 bit/s gives 384 bytes per frame.
        params.FrameBytes = static_cast<int32_t>(int64_t{settings_.codingRate} * 144 / kRate);
    } else {
        params.CodingType = CT_PCM;
        params.DeviceMode = DM_STEREO;
    }
    if (output.wave) {
        CWaveFile& f = output.waveFile;
        f.SetParams(params);
        // Asks for a header and a Broadcast WAVE bext chunk, filled from the fields set below.
        f.WriteHeader = 1;
        f.WriteBext = 1;
        f.Description = what;
        f.Originator = "Kestrel";
        // The reference is the file name without folder and extension.
        f.OriginatorReference = std::filesystem::path(path).stem().string();
        f.SourceText = "Kestrel live recording";
        if (!f.Open(path, CWaveFile::kModeWrite)) {
            SetError("The recording file " + path + " could not be created.");
            return false;
        }
    } else if (!output.raw.Open(path, CFile::Access::kCreate)) {
        SetError("The recording file " + path +
                 " could not be created: " + std::strerror(output.raw.Error()));
        return false;
    }
    return true;
}

bool CLiveRecorder::Start(const LiveRecordingSettings& settings, const std::string& remoteName,
                          std::time_t startTime) {
    // A running recording is stopped and its files closed before the new one begins.
    Stop();
    settings_ = settings;
    SetError({});
    dropped_.store(0, std::memory_order_relaxed);
    outputs_.clear();
    const bool received = (settings.sources & LiveRecordingSettings::kSourceReceived) != 0;
    const bool sent = (settings.sources & LiveRecordingSettings::kSourceSent) != 0;
    if (!received && !sent) {
        SetError("No audio is selected for recording.");
        return false;
    }
    if (settings.codingType != CT_PCM && settings.codingType != CT_MPEG_L3) {
        SetError("Recordings are written as PCM or MP3 only.");
        return false;
    }
    if (!MakeDirs(settings.location)) {
        SetError("The recording folder " + settings.location + " could not be created.");
        return false;
    }

    const bool mp3 = settings.codingType == CT_MPEG_L3;
    // PCM always goes into WAVE; MP3 goes into WAVE only when fileType is 1, otherwise into a raw
    // .mp3 stream.
    const bool wave = !mp3 || settings.fileType == 1;
    const std::string extension = wave ? ".wav" : ".mp3";
    const std::string safeName = SafeName(remoteName);
    prefix_ = settings.location + "/" + DateTimeText(startTime);
    const std::string stem = prefix_ + " " + safeName;
    struct Want {
        int direction;
        const char* suffix;
        std::string what;
    };
    std::vector<Want> wants;
    // With both directions and numFiles other than 2, one mixed file is written; otherwise each
    // selected direction gets a file of its own.
    if (received && sent && settings.numFiles != 2) {
        wants.push_back({-1, "call", ": both directions"});
    } else {
        if (received) wants.push_back({kReceived, "received", ": received audio"});
        if (sent) wants.push_back({kSent, "sent", ": sent audio"});
    }
    // A file of an earlier recording is never replaced: the same second and
    // remote again get a number.
    std::string unique;
    // Tries no suffix, then " (2)", " (3)" and so on until no output's name exists, so all files
    // of one recording share the same suffix.
    for (int n = 1;; ++n) {
        unique = n == 1 ? "" : " (" + std::to_string(n) + ")";
        bool taken = false;
        for (const Want& w : wants) {
            std::error_code ec;
            taken = taken || std::filesystem::exists(stem + " " + w.suffix + unique + extension, ec);
        }
        if (!taken) break;
    }
    for (const Want& w : wants) {
        auto output = std::make_unique<Output>();
        output->direction = w.direction;
        output->mp3 = mp3;
        output->wave = wave;
        output->tail = std::string(" ") + w.suffix + unique + extension;
        output->what = w.what;
        // The name is the stem plus, for example, " received (2).wav".
        const bool ok = OpenOutput(*output, stem + output->tail, "Call with " + safeName + w.what);
        // Kept even when opening failed, so the cleanup below also removes any file this output
        // created.
        outputs_.push_back(std::move(output));
        if (!ok) {
            for (auto& o : outputs_) {
                o->waveFile.Close();
                o->raw.Close();
                std::error_code ec;
                if (!o->path.empty()) std::filesystem::remove(o->path, ec);
            }
            outputs_.clear();
            return false;
        }
    }

    for (int d = 0; d < 2; ++d) {
        Channel& ch = *channels_[d];
        ch.enabled = d == kReceived ? received : sent;
        if (!ch.enabled) continue;
        // The ring is allocated once and reused by later recordings; Reset empties it.
        if (ch.ring.Capacity() == 0 && !ch.ring.Allocate(kRingSamples)) {
            SetError("No memory for the recording.");
            CloseOutputs();
            return false;
        }
        ch.ring.Reset();
        ch.converted.resize(kMaxPutOutputBytes / sizeof(int16_t));
        // The converter is set up only when SetFormat already gave this channel an input format;
        // until then ready stays false and Put writes nothing.
        ch.ready = ch.inputRate > 0 && ch.converter.Init(ch.inputRate, ch.inputChannels, kRate, 2,
                                                         kConverterTaps, settings_.quality);
    }
    for (auto& s : scratch_) s.resize(kScratchSamples);
    // Counts the outputs still writing; Fail decrements it once per failed output.
    writing_.store(static_cast<int>(outputs_.size()), std::memory_order_relaxed);
    stop_ = false;
    running_ = true;
    // The writer thread starts last, once outputs, rings and scratch buffers are ready.
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
}

void CLiveRecorder::StopSoon() {
    // stopping_ makes repeated calls signal the writer only once.
    if (!running_ || stopping_) return;
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the writer cannot miss it between checking stop_ and starting to
        // wait.
        stop_ = true;
    }
    wake_.notify_all();
}

bool CLiveRecorder::Stop() {
    if (!running_) return true;
    StopSoon();
    // Joining waits for the writer's final drain and CloseOutputs, so the files are closed when
    // Stop returns.
    writer_.join();
    running_ = false;
    stopping_ = false;
    for (auto& channel : channels_) channel->enabled = false;
    bool ok = true;
    // True only when no output failed.
    for (auto& o : outputs_) ok = ok && !o->failed;
    return ok;
}

void CLiveRecorder::CloseOutputs() {
    for (auto& o : outputs_) {
        if (o->failed) continue;
        // WAVE outputs report success through Close, raw outputs through Sync, after which the
        // handle is closed.
        const bool closed = o->wave ? o->waveFile.Close() : o->raw.Sync();
        o->raw.Close();
        if (!closed) Fail(*o, "closing it failed");
    }
}

void CLiveRecorder::SetPaused(Direction direction, bool paused) {
    // Relaxed store; Put sees it on one of its next calls.
    channels_[direction]->paused.store(paused, std::memory_order_relaxed);
}

void CLiveRecorder::SetFormat(int direction, int rate, int deviceMode) {
    Channel& ch = *channels_[direction];
    const int channels = deviceMode == DM_MONO ? 1 : 2;
    // Nothing changes when the format is the same and the converter is ready or the channel is
    // off; a disabled channel still records the format so Start can set it up later.
    if (rate == ch.inputRate && channels == ch.inputChannels && (ch.ready || !ch.enabled)) return;
    ch.inputRate = rate;
    ch.inputChannels = channels;
    ch.ready = ch.enabled && ch.converter.Init(rate, channels, kRate, 2, kConverterTaps, settings_.quality);
}

int CLiveRecorder::Put(int direction, const int16_t* samples, int bytes) {
    Channel& ch = *channels_[direction];
    // Audio is ignored while not recording, for a disabled, unformatted or paused channel, and for
    // an empty buffer.
    if (!IsRecording() || !ch.enabled || !ch.ready || ch.paused.load(std::memory_order_relaxed) || bytes <= 0)
        return 0;
    int produced = 0;
    // Process may not take all input at once, so it is called until the input is used up.
    while (bytes > 0) {
        int consumed = 0;
        const int n =
            ch.converter.Process(samples, bytes, &consumed, ch.converted.data(), kMaxPutOutputBytes);
        const size_t count = static_cast<size_t>(n) / sizeof(int16_t);
        // Whole stereo frames only, so that a full ring never splits one.
        const size_t room = ch.ring.Space() / kFrameSamples * kFrameSamples;
        const size_t taken = ch.ring.Write(ch.converted.data(), std::min(count, room));
        // Counts converted bytes that did not fit into the ring.
        if (taken < count) dropped_.fetch_add((count - taken) * sizeof(int16_t), std::memory_order_relaxed);
        // The result counts converted bytes, dropped ones included.
        produced += n;
        // Stops when the converter takes no input, which would otherwise repeat forever.
        if (consumed <= 0) break;
        samples += consumed / static_cast<int>(sizeof(int16_t));
        bytes -= consumed;
    }
    return produced;
}

void CLiveRecorder::WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Wakes after the period or when StopSoon notifies; an early wake only drains earlier.
        wake_.wait_for(lock, std::chrono::milliseconds(kWriterPeriodMs));
        // Drain may call Fail, which locks mutex_, so draining runs with the lock released.
        lock.unlock();
        Drain(false);
        lock.lock();
    }
    lock.unlock();
    // The final drain writes unmatched mix samples and the MP3 tail before the files are closed.
    Drain(true);
    CloseOutputs();
}

void CLiveRecorder::Fail(Output& output, const std::string& why) {
    // Only the first failure of an output counts: writing_ drops once and only the first message
    // is kept.
    if (output.failed) return;
    std::lock_guard<std::mutex> lock(mutex_);
    output.failed = true;
    writing_.fetch_sub(1, std::memory_order_relaxed);
    // What reached the disk stays readable: the header is rewritten with the
    // sizes of the audio that was written.
    output.waveFile.Close();
    output.raw.Close();
    if (error_.empty())
        error_ = "The recording stopped: " + output.path + " could not be written (" + why + ").";
}

void CLiveRecorder::SetError(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::move(text);
}

namespace {

// Appends PCM (48 kHz stereo) to one output; MP3 is encoded a frame at a time.
// Returns false with errno's text in why when the file could not be written.
bool WritePcm(CWaveFile& waveFile, CFile& raw, bool wave, const void* data, size_t bytes, std::string& why) {
    if (bytes == 0) return true;
    const bool ok = wave ? waveFile.Write(data, static_cast<uint32_t>(bytes)) : raw.Write(data, bytes);
    // A WAVE file refuses, without a system error, to grow past the 4 GiB
    // its sizes can tell.
    if (!ok)
        why = errno != 0 ? std::strerror(errno) : wave ? "a WAVE file holds at most 4 GiB" : "write error";
    return ok;
}

}  // namespace

void CLiveRecorder::Drain(bool final) {
    for (auto& o : outputs_) {
        Output& out = *o;
        // Writes PCM to this output: directly for PCM, or through pending for MP3, encoding only
        // whole 2304-sample frames.
        auto write = [&](const int16_t* pcm, size_t count) {
            if (out.failed) return;
            std::string why;
            errno = 0;
            if (!out.mp3) {
                if (!WritePcm(out.waveFile, out.raw, out.wave, pcm, count * sizeof(int16_t), why))
                    Fail(out, why);
                return;
            }
            out.pending.insert(out.pending.end(), pcm, pcm + count);
            size_t at = 0;
            while (out.pending.size() - at >= kMp3FrameSamples) {
                int consumed = 0;
                const int n =
                    out.encoder.Encode(out.pending.data() + at, kMp3FrameSamples * sizeof(int16_t), &consumed,
                                       out.coded.data(), static_cast<int>(out.coded.size()));
                // If the encoder reports no consumption, a whole frame is skipped so the loop
                // still advances.
                at += consumed > 0 ? static_cast<size_t>(consumed) / sizeof(int16_t) : kMp3FrameSamples;
                if (n > 0 && !WritePcm(out.waveFile, out.raw, out.wave, out.coded.data(),
                                       static_cast<size_t>(n), why)) {
                    Fail(out, why);
                    return;
                }
            }
            // Less than one frame stays in pending for the next drain.
            out.pending.erase(out.pending.begin(), out.pending.begin() + static_cast<ptrdiff_t>(at));
        };

        if (out.direction >= 0) {
            SpscRing<int16_t>& ring = channels_[out.direction]->ring;
            // One direction: the ring is copied out in chunks of at most 16384 samples.
            for (size_t n; (n = ring.Read(scratch_[0].data(), scratch_[0].size())) > 0;)
                write(scratch_[0].data(), n);
        } else {
            // Both directions mixed: what both rings hold is summed; a
            // direction more than a second ahead of the other (or anything
            // left at the end) goes in alone.
            SpscRing<int16_t>& a = channels_[kReceived]->ring;
            SpscRing<int16_t>& b = channels_[kSent]->ring;
            while (true) {
                const size_t fillA = a.Fill();
                const size_t fillB = b.Fill();
                // both is the amount both rings can supply, limited to one scratch buffer.
                size_t both = std::min({fillA, fillB, kScratchSamples});
                size_t onlyA = 0, onlyB = 0;
                if (both == 0) {
                    // With 100000 samples in a and none in b, a is more than 96000 ahead, so up to
                    // 16384 of a go in alone, mixed with silence.
                    if (fillA > kMixLagSamples || (final && fillA > 0))
                        onlyA = std::min(fillA, kScratchSamples);
                    if (fillB > kMixLagSamples || (final && fillB > 0))
                        onlyB = std::min(fillB, kScratchSamples);
                    if (onlyA == 0 && onlyB == 0) break;
                }
                // When both is 0 but both sides go alone at the end, n is the larger amount and
                // the shorter side is padded.
                const size_t n = std::max({both, onlyA, onlyB});
                const size_t gotA = a.Read(scratch_[0].data(), both + onlyA);
                const size_t gotB = b.Read(scratch_[1].data(), both + onlyB);
                // a's part is padded with zeros up to n.
                std::fill(scratch_[0].begin() + static_cast<ptrdiff_t>(gotA),
                          scratch_[0].begin() + static_cast<ptrdiff_t>(n), 0);
                for (size_t i = 0; i < n; ++i)
                    scratch_[0][i] = Clip(int32_t{scratch_[0][i]} + (i < gotB ? scratch_[1][i] : 0));
                write(scratch_[0].data(), n);
            }
        }
        if (final && out.mp3 && !out.failed) {
            if (!out.pending.empty()) {
                // The last part of a frame, completed with silence.
                std::vector<int16_t> silence(kMp3FrameSamples - out.pending.size() % kMp3FrameSamples, 0);
                write(silence.data(), silence.size());
            }
            // The encoder holds its last frames until it is told the stream ends.
            const int n = out.encoder.FlushEncoder(out.coded.data(), static_cast<int>(out.coded.size()));
            std::string why;
            errno = 0;
            // Checked again because writing the silence may have failed the output.
            if (!out.failed && n > 0 &&
                !WritePcm(out.waveFile, out.raw, out.wave, out.coded.data(), static_cast<size_t>(n), why))
                Fail(out, why);
        }
    }
}

bool CLiveRecorder::NameAfter(const std::string& remoteName) {
    // Renaming is refused when not recording or when there is no name.
    if (!IsRecording() || remoteName.empty()) return false;
    const std::string safeName = SafeName(remoteName);
    bool renamed = false;
    for (auto& o : outputs_) {
        const std::string path = prefix_ + " " + safeName + o->tail;
        std::error_code ec;
        // Skips outputs that already have this name or whose new name exists, so no file is
        // replaced.
        if (path == o->path || std::filesystem::exists(path, ec)) continue;
        // The writer keeps writing through its open handle.
        std::lock_guard<std::mutex> lock(mutex_);
        // Under the mutex, Fail cannot close this output between the check and the rename, and
        // Paths sees either the old or the new path.
        if (o->failed) continue;
        std::filesystem::rename(o->path, path, ec);
        if (ec) continue;
        o->path = path;
        // The bext description and reference follow the new name.
        o->waveFile.Description = "Call with " + safeName + o->what;
        o->waveFile.OriginatorReference = std::filesystem::path(path).stem().string();
        renamed = true;
    }
    return renamed;
}

std::vector<std::string> CLiveRecorder::Paths() const {
    // Locked because NameAfter may change paths while another thread reads them.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& o : outputs_) paths.push_back(o->path);
    return paths;
}

std::string CLiveRecorder::ErrorText() const {
    // Locked because the writer thread and the caller's thread both set error_.
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

}  // namespace kestrel
