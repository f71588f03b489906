// CMpegDecoder: the MPEG audio decoding engine (Layer I, II and III) behind the MPEG codecs.
#pragma once

#include <cstdint>

struct mpg123_handle_struct;

namespace kestrel {

// A push decoder: bytes go in with Feed, 16-bit interleaved PCM comes out of
// Read at the stream's own sample rate and channel count. Frames found in the
// bytes are decoded in order; bytes between frames are skipped.
// One thread at a time; not for real-time callbacks (the engine allocates).
class CMpegDecoder {
public:
    CMpegDecoder() = default;
    ~CMpegDecoder() { Close(); }
    CMpegDecoder(const CMpegDecoder&) = delete;
    CMpegDecoder& operator=(const CMpegDecoder&) = delete;

    // Creates the engine (closing an open one first); false when it cannot.
    bool Open();
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // Hands bytes to the engine; false when it refuses them.
    bool Feed(const uint8_t* data, int len);
    // Coded bytes the engine holds and has not decoded yet.
    int BufferedBytes() const;

    enum class ReadResult { kAudio, kNeedMore, kError };
    // Decodes into out (at most outCap bytes, whole sample frames) and sets
    // *produced to the bytes written. kAudio when bytes were written,
    // kNeedMore when the engine needs more input first, kError otherwise.
    ReadResult Read(int16_t* out, int outCap, int* produced);

    // Format of the audio last read: sample rate and channels (0 before any).
    int Samplerate() const { return samplerate_; }
    int Channels() const { return channels_; }

private:
    mpg123_handle_struct* handle_ = nullptr;
    int samplerate_ = 0;
    int channels_ = 0;
};

}  // namespace kestrel
