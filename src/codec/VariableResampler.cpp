// CVariableResampler: 16-bit PCM resampled by a ratio near 1 that may change while it runs (libsoxr's
// variable-rate mode).
#include "codec/VariableResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace kestrel {

void CVariableResampler::SoxrDeleter::operator()(soxr* s) const {
    soxr_delete(s);
}

CVariableResampler::CVariableResampler() = default;
CVariableResampler::~CVariableResampler() = default;

// Drops any earlier resampler and error first, so a failed Init leaves the object uninitialised
// rather than still holding the old stream. The ratio and both counters also restart.
bool CVariableResampler::Init(int channels) {
    soxr_.reset();
    error_.clear();
    // A count outside 1..2 is clamped, so 6 becomes 2.
    channels_ = std::clamp(channels, 1, 2);
    ratio_ = 1.0;
    framesIn_ = framesOut_ = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags = SOXR_NO_DITHER;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    // In the variable-rate mode the rates given here are the largest ratio.
    soxr_.reset(soxr_create(1 + kMaxDeviation, 1, static_cast<unsigned>(channels_), &err, &io, &q, &rt));
    // Starts at ratio 1 with no slew. It runs only when creation succeeded, so its error, if any,
    // is reported the same way as a creation error.
    if (soxr_ && err == nullptr) err = soxr_set_io_ratio(soxr_.get(), 1.0, 0);
    if (!soxr_ || err != nullptr) {
        error_ = std::string("libsoxr: ") + (err != nullptr ? err : "cannot create the resampler");
        soxr_.reset();
        return false;
    }
    return true;
}

// Does nothing before a successful Init or for a NaN or infinite ratio. Because the comparison is
// made after clamping, 1.2 and 1.3 both become 1.05, and the second call is not passed to libsoxr.
void CVariableResampler::SetRatio(double ratio, int slewFrames) {
    if (!soxr_ || !std::isfinite(ratio)) return;
    ratio = std::clamp(ratio, 1 - kMaxDeviation, 1 + kMaxDeviation);
    if (ratio == ratio_) return;
    ratio_ = ratio;
    // A negative slewFrames counts as 0, an immediate change.
    soxr_set_io_ratio(soxr_.get(), ratio, static_cast<size_t>(std::max(slewFrames, 0)));
}

int CVariableResampler::Process(const int16_t* in, int frames, int* consumed, int16_t* out, int outCap) {
    *consumed = 0;
    if (!soxr_ || frames < 0 || outCap <= 0) return 0;
    int taken = 0;
    int written = 0;
    // soxr_process is called again on the remaining input and remaining room until out is full, a
    // call moves nothing, or it reports an error. This is what leaves input over only when out is
    // full.
    while (written < outCap) {
        size_t idone = 0;
        size_t odone = 0;
        // Offsets are in frames and the data is interleaved, so they are scaled by the channel
        // count.
        if (soxr_process(soxr_.get(), in + static_cast<ptrdiff_t>(taken) * channels_,
                         static_cast<size_t>(frames - taken), &idone,
                         out + static_cast<ptrdiff_t>(written) * channels_,
                         static_cast<size_t>(outCap - written), &odone) != nullptr) {
            break;
        }
        taken += static_cast<int>(idone);
        written += static_cast<int>(odone);
        // When a call takes no input and gives no output, repeating it would spin without
        // progress.
        if (idone == 0 && odone == 0) break;
    }
    *consumed = taken;
    framesIn_ += taken;
    framesOut_ += written;
    return written;
}

// Gives 0 before a successful Init. soxr_delay's fractional value is rounded to the nearest frame.
int CVariableResampler::Delay() const {
    return soxr_ ? static_cast<int>(std::lround(soxr_delay(soxr_.get()))) : 0;
}

}  // namespace kestrel
