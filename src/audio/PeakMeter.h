// UpdatePeaks, RaisePeak: the peak-hold rule of the level meters.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrel {

// Raises left and right to the largest absolute sample of a block of count
// interleaved samples: with one channel both take the block's peak, with two
// the even positions go to left and the odd ones to right. Any thread.
inline void UpdatePeaks(const int16_t* samples, int count, int channels, int& left, int& right) {
    if (channels == 1) {
        for (int i = 0; i < count; ++i) {
            int v = samples[i] < 0 ? -samples[i] : samples[i];
            if (v > left) left = v;
        }
        right = left;
        return;
    }
    for (int i = 0; i + 1 < count; i += 2) {
        int l = samples[i] < 0 ? -samples[i] : samples[i];
        int r = samples[i + 1] < 0 ? -samples[i + 1] : samples[i + 1];
        if (l > left) left = l;
        if (r > right) right = r;
    }
}

// Raises a peak that another thread reads and resets to value, unless it
// already holds more. Lock-free: safe in a device callback.
inline void RaisePeak(std::atomic<int>& peak, int value) {
    int now = peak.load(std::memory_order_relaxed);
    while (value > now && !peak.compare_exchange_weak(now, value, std::memory_order_relaxed)) {
    }
}

}  // namespace kestrel
