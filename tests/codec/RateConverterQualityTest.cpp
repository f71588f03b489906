// Frequency response, rejection and THD+N of CRateConverter against a double-precision model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>

#include "codec/RateConverter.h"
#include "codec/RateConverterTestSupport.h"

namespace kestrel {
namespace {

using ratetest::Db;
using ratetest::FitTone;
using ratetest::PowerDb;
using ratetest::ReferenceFilter;
using ratetest::Tone;

constexpr double kHalfScale = 16384;  // -6 dBFS

struct QualityCase {
    int inRate;
    int outRate;
    int taps;
};

const QualityCase kCases[] = {
    {44100, 48000, 96},  {44100, 48000, 128}, {48000, 44100, 96},
    {48000, 44100, 128}, {8000, 48000, 48},   {48000, 16000, 48},
};

// One channel in, one out, as doubles: at least the outputs up to `needed`;
// those before `first` may be left out (0).
using Convert = std::function<std::vector<double>(const std::vector<double>&, size_t first, size_t needed)>;

struct Quality {
    std::vector<double> passFreqs;
    std::vector<double> passGainDb;  // output over input level of each pass-band tone
    double rippleDb = 0;             // spread of passGainDb
    double stopDb = 0;               // worst image or alias, relative to the input tone
    double thdnDb = 0;               // 1 kHz at -6 dBFS: all but the tone, relative to the tone
};

class Meter {
public:
    Meter(const QualityCase& qc, const CRateConverter& c) : qc_(qc) {
        const double ratio = static_cast<double>(c.L()) / c.M();
        // Past the start-up transient and the delay of either filter.
        skip_ = static_cast<size_t>(c.G() * ratio) + 2 * static_cast<size_t>(c.BlockSize()) + 4096;
        // Room for the high-quality resampler's delay (under 10000 outputs).
        inputLength_ = static_cast<size_t>((skip_ + kSegment + 2.0 * c.BlockSize() + 10000) / ratio) + c.G();
        lower_ = std::min(qc.inRate, qc.outRate);
    }

    // The pass-band tones: up to 0.45 of the lower rate.
    std::vector<double> PassFreqs() const {
        std::vector<double> f = {20.0, 1000.0};
        for (int k = 1; k <= 14; ++k) f.push_back(0.45 * lower_ * k / 14);
        return f;
    }

    // Tones whose images or aliases a converter must reject: for an
    // up-conversion pass-band tones (their images above the input Nyquist
    // frequency); for a down-conversion tones between the output and input
    // Nyquist frequencies, from 0.55 of the output rate when there is room.
    std::vector<double> StopFreqs() const {
        std::vector<double> f;
        if (qc_.outRate > qc_.inRate) {
            for (int k = 1; k <= 6; ++k) f.push_back(0.45 * lower_ * k / 6);
        } else {
            const double top = 0.49 * qc_.inRate;
            const double bottom = 0.55 * lower_ < top ? 0.55 * lower_ : 0.5 * lower_;
            for (int k = 0; k < 6; ++k) f.push_back(bottom + (top - bottom) * (k + 0.5) / 6);
        }
        return f;
    }

    // The formula is evaluated without rounding its output; adding the noise
    // power of an ideal 16-bit quantiser (1/12 of a step squared) gives the
    // figure it reaches on a 16-bit output.
    Quality Measure(const Convert& convert, bool addQuantisationNoise) const {
        const double noiseFloor = addQuantisationNoise ? 1.0 / 12 : 0.0;
        Quality q;
        q.passFreqs = PassFreqs();
        double lo = 1e9, hi = -1e9;
        for (double f : q.passFreqs) {
            const std::vector<double> y = Run(convert, f);
            const double gain =
                Db(FitTone(y.data() + skip_, kSegment, f, qc_.outRate).amplitude / kHalfScale);
            q.passGainDb.push_back(gain);
            lo = std::min(lo, gain);
            hi = std::max(hi, gain);
        }
        q.rippleDb = hi - lo;

        const double inputPower = kHalfScale * kHalfScale / 2;
        q.stopDb = -INFINITY;  // a converter may reject everything
        for (double f : StopFreqs()) {
            const std::vector<double> y = Run(convert, f);
            // Above the output's Nyquist frequency nothing of the tone can
            // pass: all output but DC is alias.
            const double spurious = f < qc_.outRate / 2.0
                                        ? FitTone(y.data() + skip_, kSegment, f, qc_.outRate).residualPower
                                        : AcPower(y.data() + skip_, kSegment);
            q.stopDb = std::max(q.stopDb, PowerDb((spurious + noiseFloor) / inputPower));
        }

        const std::vector<double> y = Run(convert, 1000.0);
        const ratetest::ToneFit fit = FitTone(y.data() + skip_, kSegment, 1000.0, qc_.outRate);
        q.thdnDb = PowerDb((fit.residualPower + noiseFloor) / fit.tonePower);
        return q;
    }

    static double AcPower(const double* y, size_t n) {
        double mean = 0;
        for (size_t k = 0; k < n; ++k) mean += y[k];
        mean /= static_cast<double>(n);
        double power = 0;
        for (size_t k = 0; k < n; ++k) power += (y[k] - mean) * (y[k] - mean);
        return power / static_cast<double>(n);
    }

    std::vector<double> Run(const Convert& convert, double freq) const {
        std::vector<double> y =
            convert(Tone(freq, qc_.inRate, kHalfScale, inputLength_), skip_, skip_ + kSegment);
        EXPECT_GE(y.size(), skip_ + kSegment) << "too little output at " << freq << " Hz";
        y.resize(std::max(y.size(), skip_ + kSegment));
        return y;
    }

    size_t InputLength() const { return inputLength_; }

private:
    static constexpr size_t kSegment = 4096;
    QualityCase qc_;
    size_t skip_ = 0;
    size_t inputLength_ = 0;
    int lower_ = 0;
};

Convert IntegerConverter(const QualityCase& qc, RateQuality quality) {
    return [qc, quality](const std::vector<double>& x, size_t, size_t) {
        CRateConverter c;
        EXPECT_TRUE(c.Init(qc.inRate, 1, qc.outRate, 1, qc.taps, quality));
        const std::vector<int16_t> in = ratetest::ToPcm(x);
        const int bytes = static_cast<int>(in.size() * 2);
        return ratetest::ToDouble(ratetest::ConvertAll(c, in, bytes, 2 * c.OutputBytesFor(bytes) + 65536));
    };
}

Convert ReferenceConverter(const ReferenceFilter& ref) {
    return [&ref](const std::vector<double>& x, size_t first, size_t needed) {
        return ref.Run(x, needed, first);
    };
}

// The formula's figures for a case, computed once for all tests.
const Quality& FormulaQuality(const QualityCase& qc) {
    static std::map<std::tuple<int, int, int>, Quality> cache;
    const auto key = std::make_tuple(qc.inRate, qc.outRate, qc.taps);
    auto it = cache.find(key);
    if (it == cache.end()) {
        CRateConverter c;
        EXPECT_TRUE(c.Init(qc.inRate, 1, qc.outRate, 1, qc.taps));
        const ReferenceFilter ref(c);
        it = cache.emplace(key, Meter(qc, c).Measure(ReferenceConverter(ref), true)).first;
    }
    return it->second;
}

void Print(const char* what, const QualityCase& qc, const Quality& q) {
    std::printf("%-9s %5d -> %5d taps %3d: pass %+.3f..%+.3f dB (ripple %.3f), stop %.1f dB, THD+N %.1f dB\n",
                what, qc.inRate, qc.outRate, qc.taps,
                *std::min_element(q.passGainDb.begin(), q.passGainDb.end()),
                *std::max_element(q.passGainDb.begin(), q.passGainDb.end()), q.rippleDb, q.stopDb, q.thdnDb);
}

TEST(CRateConverterQuality, IntegerFilterReachesTheFiguresOfTheFormula) {
    for (const QualityCase& qc : kCases) {
        SCOPED_TRACE(::testing::Message() << qc.inRate << " -> " << qc.outRate << " taps " << qc.taps);
        CRateConverter c;
        ASSERT_TRUE(c.Init(qc.inRate, 1, qc.outRate, 1, qc.taps));
        const Quality& want = FormulaQuality(qc);
        const Quality got = Meter(qc, c).Measure(IntegerConverter(qc, RateQuality::kStandard), false);
        Print("formula", qc, want);
        Print("integer", qc, got);
        for (size_t k = 0; k < want.passGainDb.size(); ++k) {
            EXPECT_NEAR(got.passGainDb[k], want.passGainDb[k], 0.05) << "at " << want.passFreqs[k] << " Hz";
        }
        EXPECT_NEAR(got.rippleDb, want.rippleDb, 0.05);
        EXPECT_NEAR(got.stopDb, want.stopDb, 1.0);
        EXPECT_NEAR(got.thdnDb, want.thdnDb, 1.0);
    }
}

// Sample for sample on a logarithmic sweep through the pass band, the
// integer filter stays within the rounding of its Q16 coefficients and its
// 16-bit output of the formula.
TEST(CRateConverterQuality, IntegerFilterFollowsTheFormulaOnASweep) {
    for (const QualityCase& qc : kCases) {
        SCOPED_TRACE(::testing::Message() << qc.inRate << " -> " << qc.outRate << " taps " << qc.taps);
        CRateConverter c;
        ASSERT_TRUE(c.Init(qc.inRate, 1, qc.outRate, 1, qc.taps));
        const ReferenceFilter ref(c);
        const size_t n = static_cast<size_t>(qc.inRate);  // one second
        const double f0 = 20, f1 = 0.45 * std::min(qc.inRate, qc.outRate);
        std::vector<double> x(n);
        const double k = std::log(f1 / f0);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / qc.inRate;
            x[i] = std::round(kHalfScale * std::sin(2 * std::numbers::pi * f0 * (std::exp(k * t) - 1) / k));
        }
        const std::vector<double> want = ref.Run(x);
        const std::vector<double> got = IntegerConverter(qc, RateQuality::kStandard)(x, 0, 0);
        ASSERT_GT(got.size(), want.size() - 2 * static_cast<size_t>(c.BlockSize()));
        double sum = 0, sum2 = 0, peak = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const double e = got[i] - want[i];
            sum += e;
            sum2 += e * e;
            peak = std::max(peak, std::abs(e));
        }
        const double mean = sum / got.size();
        const double rms = std::sqrt(sum2 / got.size() - mean * mean);
        std::printf("sweep %5d -> %5d taps %3d: error mean %+.2f, rms %.2f, peak %.1f LSB\n", qc.inRate,
                    qc.outRate, qc.taps, mean, rms, peak);
        // Flooring to 16 bits alone gives a mean of -0.5 and an rms of 0.29.
        EXPECT_NEAR(mean, -0.5, 0.25);
        EXPECT_LT(rms, 1.0);
        EXPECT_LT(peak, 8.0);
    }
}

// The high-quality setting passes the same pass-band tests: its gain stays
// within the span of the standard filter's and its ripple is no larger, and
// it rejects images and aliases and keeps THD+N at least as well.
TEST(CRateConverterQuality, HighQualityPassesThePassBandTests) {
    for (const QualityCase& qc : kCases) {
        SCOPED_TRACE(::testing::Message() << qc.inRate << " -> " << qc.outRate << " taps " << qc.taps);
        CRateConverter c;
        ASSERT_TRUE(c.Init(qc.inRate, 1, qc.outRate, 1, qc.taps));
        const Quality& want = FormulaQuality(qc);
        const Quality got = Meter(qc, c).Measure(IntegerConverter(qc, RateQuality::kHigh), false);
        Print("soxr HQ", qc, got);
        const double lo = *std::min_element(want.passGainDb.begin(), want.passGainDb.end());
        const double hi = *std::max_element(want.passGainDb.begin(), want.passGainDb.end());
        for (size_t k = 0; k < got.passGainDb.size(); ++k) {
            EXPECT_GE(got.passGainDb[k], lo - 0.05) << "at " << got.passFreqs[k] << " Hz";
            EXPECT_LE(got.passGainDb[k], hi + 0.05) << "at " << got.passFreqs[k] << " Hz";
        }
        EXPECT_LE(got.rippleDb, want.rippleDb + 0.05);
        EXPECT_LE(got.stopDb, want.stopDb + 1.0);
        EXPECT_LE(got.thdnDb, want.thdnDb + 1.0);
    }
}

}  // namespace
}  // namespace kestrel
