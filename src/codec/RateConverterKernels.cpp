// Inner loops of CRateConverter's polyphase filter: plain, SSE2, AVX2 and AVX-512 versions.
#include "codec/RateConverterKernels.h"

#include <utility>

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

// Plain loop, the same sums as the SIMD versions; compilers vectorise it
// where they can.
template <int C>
int RunScalar(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail, ptrdiff_t* read,
              int* phase, int16_t* out, int maxFrames) {
    const int groups = RateTapGroups(f.g);
    ptrdiff_t r = *read;
    int p = *phase;
    int n = 0;
    for (; n < maxFrames; ++n) {
        const ptrdiff_t start = r + f.offsets[p];
        if (start + f.g > avail) break;
        for (int c = 0; c < C; ++c) {
            const int16_t* row = f.coefs + static_cast<ptrdiff_t>(p) * f.rowStride;
            const int16_t* x = history[c] + start;
            int32_t h = 0;
            int32_t lo = 0;
            for (int j = 0; j < groups; ++j, row += 2 * kRateTapGroup, x += kRateTapGroup) {
                for (int k = 0; k < kRateTapGroup; ++k) {
                    h += x[k] * row[k];
                    lo += x[k] * row[kRateTapGroup + k];
                }
            }
            out[n * C + c] = Clip16((h + (lo >> 8)) >> 8);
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

template <int C, int Groups>
int RunSse2(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail, ptrdiff_t* read, int* phase,
            int16_t* out, int maxFrames) {
    const int groups = Groups > 0 ? Groups : RateTapGroups(f.g);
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
#pragma GCC unroll 8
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

// One channel: h and lo hold partial sums in eight lanes each.
KESTREL_AVX2 KESTREL_INLINE int16_t FinishMono256(__m256i h, __m256i lo) {
    const __m256i a = _mm256_add_epi32(_mm256_unpacklo_epi32(h, lo), _mm256_unpackhi_epi32(h, lo));
    const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    return FinishMono(_mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2))));
}

// Two channels: left (h0, l0) and right (h1, l1).
KESTREL_AVX2 KESTREL_INLINE uint32_t FinishStereo256(__m256i h0, __m256i l0, __m256i h1, __m256i l1) {
    const __m256i a = _mm256_add_epi32(_mm256_unpacklo_epi32(h0, l0), _mm256_unpackhi_epi32(h0, l0));
    const __m256i b = _mm256_add_epi32(_mm256_unpacklo_epi32(h1, l1), _mm256_unpackhi_epi32(h1, l1));
    const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    return FinishStereo(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}

template <int C, int Groups>
KESTREL_AVX2 int RunAvx2(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail, ptrdiff_t* read,
                         int* phase, int16_t* out, int maxFrames) {
    const int groups = Groups > 0 ? Groups : RateTapGroups(f.g);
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
#pragma GCC unroll 8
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
            out[n] = FinishMono256(h0, l0);
        } else {
            StoreStereo(out + 2 * n, FinishStereo256(h0, l0, h1, l1));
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

// GCC 12's AVX-512 headers fill unused operands with _mm512_undefined_*(),
// which its own -Wmaybe-uninitialized reports once inlined here.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// With 512-bit registers one load takes a whole group of 16 high and 16 low
// parts; the 16 samples are repeated in both halves, so one multiply gives
// the high partial sums in the lower half and the low ones in the upper.
#define KESTREL_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define KESTREL_AVX512_VNNI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")))

template <bool Vnni>
KESTREL_AVX512_VNNI KESTREL_INLINE __m512i Accumulate(__m512i acc, __m512i x, __m512i c) {
    if constexpr (Vnni) {
        return _mm512_dpwssd_epi32(acc, x, c);
    } else {
        return _mm512_add_epi32(acc, _mm512_madd_epi16(x, c));
    }
}

KESTREL_AVX512 KESTREL_INLINE __m512i LoadTwice(const int16_t* x) {
    return _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)));
}

// a and b each hold the high partial sums of one output in the lower half
// and the low ones in the upper half; returns both outputs, clipped, in the
// two lowest 16-bit lanes.
KESTREL_AVX512 KESTREL_INLINE __m128i Finish512(__m512i a, __m512i b) {
    // Per 128-bit lane: [a, b, a, b] partial sums.
    __m512i q = _mm512_add_epi32(_mm512_unpacklo_epi32(a, b), _mm512_unpackhi_epi32(a, b));
    q = _mm512_add_epi32(q, _mm512_shuffle_epi32(q, _MM_PERM_BADC));
    // Lane 0 collects the high sums, lane 2 the low sums.
    q = _mm512_add_epi32(q, _mm512_shuffle_i32x4(q, q, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i h = _mm512_castsi512_si128(q);
    const __m128i lo = _mm512_extracti32x4_epi32(q, 2);
    const __m128i y = _mm_srai_epi32(_mm_add_epi32(h, _mm_srai_epi32(lo, 8)), 8);
    return _mm_packs_epi32(y, y);
}

// Four outputs (a, b, c, d laid out as for Finish512), clipped, in the four
// lowest 16-bit lanes.
KESTREL_AVX512 KESTREL_INLINE __m128i Finish512x4(__m512i a, __m512i b, __m512i c, __m512i d) {
    const __m512i ab = _mm512_add_epi32(_mm512_unpacklo_epi32(a, b), _mm512_unpackhi_epi32(a, b));
    const __m512i cd = _mm512_add_epi32(_mm512_unpacklo_epi32(c, d), _mm512_unpackhi_epi32(c, d));
    __m512i q = _mm512_add_epi32(_mm512_unpacklo_epi64(ab, cd), _mm512_unpackhi_epi64(ab, cd));
    q = _mm512_add_epi32(q, _mm512_shuffle_i32x4(q, q, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i h = _mm512_castsi512_si128(q);
    const __m128i lo = _mm512_extracti32x4_epi32(q, 2);
    const __m128i y = _mm_srai_epi32(_mm_add_epi32(h, _mm_srai_epi32(lo, 8)), 8);
    return _mm_packs_epi32(y, y);
}

template <int C, bool Vnni, int Groups>
KESTREL_AVX512_VNNI int RunAvx512(const RateFilter& f, const int16_t* const* history, ptrdiff_t avail,
                                  ptrdiff_t* read, int* phase, int16_t* out, int maxFrames) {
    const int groups = Groups > 0 ? Groups : RateTapGroups(f.g);
    ptrdiff_t r = *read;
    int p = *phase;
    int n = 0;
    while (n < maxFrames) {
        const ptrdiff_t start = r + f.offsets[p];
        if (start + f.g > avail) break;
        int q = p + 1;
        ptrdiff_t rq = r;
        if (q == f.l) {
            q = 0;
            rq += f.m;
        }
        const int16_t* row = f.coefs + static_cast<ptrdiff_t>(p) * f.rowStride;
        const int16_t* x0 = history[0] + start;
        const int16_t* x1 = history[C - 1] + start;
        if (n + 1 < maxFrames && rq + f.offsets[q] == start) {
            // The next output reads the same samples (common when converting
            // up): each load of them serves both.
            const int16_t* row2 = f.coefs + static_cast<ptrdiff_t>(q) * f.rowStride;
            __m512i a0 = _mm512_setzero_si512(), a1 = _mm512_setzero_si512();
            __m512i b0 = _mm512_setzero_si512(), b1 = _mm512_setzero_si512();
#pragma GCC unroll 8
            for (int j = 0; j < groups; ++j, row += 32, row2 += 32, x0 += 16, x1 += 16) {
                const __m512i c = _mm512_load_si512(row);
                const __m512i c2 = _mm512_load_si512(row2);
                const __m512i xa = LoadTwice(x0);
                a0 = Accumulate<Vnni>(a0, xa, c);
                b0 = Accumulate<Vnni>(b0, xa, c2);
                if constexpr (C == 2) {
                    const __m512i xb = LoadTwice(x1);
                    a1 = Accumulate<Vnni>(a1, xb, c);
                    b1 = Accumulate<Vnni>(b1, xb, c2);
                }
            }
            if constexpr (C == 1) {
                StoreStereo(out + n, static_cast<uint32_t>(_mm_cvtsi128_si32(Finish512(a0, b0))));
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * n), Finish512x4(a0, a1, b0, b1));
            }
            n += 2;
            p = q + 1;
            r = rq;
            if (p == f.l) {
                p = 0;
                r += f.m;
            }
            continue;
        }
        __m512i a0 = _mm512_setzero_si512(), a1 = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int j = 0; j < groups; ++j, row += 32, x0 += 16, x1 += 16) {
            const __m512i c = _mm512_load_si512(row);
            a0 = Accumulate<Vnni>(a0, LoadTwice(x0), c);
            if constexpr (C == 2) a1 = Accumulate<Vnni>(a1, LoadTwice(x1), c);
        }
        if constexpr (C == 1) {
            out[n] = static_cast<int16_t>(_mm_cvtsi128_si32(Finish512(a0, a0)));
        } else {
            StoreStereo(out + 2 * n, static_cast<uint32_t>(_mm_cvtsi128_si32(Finish512(a0, a1))));
        }
        ++n;
        p = q;
        r = rq;
    }
    *read = r;
    *phase = p;
    return n;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool HasAvx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
}

#endif  // KESTREL_RATE_X86

}  // namespace

const char* RateKernelName(RateKernel kernel) {
    switch (kernel) {
        case RateKernel::kScalar:
            return "scalar";
        case RateKernel::kSse2:
            return "sse2";
        case RateKernel::kAvx2:
            return "avx2";
        case RateKernel::kAvx512:
            return "avx512";
        case RateKernel::kAvx512Vnni:
            return "avx512-vnni";
    }
    return "?";
}

bool RateKernelSupported(RateKernel kernel) {
    switch (kernel) {
        case RateKernel::kScalar:
            return true;
#ifdef KESTREL_RATE_X86
        case RateKernel::kSse2:
            return true;
        case RateKernel::kAvx2:
            return __builtin_cpu_supports("avx2");
        case RateKernel::kAvx512:
            return HasAvx512();
        case RateKernel::kAvx512Vnni:
            return HasAvx512() && __builtin_cpu_supports("avx512vnni");
#else
        default:
            return false;
#endif
    }
    return false;
}

RateKernel BestRateKernel() {
    if (RateKernelSupported(RateKernel::kAvx512Vnni)) return RateKernel::kAvx512Vnni;
    if (RateKernelSupported(RateKernel::kAvx512)) return RateKernel::kAvx512;
    if (RateKernelSupported(RateKernel::kAvx2)) return RateKernel::kAvx2;
    if (RateKernelSupported(RateKernel::kSse2)) return RateKernel::kSse2;
    return RateKernel::kScalar;
}

namespace {

// The loops exist for each tap-group count G <= 100 can give (1 ... 7), so
// the compiler unrolls the inner loop completely; 0 stands for any count.
constexpr int kMaxUnrolledGroups = 7;

template <class K, int C, int... N>
RateFilterFn PickByGroups(int groups, std::integer_sequence<int, N...>) {
    RateFilterFn fn = K::template Fn<C, 0>;
    ((fn = groups == N + 1 ? K::template Fn<C, N + 1> : fn), ...);
    return fn;
}

template <class K>
RateFilterFn Pick(int channels, int groups) {
    using Counts = std::make_integer_sequence<int, kMaxUnrolledGroups>;
    return channels == 1 ? PickByGroups<K, 1>(groups, Counts{}) : PickByGroups<K, 2>(groups, Counts{});
}

#ifdef KESTREL_RATE_X86
struct Sse2Loops {
    template <int C, int N>
    static constexpr RateFilterFn Fn = &RunSse2<C, N>;
};
struct Avx2Loops {
    template <int C, int N>
    static constexpr RateFilterFn Fn = &RunAvx2<C, N>;
};
template <bool Vnni>
struct Avx512Loops {
    template <int C, int N>
    static constexpr RateFilterFn Fn = &RunAvx512<C, Vnni, N>;
};
#endif

}  // namespace

RateFilterFn SelectRateFilter(RateKernel kernel, int channels, int g) {
    if (!RateKernelSupported(kernel) || channels < 1 || channels > 2) return nullptr;
    const int groups = RateTapGroups(g);
    switch (kernel) {
        case RateKernel::kScalar:
            return channels == 1 ? &RunScalar<1> : &RunScalar<2>;
#ifdef KESTREL_RATE_X86
        case RateKernel::kSse2:
            return Pick<Sse2Loops>(channels, groups);
        case RateKernel::kAvx2:
            return Pick<Avx2Loops>(channels, groups);
        case RateKernel::kAvx512:
            return Pick<Avx512Loops<false>>(channels, groups);
        case RateKernel::kAvx512Vnni:
            return Pick<Avx512Loops<true>>(channels, groups);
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
    const int group = i / kRateTapGroup;
    const int k = i % kRateTapGroup;
    return static_cast<int32_t>(row[group * 2 * kRateTapGroup + k]) * 256 +
           row[group * 2 * kRateTapGroup + kRateTapGroup + k];
}

}  // namespace kestrel
