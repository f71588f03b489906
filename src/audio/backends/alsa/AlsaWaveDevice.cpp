// CAlsaWaveDevice: a WAVE device on an ALSA PCM, played or recorded by a thread of its own.
#include "audio/backends/alsa/AlsaWaveDevice.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <utility>

#include "audio/DeviceTrace.h"

namespace kestrel {

// The thread is made in the body, after every member it reads has been initialised; it then sleeps
// in Run until there is work.
CAlsaWaveDevice::CAlsaWaveDevice(snd_pcm_t* pcm, bool output, int frameBytes, WaveDoneCallback done)
    : pcm_(pcm), output_(output), frameBytes_(frameBytes), done_(std::move(done)) {
    thread_ = std::thread([this] { Run(); });
}

CAlsaWaveDevice::~CAlsaWaveDevice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set under the mutex so the thread cannot miss the wake between testing its
        // predicate and waiting.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Drop comes after join, when the thread no longer touches the PCM, so it cannot race a
    // transfer.
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
}

int CAlsaWaveDevice::Add(WaveHeader* header) {
    // A buffer shorter than one frame could never be moved; e.g. with frameBytes 4, a 3-byte
    // buffer is refused.
    if (!header || !header->data || header->bytes < frameBytes_) return kWaveInvalidParam;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A header already in the queue is refused; done and recorded are reset only for a new
        // entry, and the thread owns them from here until Return.
        if (std::find(queue_.begin(), queue_.end(), header) != queue_.end()) return kWaveStillPlaying;
        header->done.store(false, std::memory_order_relaxed);
        header->recorded = 0;
        queue_.push_back(header);
    }
    wake_.notify_all();
    return kWaveOk;
}

int CAlsaWaveDevice::Start() {
    // Output needs no start: Configure sets the PCM to start itself once a period is written. On
    // input only the first call raises startPcm_.
    if (output_) return kWaveOk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) return kWaveOk;
        started_ = true;
        startPcm_ = true;
    }
    wake_.notify_all();
    return kWaveOk;
}

int CAlsaWaveDevice::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    // For output, Active then reports false, so the thread stops after the transfer under way.
    paused_ = true;
    return kWaveOk;
}

int CAlsaWaveDevice::Restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    wake_.notify_all();
    return kWaveOk;
}

int CAlsaWaveDevice::Reset() {
    std::unique_lock<std::mutex> lock(mutex_);
    resetting_ = true;
    wake_.notify_all();
    // The predicate keeps a spurious wake from returning before the thread has returned every
    // header.
    finished_.wait(lock, [this] { return !resetting_; });
    return kWaveOk;
}

bool CAlsaWaveDevice::Active() const {
    if (queue_.empty()) return false;
    // Output moves headers unless paused; input moves them only once started, whatever paused_
    // says.
    return output_ ? !paused_ : started_;
}

void CAlsaWaveDevice::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Stopping is checked before resetting, and resetting before a pending start.
        wake_.wait(lock, [this] { return stopping_ || resetting_ || startPcm_ || Active(); });
        if (stopping_) return;
        if (resetting_) {
            snd_pcm_drop(pcm_);
            snd_pcm_prepare(pcm_);
            started_ = false;
            startPcm_ = false;
            // ReturnAll drops the lock for the callbacks; resetting_ stays true meanwhile, so
            // Reset stays blocked until all are returned.
            ReturnAll(lock);
            resetting_ = false;
            finished_.notify_all();
            continue;
        }
        if (startPcm_) {
            startPcm_ = false;
            // snd_pcm_start needs the prepared state, which an earlier reset or overrun may have
            // left otherwise.
            if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(pcm_);
            const int err = snd_pcm_start(pcm_);
            if (err < 0) DeviceTrace("CAlsaWaveDevice: cannot start recording: %s\n", snd_strerror(err));
            continue;
        }
        WaveHeader* header = queue_.front();
        // The PCM is the thread's alone: the owner only queues and flags.
        lock.unlock();
        const bool complete = Transfer(header);
        lock.lock();
        // The lock was free during Transfer, so a Reset may have emptied the queue; the header is
        // popped only if it is still the front and no reset is pending.
        if (complete && !resetting_ && !queue_.empty() && queue_.front() == header) {
            queue_.pop_front();
            offset_ = 0;
            lock.unlock();
            Return(header);
            lock.lock();
        }
    }
}

bool CAlsaWaveDevice::Transfer(WaveHeader* header) {
    // E.g. 4100 bytes, offset_ 4000, frameBytes 4 gives 25 frames; a trailing part-frame is never
    // moved.
    const int frames = (header->bytes - offset_) / frameBytes_;
    if (frames <= 0) return true;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
        Recover(avail);
        return false;
    }
    if (avail == 0) {
        snd_pcm_wait(pcm_, kPollMs);
        return false;
    }
    const snd_pcm_uframes_t count =
        static_cast<snd_pcm_uframes_t>(std::min<snd_pcm_sframes_t>(avail, frames));
    uint8_t* at = header->data + offset_;
    const snd_pcm_sframes_t done = output_ ? snd_pcm_writei(pcm_, at, count) : snd_pcm_readi(pcm_, at, count);
    if (done == -EAGAIN) {
        snd_pcm_wait(pcm_, kPollMs);
        return false;
    }
    if (done < 0) {
        Recover(done);
        return false;
    }
    offset_ += static_cast<int>(done) * frameBytes_;
    if (!output_) header->recorded = offset_;
    // Complete once less than a frame is left, e.g. 4102 bytes at frameBytes 4 completes at
    // offset_ 4100.
    return (header->bytes - offset_) < frameBytes_;
}

void CAlsaWaveDevice::Recover(long error) {
    const int err = snd_pcm_recover(pcm_, static_cast<int>(error), 1);
    if (err < 0) {
        DeviceTrace("CAlsaWaveDevice: %s\n", snd_strerror(err));
        // Do not spin on a device that has gone: wait a poll period.
        snd_pcm_wait(pcm_, kPollMs);
        return;
    }
    // An input overrun stops the capture; it runs on once prepared again.
    if (!output_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
}

void CAlsaWaveDevice::ReturnAll(std::unique_lock<std::mutex>& lock) {
    std::deque<WaveHeader*> returned;
    returned.swap(queue_);
    // Only the front header can be partly filled; its recorded keeps the bytes captured before the
    // reset.
    if (!output_ && !returned.empty()) returned.front()->recorded = offset_;
    offset_ = 0;
    lock.unlock();
    for (WaveHeader* header : returned) Return(header);
    lock.lock();
}

void CAlsaWaveDevice::Return(WaveHeader* header) {
    if (done_) done_(header);
    // done is stored with release after the callback, so a reader that sees true with acquire also
    // sees recorded and the data.
    header->done.store(true, std::memory_order_release);
}

}  // namespace kestrel
