// AudioAnalyzer: latency and damage of a recording of the test signal, measured against the signal played.
#include "audio-analyze/AudioAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "audio-analyze/SegmentalJudge.h"
#include "audio-analyze/TestSignal.h"

namespace kestrel {
namespace {

constexpr double kPi = std::numbers::pi;

double WrapPhase(double p) {
    p = std::fmod(p + kPi, 2 * kPi);
    if (p < 0) p += 2 * kPi;
    return p - kPi;
}

template <typename T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> Mono(const AudioClip& clip) {
    std::vector<double> out(clip.Frames());
    for (size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (int c = 0; c < clip.channels; ++c) sum += clip.At(i, c);
        out[i] = sum / clip.channels;
    }
    return out;
}

// What is left of x once a sine of angular frequency w is predicted from
// the two samples before: a pure tone of any level and phase leaves
// nothing, the marker and most kinds of damage leave a great deal.
std::vector<double> ToneResidual(const std::vector<double>& x, double w) {
    const double k = 2 * std::cos(w);
    std::vector<double> e(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const double x1 = n >= 1 ? x[n - 1] : 0;
        const double x2 = n >= 2 ? x[n - 2] : 0;
        e[n] = x[n] - k * x1 + x2;
    }
    return e;
}

// Finds the marker in a signal's tone residual: coarsely by the energy of
// a window of the marker's length, then exactly by normalised correlation
// with the marker's own residual.
class MarkerFinder {
public:
    MarkerFinder(const std::vector<double>& residual, std::vector<double> markerResidual)
        : e_(residual), m_(std::move(markerResidual)), prefix_(residual.size() + 1, 0.0) {
        for (size_t i = 0; i < e_.size(); ++i) prefix_[i + 1] = prefix_[i] + e_[i] * e_[i];
        for (double v : m_) mEnergy_ += v * v;
    }

    size_t Length() const { return m_.size(); }
    // Positions where a whole marker fits.
    size_t Positions() const { return e_.size() >= m_.size() ? e_.size() - m_.size() + 1 : 0; }
    double MarkerEnergy() const { return mEnergy_; }
    double Energy(size_t at) const { return prefix_[at + m_.size()] - prefix_[at]; }

    // The position in [begin, end) whose window holds the most energy.
    size_t CoarsePeak(size_t begin, size_t end) const {
        size_t best = begin;
        for (size_t n = begin; n < end; ++n) {
            if (Energy(n) > Energy(best)) best = n;
        }
        return best;
    }

    // The best normalised correlation within radius of around, not leaving
    // [begin, end); score 0 where the signal is silent.
    std::pair<size_t, double> Refine(size_t around, size_t radius, size_t begin, size_t end) const {
        const size_t from = std::max(begin, around > radius ? around - radius : 0);
        const size_t to = std::min(end, around + radius + 1);
        size_t best = around;
        double bestScore = -1;
        for (size_t n = from; n < to; ++n) {
            const double energy = Energy(n);
            if (energy <= 0) continue;
            double dot = 0;
            for (size_t i = 0; i < m_.size(); ++i) dot += m_[i] * e_[n + i];
            const double score = dot / std::sqrt(energy * mEnergy_);
            if (score > bestScore) {
                bestScore = score;
                best = n;
            }
        }
        return {best, std::max(bestScore, 0.0)};
    }

private:
    const std::vector<double>& e_;
    std::vector<double> m_;
    std::vector<double> prefix_;
    double mEnergy_ = 0;
};

// Every marker of the reference: windows with a marker's energy whose
// correlation confirms it.
std::vector<size_t> FindReferenceMarkers(const MarkerFinder& finder, double minScore) {
    std::vector<size_t> out;
    const size_t t = finder.Length();
    // A tenth of a marker at the generated level passes the first test, so
    // a reference made at a lower level is still read.
    const double threshold = 0.1 * kMarkerAmplitude * kMarkerAmplitude * finder.MarkerEnergy();
    const size_t positions = finder.Positions();
    for (size_t n = 0; n < positions;) {
        if (finder.Energy(n) < threshold) {
            ++n;
            continue;
        }
        const size_t peak = finder.CoarsePeak(n, std::min(positions, n + 2 * t));
        auto [at, score] = finder.Refine(peak, t / 2, 0, positions);
        if (score >= minScore) {
            out.push_back(at);
            n = at + 2 * t;
        } else {
            n = peak + t;
        }
    }
    return out;
}

struct BlockFit {
    double amplitude = 0;
    double phase = 0;     // at the block's first sample
    double residual = 0;  // RMS of what the sine does not explain
    double rms = 0;
};

// Least-squares fit of a sine of known frequency to each block.
class BlockFitter {
public:
    BlockFitter(size_t length, double w) : cos_(length), sin_(length) {
        for (size_t n = 0; n < length; ++n) {
            cos_[n] = std::cos(w * static_cast<double>(n));
            sin_[n] = std::sin(w * static_cast<double>(n));
            cc_ += cos_[n] * cos_[n];
            cs_ += cos_[n] * sin_[n];
            ss_ += sin_[n] * sin_[n];
        }
        det_ = cc_ * ss_ - cs_ * cs_;
    }

    // x holds the block's samples; frames past available read as silence.
    template <typename Sample>
    BlockFit Fit(const Sample* x, size_t stride, size_t available) const {
        const size_t n = cos_.size();
        double xc = 0, xs = 0, xx = 0;
        for (size_t i = 0; i < std::min(n, available); ++i) {
            const double v = x[i * stride];
            xc += v * cos_[i];
            xs += v * sin_[i];
            xx += v * v;
        }
        const double a = (ss_ * xc - cs_ * xs) / det_;
        const double b = (cc_ * xs - cs_ * xc) / det_;
        double err = 0;
        for (size_t i = 0; i < n; ++i) {
            const double v = i < available ? static_cast<double>(x[i * stride]) : 0.0;
            const double d = v - (a * cos_[i] + b * sin_[i]);
            err += d * d;
        }
        BlockFit fit;
        fit.amplitude = std::hypot(a, b);
        fit.phase = std::atan2(-b, a);
        fit.residual = std::sqrt(err / static_cast<double>(n));
        fit.rms = std::sqrt(xx / static_cast<double>(n));
        return fit;
    }

private:
    std::vector<double> cos_, sin_;
    double cc_ = 0, cs_ = 0, ss_ = 0, det_ = 1;
};

// The steady tone amplitude of one channel: the median fit over blocks
// that no marker touches.
double SteadyAmplitude(const AudioClip& clip, int channel, const BlockFitter& fitter, size_t blockLength,
                       const std::vector<std::pair<size_t, size_t>>& excluded) {
    std::vector<double> amplitudes;
    size_t next = 0;
    for (size_t at = 0; at + blockLength <= clip.Frames(); at += blockLength) {
        while (next < excluded.size() && excluded[next].second <= at) ++next;
        if (next < excluded.size() && excluded[next].first < at + blockLength) continue;
        amplitudes.push_back(
            fitter.Fit(&clip.samples[at * clip.channels + channel], clip.channels, blockLength).amplitude);
    }
    return amplitudes.empty() ? 0.0 : Median(std::move(amplitudes));
}

// The recording as if it had started with the reference: offset frames of
// silence in front, or its first -offset frames dropped.
AudioClip Aligned(const AudioClip& clip, long offset) {
    AudioClip out;
    out.rate = clip.rate;
    out.channels = clip.channels;
    const size_t width = static_cast<size_t>(clip.channels);
    if (offset >= 0) {
        out.samples.assign(static_cast<size_t>(offset) * width, 0.0f);
        out.samples.insert(out.samples.end(), clip.samples.begin(), clip.samples.end());
    } else {
        const size_t skip = std::min(clip.samples.size(), static_cast<size_t>(-offset) * width);
        out.samples.assign(clip.samples.begin() + static_cast<long>(skip), clip.samples.end());
    }
    return out;
}

// The frames from the first to the last that are not silent (-60 dBFS), so a
// reference captured with silence around the signal is judged only where
// the signal is.
std::pair<size_t, size_t> SignalSpan(const AudioClip& clip) {
    constexpr float kFloor = 0.001f;
    size_t first = clip.Frames(), last = 0;
    for (size_t i = 0; i < clip.samples.size(); ++i) {
        if (std::abs(clip.samples[i]) < kFloor) continue;
        const size_t frame = i / static_cast<size_t>(clip.channels);
        first = std::min(first, frame);
        last = frame + 1;
    }
    return first < last ? std::pair{first, last} : std::pair{size_t{0}, clip.Frames()};
}

}  // namespace

bool AnalyzeRecording(const AudioClip& reference, const AudioClip& recorded, const AnalyzerConfig& config,
                      AnalysisResult& result, std::string& error) {
    result = AnalysisResult{};
    if (reference.channels < 1 || recorded.channels < 1 || reference.rate <= 0) {
        error = "a file without channels or sample rate";
        return false;
    }
    if (reference.rate != recorded.rate) {
        error = "the recording's sample rate (" + std::to_string(recorded.rate) +
                ") differs from the reference's (" + std::to_string(reference.rate) + ")";
        return false;
    }
    const int rate = reference.rate;
    const double w = 2 * kPi * config.toneHz / rate;
    const double framesPerMs = rate / 1000.0;
    result.rate = rate;
    result.channels = recorded.channels;
    result.recordedS = static_cast<double>(recorded.Frames()) / rate;
    const long offset = std::lround(config.offsetMs * framesPerMs);
    const AudioClip recording = Aligned(recorded, offset);
    const auto [refStart, refEnd] = SignalSpan(reference);

    std::vector<double> markerResidual;
    {
        std::vector<float> marker = MarkerWaveform(rate);
        markerResidual = ToneResidual(std::vector<double>(marker.begin(), marker.end()), w);
    }
    const size_t markerLength = markerResidual.size();

    // Markers of the reference.
    const std::vector<double> refResidual = ToneResidual(Mono(reference), w);
    const MarkerFinder refFinder(refResidual, markerResidual);
    const std::vector<size_t> refMarkers = FindReferenceMarkers(refFinder, config.minMarkerScore);
    if (refMarkers.empty()) {
        error = "the reference holds no markers";
        return false;
    }
    std::vector<size_t> spacings;
    for (size_t k = 1; k < refMarkers.size(); ++k) spacings.push_back(refMarkers[k] - refMarkers[k - 1]);
    const size_t interval = spacings.empty() ? reference.Frames() : Median(spacings);

    // Each reference marker is looked for in the recording between its own
    // position and the next marker's, in windows that do not touch the next.
    const std::vector<double> recResidual = ToneResidual(Mono(recording), w);
    const MarkerFinder recFinder(recResidual, markerResidual);
    std::vector<std::optional<size_t>> found(refMarkers.size());
    for (size_t k = 0; k < refMarkers.size(); ++k) {
        const size_t begin = refMarkers[k];
        const size_t next = k + 1 < refMarkers.size() ? refMarkers[k + 1] : begin + interval;
        const size_t end = std::min(recFinder.Positions(), next - markerLength + 1);
        if (begin >= end) continue;
        auto [at, score] = recFinder.Refine(recFinder.CoarsePeak(begin, end), markerLength / 2, begin, end);
        if (score >= config.minMarkerScore) found[k] = at;
    }

    const size_t settle = refStart + static_cast<size_t>(std::max(0.0, config.settleS) * rate);
    std::vector<double> settled, all;
    for (size_t k = 0; k < refMarkers.size(); ++k) {
        std::optional<double> ms;
        if (found[k]) {
            ms = static_cast<double>(*found[k] - refMarkers[k]) / framesPerMs;
            all.push_back(*ms);
            if (refMarkers[k] >= settle) settled.push_back(*ms);
        }
        result.markerLatencyMs.push_back(ms);
    }
    if (settled.empty()) settled = all;
    size_t latency = 0;
    if (!settled.empty()) {
        result.latencyMs = Median(settled);
        result.latencyMinMs = *std::min_element(settled.begin(), settled.end());
        result.latencyMaxMs = *std::max_element(settled.begin(), settled.end());
        latency = static_cast<size_t>(std::lround(*result.latencyMs * framesPerMs));
    }

    // The span judged: the reference after settling, as it arrives, up to
    // the end of the reference, of the recording or of the expected length.
    const size_t recFrames = recording.Frames();
    const size_t signalEnd = refEnd + latency;
    size_t end = std::min(signalEnd, recFrames);
    if (config.expectS > 0) {
        const long expected = std::lround(config.expectS * rate) + offset;
        end = std::min(signalEnd, static_cast<size_t>(std::max(0L, expected)));
        if (end > recFrames) result.shortMs = static_cast<double>(end - recFrames) / framesPerMs;
    }
    const size_t start = std::min(end, settle + latency);
    for (size_t k = 0; k < refMarkers.size(); ++k) {
        if (refMarkers[k] + latency + markerLength <= end) {
            ++result.markersExpected;
            if (found[k]) ++result.markersFound;
        }
    }

    // Stretches around the markers, where they are or (when not found) where
    // the nearest marker found puts them.
    const size_t guard = static_cast<size_t>(std::lround(config.markerGuardMs * framesPerMs));
    std::vector<std::pair<size_t, size_t>> excluded;
    for (size_t k = 0; k < refMarkers.size(); ++k) {
        size_t at = refMarkers[k] + latency;
        if (found[k]) {
            at = *found[k];
        } else {
            for (size_t d = 1; d < refMarkers.size(); ++d) {
                size_t hit = k;
                if (k >= d && found[k - d]) {
                    hit = k - d;
                } else if (k + d < refMarkers.size() && found[k + d]) {
                    hit = k + d;
                }
                if (hit != k) {
                    at = refMarkers[k] + (*found[hit] - refMarkers[hit]);
                    break;
                }
            }
        }
        excluded.emplace_back(at > guard ? at - guard : 0, at + markerLength + guard);
    }
    std::sort(excluded.begin(), excluded.end());
    std::vector<std::pair<size_t, size_t>> refExcluded;
    for (size_t at : refMarkers)
        refExcluded.emplace_back(at > guard ? at - guard : 0, at + markerLength + guard);

    if (config.signal != SignalKind::kTone) {
        SegmentalSpan span;
        span.refBegin = settle;
        span.refEnd = refEnd;
        span.recEnd = end;
        span.lag = static_cast<long>(latency);
        for (size_t k = 0; k < refMarkers.size(); ++k) {
            if (found[k])
                span.anchors.emplace_back(refMarkers[k], static_cast<long>(*found[k] - refMarkers[k]));
        }
        span.excluded = refExcluded;
        JudgeSegments(reference, recording, span, config, result);
        return true;
    }

    const size_t blockLength =
        std::max<size_t>(1, static_cast<size_t>(std::lround(config.blockMs * framesPerMs)));
    const BlockFitter fitter(blockLength, w);
    const double advance = w * static_cast<double>(blockLength);
    const size_t blockCount = (end - start) / blockLength;
    result.analyzedS = static_cast<double>(blockCount * blockLength) / rate;

    // The steady level of each channel: the recording's own, unless it is
    // mostly silent, when the reference's stands in.
    std::vector<double> nominal(recording.channels);
    double gainSum = 0;
    bool gainKnown = true;
    for (int c = 0; c < recording.channels; ++c) {
        const double refLevel =
            SteadyAmplitude(reference, std::min(c, reference.channels - 1), fitter, blockLength, refExcluded);
        std::vector<double> amplitudes;
        size_t next = 0;
        for (size_t b = 0; b < blockCount; ++b) {
            const size_t at = start + b * blockLength;
            while (next < excluded.size() && excluded[next].second <= at) ++next;
            if (next < excluded.size() && excluded[next].first < at + blockLength) continue;
            if (at + blockLength > recFrames) break;
            amplitudes.push_back(
                fitter.Fit(&recording.samples[at * recording.channels + c], recording.channels, blockLength)
                    .amplitude);
        }
        const double own = amplitudes.empty() ? 0.0 : Median(std::move(amplitudes));
        nominal[c] = own >= 0.1 * refLevel ? own : refLevel;
        if (own > 0 && refLevel > 0) {
            gainSum += 20 * std::log10(own / refLevel);
        } else {
            gainKnown = false;
        }
    }
    if (gainKnown && blockCount > 0) result.gainDb = gainSum / recording.channels;

    std::vector<BlockFit> previous(recording.channels);
    std::vector<bool> previousSound(recording.channels, false);
    // Judged sound blocks since the last damaged one; markers' blocks are
    // neither, so a drop-out across a marker stays one glitch.
    size_t soundRun = 0;
    const double blockMs = static_cast<double>(blockLength) / framesPerMs;
    const size_t mergeBlocks = static_cast<size_t>(std::ceil(config.mergeMs / blockMs));
    size_t silentRun = 0;
    size_t next = 0;
    for (size_t b = 0; b < blockCount; ++b) {
        const size_t at = start + b * blockLength;
        while (next < excluded.size() && excluded[next].second <= at) ++next;
        const bool isExcluded = next < excluded.size() && excluded[next].first < at + blockLength;
        const size_t available = at < recFrames ? recFrames - at : 0;

        bool damaged = false;
        bool silent = true;
        for (int c = 0; c < recording.channels; ++c) {
            const BlockFit fit = available > 0 ? fitter.Fit(&recording.samples[at * recording.channels + c],
                                                            recording.channels, available)
                                               : BlockFit{};
            if (fit.rms >= config.silenceRatio * nominal[c] / std::sqrt(2.0)) silent = false;
            const bool amplitudeBad =
                std::abs(fit.amplitude - nominal[c]) > config.amplitudeLimit * nominal[c];
            const bool residualBad = fit.residual > config.residualLimit * fit.amplitude / std::sqrt(2.0);
            const bool phaseBad =
                previousSound[c] &&
                std::abs(WrapPhase(fit.phase - previous[c].phase - advance)) > config.phaseLimitRad;
            const bool bad = amplitudeBad || residualBad || phaseBad;
            damaged = damaged || bad;
            // Phase is compared only across two judged blocks in a row.
            previous[c] = fit;
            previousSound[c] = !bad && !isExcluded;
        }

        if (silent) {
            ++silentRun;
            result.dropoutMs += blockMs;
        } else {
            silentRun = 0;
        }
        if (silentRun == 1) ++result.dropouts;

        if (isExcluded) continue;
        ++result.blocks;
        if (!damaged) {
            ++soundRun;
            continue;
        }
        ++result.damagedBlocks;
        if (result.damagedBlocks == 1 || soundRun >= mergeBlocks) ++result.glitches;
        soundRun = 0;
    }
    return true;
}

}  // namespace kestrel
