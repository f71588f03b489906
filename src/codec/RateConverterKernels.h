// Inner loops of CRateConverter's polyphase filter: plain, SSE2, AVX2 and AVX-512 versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace kestrel {

// Instruction sets the filter loop exists for, from slowest to fastest.
// Avx512 needs AVX-512 F, BW and VL; Avx512Vnni also VNNI, which fuses the
// multiply and the add.
enum class RateKernel { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3, kAvx512Vnni = 4 };

constexpr RateKernel kAllRateKernels[] = {RateKernel::kScalar, RateKernel::kSse2, RateKernel::kAvx2,
                                          RateKernel::kAvx512, RateKernel::kAvx512Vnni};

const char* RateKernelName(RateKernel kernel);
bool RateKernelSupported(RateKernel kernel);
// The fastest kernel this processor runs.
RateKernel BestRateKernel();

// Coefficient rows: each Q16 coefficient c (|c| < 2^16) is split into
// c = hi * 256 + lo with lo in 0..255, so both halves fit the 16-bit
// multiplies of the SIMD loops. A row holds ceil(G / 16) groups of 32 int16:
// 16 high parts, then the 16 matching low parts; taps past G are zero.
constexpr int kRateTapGroup = 16;
inline int RateTapGroups(int g) {
    return (g + kRateTapGroup - 1) / kRateTapGroup;
}
inline int RateRowStride(int g) {
    return 2 * kRateTapGroup * RateTapGroups(g);
}
// History samples a filter step may read past its last real tap (times 0).
constexpr int kRateHistorySlack = kRateTapGroup;

// Packs the G coefficients of one phase into a row of RateRowStride(g).
void PackRateRow(const int32_t* q16, int g, int16_t* row);
// The Q16 coefficient of tap i in a packed row.
int32_t UnpackRateTap(const int16_t* row, int i);

struct RateFilter {
    const int16_t* coefs = nullptr;    // l rows of rowStride
    const int32_t* offsets = nullptr;  // offsets[p] = floor(p * m / l)
    int l = 1;
    int m = 1;
    int g = 1;
    int rowStride = 0;
};

// Computes up to maxFrames output frames from the per-channel history
// (avail frames each). Output k uses the phase *phase and starts at history
// frame *read + offsets[phase]; after each output the phase advances and,
// when it wraps, *read advances by m. Stops early, without touching the
// history, when the next output needs frames at or past avail. Writes
// interleaved 16-bit frames (clipped) to out and returns their count.
using RateFilterFn = int (*)(const RateFilter& filter, const int16_t* const* history, ptrdiff_t avail,
                             ptrdiff_t* read, int* phase, int16_t* out, int maxFrames);

// The loop for a kernel, a channel count (1 or 2) and G taps per phase;
// nullptr when the kernel is not supported here.
RateFilterFn SelectRateFilter(RateKernel kernel, int channels, int g);

// A zero-filled, 64-byte aligned array whose size is fixed at Allocate.
template <typename T>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    ~AlignedBuffer() { Free(); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // False when memory runs out (the buffer is then empty).
    bool Allocate(size_t count) {
        Free();
        if (count == 0) return true;
        data_ = static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{64}, std::nothrow));
        if (data_ == nullptr) return false;
        std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
        size_ = count;
        return true;
    }
    void Free() {
        if (data_ != nullptr) ::operator delete (data_, std::align_val_t{64});
        data_ = nullptr;
        size_ = 0;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kestrel
