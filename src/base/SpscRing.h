// SpscRing: a fixed-size ring for one producer thread and one consumer thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kestrel {

// A lock-free ring of trivially copyable elements between exactly one
// producer and one consumer. The indices run freely (64-bit, they never wrap
// in practice), so Fill() is an exact count at the moment it is read: the
// producer publishes with a release store after copying, the consumer frees
// space with a release store after copying out.
//
// Allocate() and Reset() are for set-up while neither side runs. Write(),
// Space() belong to the producer; Read(), Peek(), Skip() to the consumer;
// Fill(), Space() and Capacity() may be read from either side. Nothing here
// allocates, locks or blocks after Allocate(), so both sides may be real-time
// callbacks.
template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Makes room for capacity elements and empties the ring. False when the
    // memory cannot be had (the ring is then empty with capacity 0).
    bool Allocate(size_t capacity) {
        data_.reset(new (std::nothrow) T[capacity > 0 ? capacity : 1]);
        capacity_ = data_ ? capacity : 0;
        Reset();
        return data_ != nullptr;
    }

    // Empties the ring. Only while neither side uses it.
    void Reset() {
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

    size_t Capacity() const { return capacity_; }

    // Elements readable now.
    size_t Fill() const {
        uint64_t tail = tail_.load(std::memory_order_acquire);
        uint64_t head = head_.load(std::memory_order_acquire);
        return static_cast<size_t>(head - tail);
    }

    // Elements writable now.
    size_t Space() const { return capacity_ - Fill(); }

    // Producer: appends up to n elements; returns how many were taken.
    size_t Write(const T* src, size_t n) {
        uint64_t head = head_.load(std::memory_order_relaxed);
        uint64_t tail = tail_.load(std::memory_order_acquire);
        n = std::min(n, capacity_ - static_cast<size_t>(head - tail));
        CopyIn(Index(head), src, n);
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Producer: appends n zero elements (as far as they fit).
    size_t WriteZeros(size_t n) {
        uint64_t head = head_.load(std::memory_order_relaxed);
        uint64_t tail = tail_.load(std::memory_order_acquire);
        n = std::min(n, capacity_ - static_cast<size_t>(head - tail));
        size_t at = Index(head);
        size_t first = std::min(n, capacity_ - at);
        std::memset(static_cast<void*>(data_.get() + at), 0, first * sizeof(T));
        std::memset(static_cast<void*>(data_.get()), 0, (n - first) * sizeof(T));
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer: copies up to n elements out without removing them.
    size_t Peek(T* dst, size_t n) const {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        uint64_t head = head_.load(std::memory_order_acquire);
        n = std::min(n, static_cast<size_t>(head - tail));
        CopyOut(Index(tail), dst, n);
        return n;
    }

    // Consumer: removes up to n elements without copying them.
    size_t Skip(size_t n) {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        uint64_t head = head_.load(std::memory_order_acquire);
        n = std::min(n, static_cast<size_t>(head - tail));
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Consumer: removes up to n elements into dst; returns how many.
    size_t Read(T* dst, size_t n) {
        n = Peek(dst, n);
        tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release);
        return n;
    }

private:
    size_t Index(uint64_t position) const {
        return capacity_ ? static_cast<size_t>(position % capacity_) : 0;
    }
    void CopyIn(size_t at, const T* src, size_t n) {
        if (n == 0) return;
        size_t first = std::min(n, capacity_ - at);
        std::memcpy(data_.get() + at, src, first * sizeof(T));
        std::memcpy(data_.get(), src + first, (n - first) * sizeof(T));
    }
    void CopyOut(size_t at, T* dst, size_t n) const {
        if (n == 0) return;
        size_t first = std::min(n, capacity_ - at);
        std::memcpy(dst, data_.get() + at, first * sizeof(T));
        std::memcpy(dst + first, data_.get(), (n - first) * sizeof(T));
    }

    std::unique_ptr<T[]> data_;
    size_t capacity_ = 0;
    // Producer's and consumer's positions on separate cache lines.
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace kestrel
