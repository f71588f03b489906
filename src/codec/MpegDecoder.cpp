// CMpegDecoder over libmpg123 in feed mode.
#include "codec/MpegDecoder.h"

#include <mpg123.h>

#include <mutex>

namespace kestrel {
namespace {

// Older libraries need their tables built once per process.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

bool CMpegDecoder::Open() {
    Close();
    InitLibrary();
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (h == nullptr) return false;
    // Only 16-bit output at the stream's own rate and channel count; no
    // messages on standard error; never give up searching for the next
    // frame, since a damaged stream should recover at the next good one.
    bool ok = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
              mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0) == MPG123_OK &&
              mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; ok && i < count; ++i) {
        ok = mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    }
    if (!ok || mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return false;
    }
    handle_ = h;
    samplerate_ = 0;
    channels_ = 0;
    return true;
}

void CMpegDecoder::Close() {
    if (handle_ == nullptr) return;
    mpg123_close(handle_);
    mpg123_delete(handle_);
    handle_ = nullptr;
}

bool CMpegDecoder::Feed(const uint8_t* data, int len) {
    if (handle_ == nullptr || len < 0) return false;
    if (len == 0) return true;
    return mpg123_feed(handle_, data, static_cast<size_t>(len)) == MPG123_OK;
}

int CMpegDecoder::BufferedBytes() const {
    if (handle_ == nullptr) return 0;
    long fill = 0;
    double unused = 0;
    if (mpg123_getstate(handle_, MPG123_BUFFERFILL, &fill, &unused) != MPG123_OK) return 0;
    return static_cast<int>(fill);
}

CMpegDecoder::ReadResult CMpegDecoder::Read(int16_t* out, int outCap, int* produced) {
    *produced = 0;
    if (handle_ == nullptr || out == nullptr) return ReadResult::kError;
    // Whole stereo sample frames, so a frame split between two calls never
    // splits a sample.
    const size_t room = static_cast<size_t>(outCap > 0 ? outCap : 0) & ~size_t{3};
    if (room == 0) return ReadResult::kError;
    while (true) {
        size_t done = 0;
        const int result = mpg123_read(handle_, out, room, &done);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle_, &rate, &channels, &encoding);
            samplerate_ = static_cast<int>(rate);
            channels_ = channels;
            if (done == 0) continue;
        }
        *produced = static_cast<int>(done);
        if (done > 0) return ReadResult::kAudio;
        return result == MPG123_NEED_MORE ? ReadResult::kNeedMore : ReadResult::kError;
    }
}

}  // namespace kestrel
