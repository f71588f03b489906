// Test helpers for CRateConverter: a double-precision model of the filter, signal fits, streaming.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "codec/RateConverter.h"

namespace kestrel::ratetest {

inline double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}
inline double PowerDb(double ratio) {
    return 10.0 * std::log10(ratio);
}

// The polyphase Gaussian-windowed sinc evaluated in double precision, with
// no Q16 rounding of coefficients and no 32-bit sums: what the integer
// filter approximates. The parameters are taken from an initialised
// converter (they are checked on their own elsewhere).
class ReferenceFilter {
public:
    explicit ReferenceFilter(const CRateConverter& c)
        : l_(c.L()), m_(c.M()), g_(c.G()), h_(static_cast<size_t>(c.L()) * c.G()) {
        const double pi = std::numbers::pi;
        for (int p = 0; p < l_; ++p) {
            const double f = std::fmod(static_cast<double>(p) * m_ / l_, 1.0);
            for (int i = 0; i < g_; ++i) {
                const double t = (f + (g_ - 1) / 2.0 - i) / c.InRate();
                const double y = 2 * pi * c.Cutoff() * t;
                const double sinc = std::abs(y) < 1e-50 ? 1.0 : std::sin(y) / y;
                const double w = std::exp(-pi * std::pow(c.Window() * t, 2));
                h_[static_cast<size_t>(p) * g_ + i] =
                    2 * c.Cutoff() * sinc * w / c.InRate() * CRateConverter::Gain;
            }
        }
    }

    // Coefficient of tap i in phase p as a linear gain (Q16 x 65536 of it).
    double Tap(int p, int i) const { return h_[static_cast<size_t>(p) * g_ + i]; }

    // Filters x (one channel, starting on G - 1 zeros like the converter)
    // and returns every output sample the input fully determines, or the
    // first maxOutputs of them; those before `first` are left 0 (not
    // computed).
    std::vector<double> Run(const std::vector<double>& x, size_t maxOutputs = SIZE_MAX,
                            size_t first = 0) const {
        std::vector<double> padded(static_cast<size_t>(g_ - 1), 0.0);
        padded.insert(padded.end(), x.begin(), x.end());
        std::vector<double> y;
        for (int64_t n = 0; y.size() < maxOutputs; ++n) {
            const int64_t start = n * m_ / l_;
            if (start + g_ > static_cast<int64_t>(padded.size())) break;
            if (static_cast<size_t>(n) < first) {
                y.push_back(0);
                continue;
            }
            const int p = static_cast<int>(n % l_);
            double acc = 0;
            for (int i = 0; i < g_; ++i) acc += padded[static_cast<size_t>(start + i)] * Tap(p, i);
            y.push_back(acc);
        }
        return y;
    }

    // The same output on the 16-bit grid the converter writes to (the upper
    // half of a Q16 sum, clipped).
    static std::vector<double> Quantise(std::vector<double> y) {
        for (double& v : y) v = std::clamp(std::floor(v), -32768.0, 32767.0);
        return y;
    }

private:
    int l_, m_, g_;
    std::vector<double> h_;
};

// Least-squares fit of a sine and cosine at a known frequency plus a DC
// term over y; the residual is what is left (noise, distortion, images).
struct ToneFit {
    double amplitude = 0;
    double tonePower = 0;
    double residualPower = 0;
};

inline ToneFit FitTone(const double* y, size_t n, double freq, double rate) {
    const double w = 2 * std::numbers::pi * freq / rate;
    double a[3][3] = {};
    double b[3] = {};
    for (size_t k = 0; k < n; ++k) {
        const double v[3] = {std::sin(w * k), std::cos(w * k), 1.0};
        for (int i = 0; i < 3; ++i) {
            b[i] += v[i] * y[k];
            for (int j = 0; j < 3; ++j) a[i][j] += v[i] * v[j];
        }
    }
    // Gaussian elimination on the 3x3 normal equations.
    for (int i = 0; i < 3; ++i) {
        for (int r = i + 1; r < 3; ++r) {
            const double q = a[r][i] / a[i][i];
            for (int j = i; j < 3; ++j) a[r][j] -= q * a[i][j];
            b[r] -= q * b[i];
        }
    }
    double c[3];
    for (int i = 2; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < 3; ++j) s -= a[i][j] * c[j];
        c[i] = s / a[i][i];
    }
    ToneFit fit;
    fit.amplitude = std::hypot(c[0], c[1]);
    fit.tonePower = fit.amplitude * fit.amplitude / 2;
    double res = 0;
    for (size_t k = 0; k < n; ++k) {
        const double e = y[k] - (c[0] * std::sin(w * k) + c[1] * std::cos(w * k) + c[2]);
        res += e * e;
    }
    fit.residualPower = res / static_cast<double>(n);
    return fit;
}

inline std::vector<double> Tone(double freq, double rate, double amplitude, size_t n) {
    std::vector<double> x(n);
    for (size_t k = 0; k < n; ++k)
        x[k] = std::round(amplitude * std::sin(2 * std::numbers::pi * freq / rate * k));
    return x;
}

inline std::vector<int16_t> ToPcm(const std::vector<double>& x) {
    std::vector<int16_t> pcm(x.size());
    for (size_t k = 0; k < x.size(); ++k) pcm[k] = static_cast<int16_t>(std::clamp(x[k], -32768.0, 32767.0));
    return pcm;
}

inline std::vector<double> ToDouble(const std::vector<int16_t>& pcm) {
    return {pcm.begin(), pcm.end()};
}

// Pushes all of in through the converter in calls of at most chunkBytes
// input and outBytes output capacity, and returns everything it wrote.
inline std::vector<int16_t> ConvertAll(CRateConverter& c, const std::vector<int16_t>& in, int chunkBytes,
                                       int outBytes) {
    std::vector<int16_t> result;
    std::vector<int16_t> out(static_cast<size_t>(outBytes / 2 + 1));
    const int total = static_cast<int>(in.size() * 2);
    int pos = 0;
    while (pos < total) {
        int used = 0;
        const int n = std::min(chunkBytes, total - pos);
        const int wrote = c.Process(in.data() + pos / 2, n, &used, out.data(), outBytes);
        result.insert(result.end(), out.begin(), out.begin() + wrote / 2);
        pos += used;
        if (used == 0 && wrote == 0) break;
    }
    return result;
}

}  // namespace kestrel::ratetest
