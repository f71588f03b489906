// CNotifySound: the short sound played into the output when a call is accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codec/CodingParams.h"

namespace kestrel {

class CSoundFileReader;

// A 16-bit PCM sound held in memory, followed by one second of silence, read
// out in pieces with an optional gain. Worker thread only.
class CNotifySound {
public:
    static constexpr int64_t kMinBytes = 10240;
    static constexpr int64_t kMaxBytes = 1920000;
    static constexpr int64_t kSilenceBytes = 192000;

    // Loads the sound: plain 16-bit PCM of at least 10240 bytes, of which
    // at most 1920000 are kept. False, with nothing loaded, for anything
    // else (also when memory runs out).
    bool Load(const std::string& path, CSoundFileReader& reader);
    // 0: no gain; else samples are multiplied by e^(-0.1 x level).
    void SetLevel(int level);
    // Back to the start; false when nothing is loaded.
    bool Rewind();
    // Copies up to bytes from the read position (with the gain, clipped) and
    // advances it. Returns the count; 0 at the end or when nothing is loaded.
    int Read(void* buffer, int bytes);
    // Moves the read position back by bytes that were read but could not be
    // used, so that they come again.
    void Unread(int bytes);

    bool IsLoaded() const { return data_ != nullptr; }
    // The file's format (its rate and device mode are what the output mixes).
    const CodingParams& Params() const { return params_; }
    // Bytes held: the sound and the silence behind it.
    int64_t Size() const { return size_; }
    int64_t Position() const { return position_; }
    bool GainOn() const { return gainOn_; }
    double Gain() const { return gain_; }

private:
    void Free();

    std::unique_ptr<uint8_t[]> data_;
    int64_t size_ = 0;
    int64_t position_ = -1;
    CodingParams params_ = CodingParams::Cleared();
    bool gainOn_ = false;
    double gain_ = 1.0;
};

}  // namespace kestrel
