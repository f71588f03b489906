// CRateConverter: 16-bit PCM sample-rate and channel-count converter (polyphase FIR or libsoxr).
#include "codec/RateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kestrel {
namespace {

// Frames appended to the history per step of Process. Output does not depend
// on it; larger pieces only mean fewer moves of the kept samples.
constexpr int kPieceFrames = 2048;
// libsoxr hands out its output in bursts; the staging area holds a burst
// beside a waiting block so that all offered input is taken.
constexpr int kStageFrames = 16384;
// Coefficient table entries (16-bit) at most.
constexpr int64_t kMaxTableSize = int64_t{1} << 24;

// One row per supported rate other than 48000 Hz, giving the L/M factor and Gaussian window width
// for converting that rate to 48000 Hz and back. The back factors are the forward ones swapped;
// for example, 44100 × 160 / 147 = 48000.
struct FactorRow {
    int rate;
    int toL, toM, toWindow;        // rate -> 48000
    int fromL, fromM, fromWindow;  // 48000 -> rate
};

constexpr FactorRow kFactors[] = {
    {7877, 195, 32, 93, 32, 195, 16},      {8000, 6, 1, 93, 1, 6, 16},
    {15754, 195, 64, 180, 64, 195, 60},    {16000, 3, 1, 185, 1, 3, 62},
    {22050, 320, 147, 256, 147, 320, 118}, {24000, 2, 1, 278, 1, 2, 139},
    {31508, 195, 128, 180, 128, 195, 60},  {32000, 3, 2, 371, 2, 3, 247},
    {44100, 160, 147, 511, 147, 160, 511}, {50000, 96, 100, 511, 100, 96, 511},
    {52000, 12, 13, 511, 13, 12, 511},
};

// Exact-match linear search. Returns null for any rate not in the table; 48000 itself has no row.
const FactorRow* FindRow(int rate) {
    for (const FactorRow& row : kFactors) {
        if (row.rate == rate) return &row;
    }
    return nullptr;
}

// Both operands are 16-bit, so the int sum cannot overflow before it is saturated. For example,
// 30000 + 10000 = 40000 gives 32767.
inline int16_t ClipSum(int a, int b) {
    const int s = a + b;
    return static_cast<int16_t>(s < -32768 ? -32768 : (s > 32767 ? 32767 : s));
}

}  // namespace

// Rates not listed, including 44100 and 48000, get 96. With Init that gives G = 86 taps per phase.
int CRateConverter::TapsForRate(int rate) {
    switch (rate) {
        case 8000:
            return 48;
        case 15754:
        case 16000:
        case 31508:
        case 32000:
            return 32;
        default:
            return 96;
    }
}

// Lets soxr_ free its handle through libsoxr when Reset calls soxr_.reset() or the object is
// destroyed.
void CRateConverter::SoxrDeleter::operator()(soxr* s) const {
    soxr_delete(s);
}

// The kernel is chosen once here. Reset leaves kernel_ alone, so a choice made through UseKernel
// also holds for later Init calls.
CRateConverter::CRateConverter() : kernel_(BestRateKernel()) {}

CRateConverter::~CRateConverter() = default;

// Frees every buffer and returns to the uninitialised, pass-through state. It touches neither
// error_, quality_ nor kernel_.
void CRateConverter::Reset() {
    initialised_ = false;
    taps_ = inChannels_ = outChannels_ = 0;
    active_ = false;
    stereoPath_ = false;
    l_ = m_ = 1;
    inRate_ = cutoff_ = window_ = 0;
    g_ = historyKeep_ = inputCapacity_ = blockSize_ = 0;
    filterChannels_ = 1;
    filter_ = RateFilter{};
    run_ = nullptr;
    coefs_.Free();
    offsets_.Free();
    history_[0].Free();
    history_[1].Free();
    block_.Free();
    historyFrames_ = 0;
    read_ = 0;
    phase_ = 0;
    blockFill_ = 0;
    soxr_.reset();
    stage_.Free();
    scratch_.Free();
    stageCapacity_ = stageFill_ = 0;
    soxrInFrames_ = soxrOutFrames_ = emittedFrames_ = paceHold_ = 0;
}

// Reset runs before the message is stored, so whatever Init had allocated so far is released and
// Initialised() reports false. Returning false lets callers write return Fail(...).
bool CRateConverter::Fail(std::string text) {
    Reset();
    error_ = std::move(text);
    return false;
}

bool CRateConverter::Init(int inRate, int inChannels, int outRate, int outChannels, int taps,
                          RateQuality quality) {
    Reset();
    error_.clear();
    if (inChannels < 1 || inChannels > 2 || outChannels < 1 || outChannels > 2) {
        return Fail("channel counts must be 1 or 2");
    }
    if (inRate < 1 || inRate > kMaxRate || outRate < 1 || outRate > kMaxRate) {
        return Fail("sample rate out of range");
    }
    if (taps < kMinTaps || taps > kMaxTaps) return Fail("filter length out of range");

    taps_ = taps;
    inChannels_ = inChannels;
    outChannels_ = outChannels;
    stereoPath_ = inChannels == 2 && outChannels == 2;
    quality_ = quality;
    // With equal rates active_ stays false and nothing is allocated; Process then only copies or
    // converts channels through Copy.
    if (inRate == outRate) {
        initialised_ = true;
        return true;
    }
    if (!PickFactors(inRate, outRate)) {
        return Fail("no conversion from " + std::to_string(inRate) + " Hz to " + std::to_string(outRate) +
                    " Hz");
    }
    active_ = true;
    inRate_ = inRate;
    // Converting up filters at the input Nyquist frequency, converting down at the output one
    // (inRate × L / 2M). For example, 8000 to 48000 gives 4000 Hz, and so does 48000 to 8000
    // (48000 × 1 / 12); the next line makes both 3800 Hz.
    cutoff_ = m_ < l_ ? inRate_ / 2 : inRate_ * l_ / (2.0 * m_);
    cutoff_ -= 0.05 * cutoff_;
    // For example, taps 96 gives G = 86, while any taps above 100 gives G = 100.
    g_ = taps <= 100 ? taps - 10 : 100;
    filterChannels_ = stereoPath_ ? 2 : 1;
    historyKeep_ = (g_ - 1) * filterChannels_;
    // For taps 96 a block is 192 samples, i.e. 384 bytes.
    inputCapacity_ = 4 * taps;
    blockSize_ = 2 * taps;
    // StartSoxr and BuildFilter call Fail themselves on error, so the object is already reset
    // here.
    const bool ok = quality == RateQuality::kHigh ? StartSoxr() : BuildFilter();
    if (!ok) return false;
    initialised_ = true;
    return true;
}

// Tried in order: a table row towards 48000 Hz, a row from 48000 Hz, then an integer ratio with
// window 511. For example, 11025 to 44100 gives L = 4, M = 1, and 48000 to 96000 falls through to
// L = 2. Other ratios, such as 44100 to 32000, are refused.
bool CRateConverter::PickFactors(int inRate, int outRate) {
    const FactorRow* row = nullptr;
    if (outRate == 48000 && (row = FindRow(inRate)) != nullptr) {
        l_ = row->toL;
        m_ = row->toM;
        window_ = row->toWindow;
        return true;
    }
    if (inRate == 48000 && (row = FindRow(outRate)) != nullptr) {
        l_ = row->fromL;
        m_ = row->fromM;
        window_ = row->fromWindow;
        return true;
    }
    if (outRate % inRate == 0) {
        l_ = outRate / inRate;
        m_ = 1;
    } else if (inRate % outRate == 0) {
        l_ = 1;
        m_ = inRate / outRate;
    } else {
        return false;
    }
    window_ = 511;
    return true;
}

bool CRateConverter::BuildFilter() {
    // Every phase row takes the same stride, so row p starts at p × stride in coefs_ and the
    // kernels index rows the same way.
    const int stride = RateRowStride(g_);
    // Integer ratios of odd rates could ask for absurd tables (1 Hz to
    // 1 MHz would need a million phases); 48000 phases of 100 taps fit.
    if (static_cast<int64_t>(l_) * stride > kMaxTableSize) return Fail("conversion ratio too large");
    // Sizes are L coefficient rows, L offsets and one output block.
    if (!coefs_.Allocate(static_cast<size_t>(l_) * stride) || !offsets_.Allocate(static_cast<size_t>(l_)) ||
        !block_.Allocate(static_cast<size_t>(blockSize_))) {
        return Fail("out of memory");
    }
    // Each channel's history holds the G − 1 kept frames plus one piece of at most kPieceFrames
    // new frames, plus slack.
    const size_t historyLen = static_cast<size_t>(g_ - 1 + kPieceFrames + kRateHistorySlack);
    for (int c = 0; c < filterChannels_; ++c) {
        if (!history_[c].Allocate(historyLen)) return Fail("out of memory");
    }

    // The taps of phase p sit at t = (f + (G - 1) / 2 - i) / InRate around the
    // output instant, f being the fractional input position of the phase.
    std::vector<int32_t> q16(static_cast<size_t>(g_));
    const double pi = std::numbers::pi;
    // Phase p advances the input by floor(p × M / L) whole frames, with the remainder as the
    // fractional position f. For example, with L = 3, M = 2: p = 1 gives offset 0 and f = 2/3, and
    // p = 2 gives offset 1 and f = 1/3.
    for (int p = 0; p < l_; ++p) {
        const int64_t pm = static_cast<int64_t>(p) * m_;
        offsets_[static_cast<size_t>(p)] = static_cast<int32_t>(pm / l_);
        const double f = static_cast<double>(pm % l_) / l_;
        int64_t highSum = 0;
        for (int i = 0; i < g_; ++i) {
            const double t = (f + (g_ - 1) / 2.0 - i) / inRate_;
            const double y = 2 * pi * cutoff_ * t;
            // The guard avoids 0/0 at t = 0 (the centre tap when f = 0 and G is odd), where the
            // sinc limit is 1.
            const double sinc = std::fabs(y) < 1e-50 ? 1.0 : std::sin(y) / y;
            const double h = 2 * cutoff_ * sinc * std::exp(-pi * (window_ * t) * (window_ * t));
            // Scaling by 1/inRate makes the taps of a phase sum to roughly the passband gain. The
            // cast then truncates toward zero into Q16.
            q16[static_cast<size_t>(i)] = static_cast<int32_t>(h / inRate_ * 65536 * Gain);
            // This mirrors the high parts that PackRateRow stores (c >> 8), whose magnitudes bound
            // the kernels' high accumulator.
            highSum += std::abs(q16[static_cast<size_t>(i)] >> 8);
        }
        // The 32-bit accumulators of the filter loops hold while this holds
        // (see RateConverterKernels.cpp); the formula keeps it far below.
        if ((highSum + g_) * 32768 >= INT32_MAX) return Fail("filter coefficients out of range");
        // PackRateRow splits each Q16 tap into c >> 8 and c & 255, grouped as the kernels read
        // them and zero-padded to whole groups.
        PackRateRow(q16.data(), g_, coefs_.data() + static_cast<size_t>(p) * stride);
    }
    filter_.coefs = coefs_.data();
    filter_.offsets = offsets_.data();
    filter_.l = l_;
    filter_.m = m_;
    filter_.g = g_;
    filter_.rowStride = stride;
    run_ = SelectRateFilter(kernel_, filterChannels_, g_);
    // Filtering starts on G - 1 silent samples, so output begins at once.
    historyFrames_ = g_ - 1;
    return true;
}

bool CRateConverter::StartSoxr() {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.scale = Gain;  // the same level as the standard filter
    io.flags = SOXR_NO_DITHER;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    // Only the ratio matters, and M:L keeps the rounded table rates exact.
    soxr_.reset(soxr_create(m_, l_, static_cast<unsigned>(filterChannels_), &err, &io, &q, &rt));
    if (!soxr_ || err != nullptr) {
        return Fail(std::string("libsoxr: ") + (err != nullptr ? err : "cannot create the resampler"));
    }
    // Staging room is one block plus kStageFrames frames per filter channel, counted in filter
    // samples.
    stageCapacity_ = blockSize_ + kStageFrames * filterChannels_;
    if (!stage_.Allocate(static_cast<size_t>(stageCapacity_))) return Fail("out of memory");
    // Only stereo-to-mono input needs summing before libsoxr. Stereo-to-stereo runs a two-channel
    // libsoxr, and mono input is passed as is. One piece at most is summed per soxr_process call.
    if (inChannels_ == 2 && filterChannels_ == 1 && !scratch_.Allocate(kPieceFrames)) {
        return Fail("out of memory");
    }
    return true;
}

bool CRateConverter::UseKernel(RateKernel kernel) {
    if (!RateKernelSupported(kernel)) return false;
    kernel_ = kernel;
    // run_ is rebound only while a standard filter exists. Otherwise the kernel waits for the next
    // BuildFilter, since Reset clears run_.
    if (run_ != nullptr) run_ = SelectRateFilter(kernel_, filterChannels_, g_);
    return true;
}

int32_t CRateConverter::Coefficient(int p, int i) const {
    // Returns 0 for indices out of range, and whenever no coefficient table exists (equal rates or
    // the high quality).
    if (coefs_.data() == nullptr || p < 0 || p >= l_ || i < 0 || i >= g_) return 0;
    return UnpackRateTap(coefs_.data() + static_cast<size_t>(p) * filter_.rowStride, i);
}

int CRateConverter::InputBytesFor(int outBytes) const {
    if (!initialised_ || outBytes <= 0) return 0;
    int64_t v = static_cast<int64_t>(outBytes) * inChannels_;
    // For example, 44100 to 48000 stereo with 384 output bytes: 768 × 147 / 320 = 352.8, giving
    // 352 input bytes.
    v = active_ ? v * m_ / (static_cast<int64_t>(l_) * outChannels_) : v / outChannels_;
    // Masking to a multiple of 4 keeps whole stereo frames or pairs of mono samples.
    return static_cast<int>(std::min<int64_t>(v, INT_MAX) & ~int64_t{3});
}

int CRateConverter::OutputBytesFor(int inBytes) const {
    if (!initialised_ || inBytes <= 0) return 0;
    int64_t v = static_cast<int64_t>(inBytes) * outChannels_;
    v = active_ ? v * l_ / (static_cast<int64_t>(m_) * inChannels_) : v / inChannels_;
    return static_cast<int>(std::min<int64_t>(v, INT_MAX) & ~int64_t{3});
}

int CRateConverter::Process(const int16_t* in, int inBytes, int* consumed, int16_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (!initialised_ || out == nullptr || outCap <= 0) return 0;
    if (in == nullptr || inBytes < 0) inBytes = 0;
    int taken = 0;
    int written = 0;
    if (!active_) {
        if (inBytes > 0) written = Copy(in, inBytes, &taken, out, outCap);
    } else {
        // A mono filter feeding stereo output writes each sample twice, so its
        // blocks take twice the bytes; sizing by those keeps the output inside
        // outCap. Input limited this way never completes more blocks than fit.
        const int blockBytes = blockSize_ * 2 * (outChannels_ > filterChannels_ ? 2 : 1);
        const int blocks = outCap / blockBytes;
        if (blocks == 0) return 0;
        const int bytes = std::min(inBytes, InputBytesFor(blocks * blockBytes));
        const int frameBytes = 2 * inChannels_;
        // Up to 3 bytes hold no whole stereo frame, so they are treated as none.
        const int frames = bytes <= 3 ? 0 : bytes / frameBytes;
        int framesTaken = frames;
        if (quality_ == RateQuality::kHigh) {
            // Staged blocks that the input so far accounts for leave even
            // without new input.
            written = ProcessSoxr(in, frames, &framesTaken, out, blocks);
        } else if (frames > 0) {
            written = ProcessFilter(in, frames, out, blocks);
        }
        taken = framesTaken * frameBytes;
    }
    if (consumed != nullptr) *consumed = taken;
    return written;
}

int CRateConverter::Copy(const int16_t* in, int inBytes, int* consumed, int16_t* out, int outCap) {
    if (inChannels_ == outChannels_) {
        const int n = std::min(inBytes, outCap);
        std::memcpy(out, in, static_cast<size_t>(n));
        *consumed = n;
        return n;
    }
    // For example, stereo to mono with outCap 100 accepts at most 200 input bytes: 50 frames, 100
    // output bytes.
    const int bytes = std::min(inBytes, InputBytesFor(outCap));
    if (bytes <= 3) return 0;
    if (inChannels_ == 2) {
        // Stereo to mono sums (not averages) the two sides.
        const int frames = bytes / 4;
        for (int i = 0; i < frames; ++i) out[i] = ClipSum(in[2 * i], in[2 * i + 1]);
        *consumed = frames * 4;
        return frames * 2;
    }
    const int samples = bytes / 2;
    for (int i = 0; i < samples; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    *consumed = samples * 2;
    return samples * 4;
}

// Three layouts: de-interleaving into planar left and right, summing stereo into mono, or a plain
// copy of mono.
void CRateConverter::LoadFrames(const int16_t* in, int frames, int16_t* const* dst) const {
    if (filterChannels_ == 2) {
        int16_t* left = dst[0];
        int16_t* right = dst[1];
        for (int i = 0; i < frames; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
    } else if (inChannels_ == 2) {
        int16_t* mono = dst[0];
        for (int i = 0; i < frames; ++i) mono[i] = ClipSum(in[2 * i], in[2 * i + 1]);
    } else {
        std::memcpy(dst[0], in, static_cast<size_t>(frames) * 2);
    }
}

// For example, at 44100 to 48000 (mono, 192-frame blocks), 1470 frames in accounts for 1600 out.
// With a hold of 800, 576 frames emitted may grow to 768 but not to 960.
bool CRateConverter::PacedBlockDue() const {
    return emittedFrames_ + blockSize_ / filterChannels_ <= soxrInFrames_ * l_ / m_ - paceHold_;
}

// A mono filter feeding stereo output writes each sample into both sides. Otherwise the block is
// already in output layout (interleaved for a stereo filter).
int CRateConverter::EmitBlock(const int16_t* block, int16_t* out) const {
    if (outChannels_ > filterChannels_) {
        for (int i = 0; i < blockSize_; ++i) out[2 * i] = out[2 * i + 1] = block[i];
        return blockSize_ * 4;
    }
    std::memcpy(out, block, static_cast<size_t>(blockSize_) * 2);
    return blockSize_ * 2;
}

// Per piece, the new frames are appended behind the kept G − 1 frames. The kernel fills block_
// until the history runs short, and full blocks go to out; then the history slides down. A partial
// block stays in block_ across calls through blockFill_.
int CRateConverter::ProcessFilter(const int16_t* in, int frames, int16_t* out, int blocks) {
    const int keep = g_ - 1;
    int written = 0;
    int emitted = 0;
    for (int done = 0; done < frames;) {
        const int piece = std::min(frames - done, kPieceFrames);
        int16_t* dst[2] = {};
        for (int c = 0; c < filterChannels_; ++c) dst[c] = history_[c].data() + historyFrames_;
        LoadFrames(in + static_cast<ptrdiff_t>(done) * inChannels_, piece, dst);
        historyFrames_ += piece;
        done += piece;

        const int16_t* const hist[2] = {history_[0].data(), history_[1].data()};
        for (;;) {
            // want is in frames, because the kernel writes filterChannels_ samples per frame.
            const int want = (blockSize_ - blockFill_) / filterChannels_;
            const int got =
                run_(filter_, hist, historyFrames_, &read_, &phase_, block_.data() + blockFill_, want);
            blockFill_ += got * filterChannels_;
            if (blockFill_ < blockSize_) break;  // the history is used up
            if (emitted == blocks) break;        // cannot happen with limited input; never overrun out
            written += EmitBlock(block_.data(), out + written / 2);
            ++emitted;
            blockFill_ = 0;
        }

        // Keep the last G - 1 frames in front for the next piece.
        const int drop = historyFrames_ - keep;
        for (int c = 0; c < filterChannels_; ++c) {
            std::memmove(history_[c].data(), history_[c].data() + drop, static_cast<size_t>(keep) * 2);
        }
        historyFrames_ = keep;
        // read_ is a history index, so it shifts by the same amount as the frames moved, keeping
        // the phase position continuous.
        read_ -= drop;
    }
    return written;
}

// Each pass first lets out the staged blocks that pacing and blocks permit and compacts the stage.
// It then feeds one piece to libsoxr into the free stage room. The loop stops when all input is
// taken, the stage is full, libsoxr reports an error, or a call makes no progress.
int CRateConverter::ProcessSoxr(const int16_t* in, int frames, int* framesTaken, int16_t* out, int blocks) {
    int taken = 0;
    int written = 0;
    int emitted = 0;
    for (;;) {
        int consumedStage = 0;
        while (stageFill_ - consumedStage >= blockSize_ && emitted < blocks && PacedBlockDue()) {
            written += EmitBlock(stage_.data() + consumedStage, out + written / 2);
            consumedStage += blockSize_;
            emittedFrames_ += blockSize_ / filterChannels_;
            ++emitted;
        }
        if (consumedStage > 0) {
            stageFill_ -= consumedStage;
            std::memmove(stage_.data(), stage_.data() + consumedStage, static_cast<size_t>(stageFill_) * 2);
        }
        // room is in frames, the unit soxr_process expects for its output length.
        const size_t room = static_cast<size_t>((stageCapacity_ - stageFill_) / filterChannels_);
        if (taken == frames || room == 0) break;

        const int piece = std::min(frames - taken, kPieceFrames);
        const int16_t* src = in + static_cast<ptrdiff_t>(taken) * inChannels_;
        if (scratch_.data() != nullptr) {
            int16_t* dst[2] = {scratch_.data(), nullptr};
            LoadFrames(src, piece, dst);
            src = scratch_.data();
        }
        size_t idone = 0;
        size_t odone = 0;
        if (soxr_process(soxr_.get(), src, static_cast<size_t>(piece), &idone, stage_.data() + stageFill_,
                         room, &odone) != nullptr) {
            break;
        }
        taken += static_cast<int>(idone);
        stageFill_ += static_cast<int>(odone) * filterChannels_;
        soxrInFrames_ += static_cast<int64_t>(idone);
        soxrOutFrames_ += static_cast<int64_t>(odone);
        // The hold only grows: it tracks the largest lag of libsoxr's output behind L/M times its
        // input. For example, 2048 frames in at 160/147 expects 2229 frames; 1400 produced gives a
        // hold of 829.
        paceHold_ = std::max(paceHold_, soxrInFrames_ * l_ / m_ - soxrOutFrames_);
        if (idone == 0 && odone == 0) break;
    }
    *framesTaken = taken;
    return written;
}

}  // namespace kestrel
