// Inner loops of CRateConverter's polyphase filter: plain, SSE2 and AVX2 versions.
#include "codec/RateConverterKernels.h"

#if defined(__x86_64__) && defined(__SSE2__)
#define KESTREL_RATE_X86 1
#include <immintrin.h>
#endif

namespace kestrel {

// Why 32-bit accumulators cannot overflow: a coefficient is at most
// 2 x 0.475 x 0.88 x 65536 < 54789 in magnitude (the cut-off is at most
// 0.475 of the input rate and the window at most 1), so hi = c >> 8 lies in
// -215..214 and lo in 0..255. With G <= 100 taps (112 after padding), the
// high sum is at most 32768 x 215 x 112 < 7.9e8 and the low sum at most
// 32768 x 255 x 112 < 9.4e8 in magnitude, whatever the order of the partial
// sums, both below 2^31. The exact 64-bit sum is S = H * 256 + Lo, and
// floor(S / 65536) = floor((H + floor(Lo / 256)) / 256), which is what the
// loops compute before clipping to 16 bits.

namespace {

inline int16_t Clip16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int32_t PackedTap(const int16_t* row, int i) {
    const int group = i / kRateTapGroup;
    const int k = i % kRateTapGroup;
    return static_cast<int32_t>(row[group * 2 * kRateTapGroup + k]) * 256 +
           row[group * 2 * kRateTapGroup + kRateTapGroup + k];
}

// Plain loop: the reference the SIMD versions must match bit for bit.
template <int C>
int RunScalar(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail, ptrdiff_t* read,
              int* phase, int16_t* out, int maxFrames) {
    ptrdiff_t r = *read;
    int p = *phase;
    int n = 0;
    for (; n < maxFrames; ++n) {
        const ptrdiff_t start = r + f.offsets[p];
        if (start + f.g > avail) break;
        const int16_t* row = f.coefs + static_cast<ptrdiff_t>(p) * f.rowStride;
        for (int c = 0; c < C; ++c) {
            const int16_t* x = history[c] + start;
            int64_t acc = 0;
            for (int i = 0; i < f.g; ++i) acc += static_cast<int64_t>(x[i]) * PackedTap(row, i);
            out[n * C + c] = Clip16(acc >> 16);
        }
        if (++p == f.l) {
            p = 0;
            r += f.m;
        }
    }
    *read = r;
    *phase = p;
    return n;
}

#ifdef KESTREL_RATE_X86

#define KESTREL_INLINE inline __attribute__((always_inline))

// s = [H, Lo, ...] for one channel: the clipped output in the low 16 bits.
KESTREL_INLINE int16_t FinishMono(__m128i s) {
    const __m128i lo = _mm_shuffle_epi32(_mm_srai_epi32(s, 8), _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i y = _mm_srai_epi32(_mm_add_epi32(s, lo), 8);
    return static_cast<int16_t>(_mm_cvtsi128_si32(_mm_packs_epi32(y, y)));
}

// s = [H_left, Lo_left, H_right, Lo_right]: both clipped outputs, left in the
// low half of the result.
KESTREL_INLINE uint32_t FinishStereo(__m128i s) {
    const __m128i lo = _mm_shuffle_epi32(_mm_srai_epi32(s, 8), _MM_SHUFFLE(3, 3, 1, 1));
    __m128i y = _mm_srai_epi32(_mm_add_epi32(s, lo), 8);
    y = _mm_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 2, 0));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packs_epi32(y, y)));
}

// Sums the lanes of h and lo into [H, Lo, H, Lo].
KESTREL_INLINE __m128i ReducePair(__m128i h, __m128i lo) {
    __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(h, lo), _mm_unpackhi_epi32(h, lo));
    return _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
}

// [H_a, Lo_a, H_b, Lo_b] from the four accumulators.
KESTREL_INLINE __m128i ReduceQuad(__m128i ha, __m128i la, __m128i hb, __m128i lb) {
    const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(ha, la), _mm_unpackhi_epi32(ha, la));
    const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(hb, lb), _mm_unpackhi_epi32(hb, lb));
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

KESTREL_INLINE void StoreStereo(int16_t* out, uint32_t pair) {
    std::memcpy(out, &pair, sizeof pair);
}

template <int C>
int RunSse2(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail, ptrdiff_t* read, int* phase,
            int16_t* out, int maxFrames) {
    const int groups = RateTapGroups(f.g);
    ptrdiff_t r = *read;
    int p = *phase;
    int n = 0;
    for (; n < maxFrames; ++n) {
        const ptrdiff_t start = r + f.offsets[p];
        if (start + f.g > avail) break;
        const int16_t* row = f.coefs + static_cast<ptrdiff_t>(p) * f.rowStride;
        const int16_t* x0 = history[0] + start;
        const int16_t* x1 = history[C - 1] + start;
        __m128i h0 = _mm_setzero_si128(), l0 = _mm_setzero_si128();
        __m128i h1 = _mm_setzero_si128(), l1 = _mm_setzero_si128();
        for (int j = 0; j < groups; ++j, row += 32, x0 += 16, x1 += 16) {
            const __m128i ch0 = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
            const __m128i ch1 = _mm_load_si128(reinterpret_cast<const __m128i*>(row + 8));
            const __m128i cl0 = _mm_load_si128(reinterpret_cast<const __m128i*>(row + 16));
            const __m128i cl1 = _mm_load_si128(reinterpret_cast<const __m128i*>(row + 24));
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + 8));
            h0 = _mm_add_epi32(h0, _mm_add_epi32(_mm_madd_epi16(a0, ch0), _mm_madd_epi16(a1, ch1)));
            l0 = _mm_add_epi32(l0, _mm_add_epi32(_mm_madd_epi16(a0, cl0), _mm_madd_epi16(a1, cl1)));
            if constexpr (C == 2) {
                const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1));
                const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + 8));
                h1 = _mm_add_epi32(h1, _mm_add_epi32(_mm_madd_epi16(b0, ch0), _mm_madd_epi16(b1, ch1)));
                l1 = _mm_add_epi32(l1, _mm_add_epi32(_mm_madd_epi16(b0, cl0), _mm_madd_epi16(b1, cl1)));
            }
        }
        if constexpr (C == 1) {
            out[n] = FinishMono(ReducePair(h0, l0));
        } else {
            StoreStereo(out + 2 * n, FinishStereo(ReduceQuad(h0, l0, h1, l1)));
        }
        if (++p == f.l) {
            p = 0;
            r += f.m;
        }
    }
    *read = r;
    *phase = p;
    return n;
}

#define KESTREL_AVX2 __attribute__((target("avx2")))

KESTREL_AVX2 KESTREL_INLINE __m128i Fold(__m256i v) {
    return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <int C>
KESTREL_AVX2 int RunAvx2(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail, ptrdiff_t* read,
                         int* phase, int16_t* out, int maxFrames) {
    const int groups = RateTapGroups(f.g);
    ptrdiff_t r = *read;
    int p = *phase;
    int n = 0;
    for (; n < maxFrames; ++n) {
        const ptrdiff_t start = r + f.offsets[p];
        if (start + f.g > avail) break;
        const int16_t* row = f.coefs + static_cast<ptrdiff_t>(p) * f.rowStride;
        const int16_t* x0 = history[0] + start;
        const int16_t* x1 = history[C - 1] + start;
        __m256i h0 = _mm256_setzero_si256(), l0 = _mm256_setzero_si256();
        __m256i h1 = _mm256_setzero_si256(), l1 = _mm256_setzero_si256();
        for (int j = 0; j < groups; ++j, row += 32, x0 += 16, x1 += 16) {
            const __m256i ch = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
            const __m256i cl = _mm256_load_si256(reinterpret_cast<const __m256i*>(row + 16));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0));
            h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(a, ch));
            l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(a, cl));
            if constexpr (C == 2) {
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1));
                h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(b, ch));
                l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(b, cl));
            }
        }
        if constexpr (C == 1) {
            out[n] = FinishMono(ReducePair(Fold(h0), Fold(l0)));
        } else {
            StoreStereo(out + 2 * n, FinishStereo(ReduceQuad(Fold(h0), Fold(l0), Fold(h1), Fold(l1))));
        }
        if (++p == f.l) {
            p = 0;
            r += f.m;
        }
    }
    *read = r;
    *phase = p;
    return n;
}

#endif  // KESTREL_RATE_X86

}  // namespace

const char* RateKernelName(RateKernel kernel) {
    switch (kernel) {
        case RateKernel::Scalar:
            return "scalar";
        case RateKernel::Sse2:
            return "sse2";
        case RateKernel::Avx2:
            return "avx2";
    }
    return "?";
}

bool RateKernelSupported(RateKernel kernel) {
    switch (kernel) {
        case RateKernel::Scalar:
            return true;
#ifdef KESTREL_RATE_X86
        case RateKernel::Sse2:
            return true;
        case RateKernel::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        default:
            return false;
#endif
    }
    return false;
}

RateKernel BestRateKernel() {
    if (RateKernelSupported(RateKernel::Avx2)) return RateKernel::Avx2;
    if (RateKernelSupported(RateKernel::Sse2)) return RateKernel::Sse2;
    return RateKernel::Scalar;
}

RateFilterFn SelectRateFilter(RateKernel kernel, int channels) {
    if (!RateKernelSupported(kernel) || channels < 1 || channels > 2) return nullptr;
    switch (kernel) {
        case RateKernel::Scalar:
            return channels == 1 ? &RunScalar<1> : &RunScalar<2>;
#ifdef KESTREL_RATE_X86
        case RateKernel::Sse2:
            return channels == 1 ? &RunSse2<1> : &RunSse2<2>;
        case RateKernel::Avx2:
            return channels == 1 ? &RunAvx2<1> : &RunAvx2<2>;
#else
        default:
            break;
#endif
    }
    return nullptr;
}

void PackRateRow(const int32_t* q16, int g, int16_t* row) {
    const int taps = RateTapGroups(g) * kRateTapGroup;
    for (int i = 0; i < taps; ++i) {
        const int32_t c = i < g ? q16[i] : 0;
        const int group = i / kRateTapGroup;
        const int k = i % kRateTapGroup;
        row[group * 2 * kRateTapGroup + k] = static_cast<int16_t>(c >> 8);
        row[group * 2 * kRateTapGroup + kRateTapGroup + k] = static_cast<int16_t>(c & 255);
    }
}

int32_t UnpackRateTap(const int16_t* row, int i) {
    return PackedTap(row, i);
}

}  // namespace kestrel
