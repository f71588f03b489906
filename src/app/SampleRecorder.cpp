// CSampleRecorder: carries 16-bit PCM from a thread that must not wait to a WAV file written on another.
#include "app/SampleRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/CodingParams.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

// Room for the largest format: 48000 Hz stereo.
constexpr size_t kRingSamples = size_t{48000} * 2 * CSampleRecorder::kRingSeconds;
constexpr size_t kChunkSamples = 16384;

}  // namespace

CSampleRecorder::~CSampleRecorder() {
    Close();
}

bool CSampleRecorder::Create(const std::string& path, std::string& error) {
    // Find out now whether the file can be written, rather than when the
    // first audio comes; the header follows once the format is known.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!ring_.Allocate(kRingSamples)) {
        error = "no memory for the recording of " + path;
        return false;
    }
    chunk_.resize(kChunkSamples);
    path_ = path;
    return true;
}

void CSampleRecorder::SetFormat(int rate, int channels) {
    if (ended_.load(std::memory_order_relaxed)) return;
    const int oldRate = rate_.load(std::memory_order_relaxed);
    if (oldRate == 0) {
        channels_.store(channels, std::memory_order_relaxed);
        rate_.store(rate, std::memory_order_release);
    } else if (oldRate != rate || channels_.load(std::memory_order_relaxed) != channels) {
        ended_.store(true, std::memory_order_relaxed);
    }
}

void CSampleRecorder::Put(const int16_t* samples, size_t count) {
    if (ring_.Capacity() == 0) return;
    if (ended_.load(std::memory_order_relaxed) || rate_.load(std::memory_order_relaxed) == 0) {
        dropped_.fetch_add(count, std::memory_order_relaxed);
        return;
    }
    if (firstMicros_.load(std::memory_order_relaxed) == 0)
        firstMicros_.store(MonotonicMicros(), std::memory_order_release);
    const size_t channels = static_cast<size_t>(channels_.load(std::memory_order_relaxed));
    // Only whole frames, so that a full ring never splits one.
    const size_t room = ring_.Space() / channels * channels;
    const size_t n = std::min(count, room);
    ring_.Write(samples, n);
    if (n < count) dropped_.fetch_add(count - n, std::memory_order_relaxed);
}

bool CSampleRecorder::Drain() {
    if (closed_ || ring_.Capacity() == 0) return !failed_;
    const size_t fill = ring_.Fill();
    if (fill == 0) return !failed_;
    const int rate = rate_.load(std::memory_order_acquire);
    const int channels = channels_.load(std::memory_order_relaxed);
    if (!open_ && !failed_) {
        CodingParams params = CodingParams::Cleared();
        params.CodingType = CT_PCM;
        params.Samplerate = rate;
        params.DeviceMode = channels == 1 ? DM_MONO : DM_STEREO;
        file_.SetParams(params);
        file_.WriteHeader = 1;
        open_ = file_.Open(path_, CWaveFile::kModeWrite);
        failed_ = !open_;
    }
    size_t left = fill;
    while (left > 0) {
        const size_t n = ring_.Read(chunk_.data(), std::min(left, chunk_.size()));
        if (n == 0) break;
        left -= n;
        if (failed_) continue;
        if (!file_.Write(chunk_.data(), static_cast<uint32_t>(n * sizeof(int16_t)))) {
            failed_ = true;
            continue;
        }
        framesWritten_ += n / static_cast<size_t>(channels);
    }
    return !failed_;
}

bool CSampleRecorder::Close() {
    if (closed_ || path_.empty()) return !failed_;
    Drain();
    closed_ = true;
    if (open_) {
        if (!file_.Close()) failed_ = true;
        open_ = false;
    } else if (!path_.empty() && !failed_) {
        // Nothing came: no format, so no WAV file; the placeholder goes.
        std::remove(path_.c_str());
    }
    return !failed_;
}

}  // namespace kestrel
