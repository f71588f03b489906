// SegmentalJudge: damage of a recording of programme audio, block by block, by its segmental SNR against the
// reference.
#include "audio-analyze/SegmentalJudge.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrel {
namespace {

// Coarse alignment searches this far either side of each candidate lag: 96 frames at 48 kHz.
constexpr double kCoarseRadiusMs = 2;
// Coarse alignment correlates this much reference, 2400 frames at 48 kHz.
constexpr double kCoarseWindowMs = 50;
// Per-block tracking may move the lag by at most this many frames.
constexpr long kFineRadius = 3;
// A lag is taken only when the normalised correlation strictly exceeds this.
constexpr double kMinScore = 0.5;
constexpr double kSilentReference = 1e-3;  // block RMS, about -60 dBFS
// Each block's SNR is clamped to this range before averaging, so one silent or perfect block
// cannot dominate the mean.
constexpr double kSnrLow = -10, kSnrHigh = 60;

// The signal's channels summed, with silence past its end and before its
// start, so a lag may point anywhere.
class MonoView {
public:
    // Channels are summed, not averaged; the correlation is normalised, so the scale does not
    // matter.
    explicit MonoView(const AudioClip& clip) : mono_(clip.Frames()) {
        for (size_t i = 0; i < mono_.size(); ++i) {
            double sum = 0;
            for (int c = 0; c < clip.channels; ++c) sum += clip.At(i, c);
            mono_[i] = sum;
        }
    }
    double At(long i) const {
        return i >= 0 && static_cast<size_t>(i) < mono_.size() ? mono_[static_cast<size_t>(i)] : 0.0;
    }

private:
    std::vector<double> mono_;
};

float Sample(const AudioClip& clip, long frame, int channel) {
    return frame >= 0 && static_cast<size_t>(frame) < clip.Frames()
               ? clip.At(static_cast<size_t>(frame), channel)
               : 0.0f;
}

// Normalised correlation of the reference's frames [at, at + length) with the
// recording's lag frames later; 0 where either is silent.
double Correlation(const MonoView& ref, const MonoView& rec, size_t at, size_t length, long lag) {
    double dot = 0, rr = 0, ee = 0;
    for (size_t i = 0; i < length; ++i) {
        const long x = static_cast<long>(at + i);
        const double a = ref.At(x), b = rec.At(x + lag);
        dot += a * b;
        rr += a * a;
        ee += b * b;
    }
    // Silence on either side scores 0, below kMinScore, so it can never be chosen as a lag.
    return rr > 0 && ee > 0 ? dot / std::sqrt(rr * ee) : 0.0;
}

// The lag within radius of each candidate that lines the window up best,
// or keep when none reaches kMinScore.
long BestLag(const MonoView& ref, const MonoView& rec, size_t at, size_t length,
             const std::vector<long>& candidates, long radius, long keep) {
    // Ties keep the earlier lag, in candidate order and then ascending lag, since only a strictly
    // higher score replaces it.
    long best = keep;
    double bestScore = kMinScore;
    for (long candidate : candidates) {
        for (long lag = candidate - radius; lag <= candidate + radius; ++lag) {
            const double score = Correlation(ref, rec, at, length, lag);
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
    }
    return best;
}

template <typename T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Callers must pass at least one value; an even count averages the two middle ones.
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void JudgeSegments(const AudioClip& reference, const AudioClip& recording, const SegmentalSpan& span,
                   const AnalyzerConfig& config, AnalysisResult& result) {
    const int rate = reference.rate;
    const double framesPerMs = rate / 1000.0;
    // At least one frame; 20 ms at 48 kHz gives 960 frames.
    const size_t block =
        std::max<size_t>(1, static_cast<size_t>(std::lround(config.segmentMs * framesPerMs)));
    // Coarse realignment runs at most once per block; 1 s at 48 kHz is every 48000 frames.
    const size_t realign = std::max(block, static_cast<size_t>(std::lround(config.realignS * rate)));
    const long coarseRadius = std::lround(kCoarseRadiusMs * framesPerMs);
    const size_t window = static_cast<size_t>(std::lround(kCoarseWindowMs * framesPerMs));
    const MonoView ref(reference), rec(recording);

    // First pass: where each block lines up, and the recording's overall
    // gain per channel over the blocks that are not silent.
    struct Block {
        size_t at;  // reference frame
        long lag;
        bool excluded;
    };
    std::vector<Block> blocks;
    long lag = span.lag;
    size_t nextRealign = span.refBegin;
    size_t nextExcluded = 0;
    const int channels = recording.channels;
    std::vector<double> cross(channels, 0.0), power(channels, 0.0);
    // Only whole blocks are judged; a partial block at refEnd is left out.
    for (size_t at = span.refBegin; at + block <= span.refEnd; at += block) {
        // The candidates are the current lag and the lags of the nearest markers on either side,
        // each searched within coarseRadius.
        if (at >= nextRealign) {
            std::vector<long> candidates{lag};
            // The markers just before and after this point.
            auto after = std::lower_bound(span.anchors.begin(), span.anchors.end(), std::pair{at, long{0}},
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
            if (after != span.anchors.end()) candidates.push_back(after->second);
            if (after != span.anchors.begin()) candidates.push_back(std::prev(after)->second);
            lag = BestLag(ref, rec, at, window, candidates, coarseRadius, lag);
            nextRealign = at + realign;
        }
        // Stops once the aligned block would run past the recording's end.
        if (static_cast<long>(at + block) + lag > static_cast<long>(span.recEnd)) break;
        // Excluded stretches are half-open and ordered: those ending at or before this block are
        // skipped, and the block is excluded if the next one starts before the block's end.
        while (nextExcluded < span.excluded.size() && span.excluded[nextExcluded].second <= at)
            ++nextExcluded;
        const bool excluded =
            nextExcluded < span.excluded.size() && span.excluded[nextExcluded].first < at + block;
        // Excluded blocks keep the lag unchanged rather than tracking on marker bursts.
        if (!excluded) lag = BestLag(ref, rec, at, block, {lag}, kFineRadius, lag);
        blocks.push_back({at, lag, excluded});
        if (excluded) continue;
        for (int c = 0; c < channels; ++c) {
            // A mono reference is compared with every recording channel.
            const int rc = std::min(c, reference.channels - 1);
            for (size_t i = 0; i < block; ++i) {
                const long x = static_cast<long>(at + i);
                const double a = Sample(reference, x, rc);
                // cross/power is the least-squares gain of the recording against the reference.
                cross[c] += a * Sample(recording, x + lag, c);
                power[c] += a * a;
            }
        }
    }
    std::vector<double> gain(channels, 1.0);
    double gainDb = 0;
    bool gainKnown = true;
    for (int c = 0; c < channels; ++c) {
        // A channel with no reference power or a non-positive correlation keeps gain 1, and then
        // result.gainDb is not set.
        if (power[c] > 0 && cross[c] > 0) {
            gain[c] = cross[c] / power[c];
            gainDb += 20 * std::log10(gain[c]);
        } else {
            gainKnown = false;
        }
    }
    if (gainKnown && !blocks.empty()) result.gainDb = gainDb / channels;
    // Excluded blocks are included in this duration.
    result.analyzedS = static_cast<double>(blocks.size() * block) / rate;

    // Second pass: each judged block's SNR, the worst channel's.
    std::vector<double> snr;  // of the judged blocks, in order
    std::vector<bool> silent;
    for (const Block& b : blocks) {
        if (b.excluded) continue;
        double worst = std::numeric_limits<double>::infinity();
        bool quiet = true;
        bool judged = false;
        for (int c = 0; c < channels; ++c) {
            const int rc = std::min(c, reference.channels - 1);
            double signal = 0, noise = 0, heard = 0;
            for (size_t i = 0; i < block; ++i) {
                const long x = static_cast<long>(b.at + i);
                const double a = Sample(reference, x, rc);
                const double e = Sample(recording, x + b.lag, c);
                signal += a * a;
                noise += (e - gain[c] * a) * (e - gain[c] * a);
                heard += e * e;
            }
            const double refRms = std::sqrt(signal / static_cast<double>(block));
            // A silent reference channel is not judged; a block with no loud channel is skipped
            // entirely.
            if (refRms < kSilentReference) continue;
            judged = true;
            // The block counts as silent only if no judged channel heard at least silenceRatio
            // times its expected level.
            if (std::sqrt(heard / static_cast<double>(block)) >= config.silenceRatio * gain[c] * refRms)
                quiet = false;
            // Noise is measured against the gain-scaled reference: gain 0.5, signal 1, noise
            // 0.0025 gives 10·log10(0.25/0.0025) = 20 dB.
            const double db = noise > 0 ? 10 * std::log10(signal * gain[c] * gain[c] / noise) : kSnrHigh;
            worst = std::min(worst, db);
        }
        if (!judged) continue;
        snr.push_back(std::clamp(worst, kSnrLow, kSnrHigh));
        silent.push_back(quiet);
    }
    if (snr.empty()) return;

    double sum = 0;
    for (double v : snr) sum += v;
    result.segSnrDb = sum / static_cast<double>(snr.size());
    result.baselineSnrDb = Median(snr);
    // The stricter of a drop below the median and the absolute floor: median 30, drop 10, floor 15
    // gives 15.
    const double limit = std::min(*result.baselineSnrDb - config.snrDropDb, config.snrFloorDb);
    const double blockMs = static_cast<double>(block) / framesPerMs;
    // Good blocks needed between damaged ones to count a new glitch: mergeMs 100 with 20 ms blocks
    // gives 5.
    const size_t mergeBlocks = static_cast<size_t>(std::ceil(config.mergeMs / blockMs));
    size_t soundRun = 0;
    size_t silentRun = 0;
    for (size_t k = 0; k < snr.size(); ++k) {
        ++result.blocks;
        if (silent[k]) {
            ++silentRun;
            result.dropoutMs += blockMs;
            // Each silent block adds to the drop-out time, but only the first block of a run adds
            // a drop-out.
            if (silentRun == 1) ++result.dropouts;
        } else {
            silentRun = 0;
        }
        if (snr[k] >= limit) {
            ++soundRun;
            continue;
        }
        ++result.damagedBlocks;
        // A shorter stretch of good blocks merges the damage into the previous glitch; soundRun
        // starts at 0, so the first damaged block relies on the count test.
        if (result.damagedBlocks == 1 || soundRun >= mergeBlocks) ++result.glitches;
        soundRun = 0;
    }
}

}  // namespace kestrel
