// CAlsaWaveDevice: a WAVE device on an ALSA PCM, played or recorded by a thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/WaveDevice.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kestrel {

// Owns an open, configured PCM (16-bit interleaved) and the thread that
// moves the queued headers through it: writes them in order (output) or
// reads into them once started (input), recovering from under- and
// overruns, and returns each one through the callback when it is complete.
// The thread waits on the PCM at most kPollMs at a time, so Reset and the
// destructor take effect within that.
class CAlsaWaveDevice final : public CWaveDevice {
public:
    static constexpr int kPollMs = 10;

    // pcm: opened non-blocking with its hardware and software parameters set;
    // frameBytes: bytes of one sample frame.
    CAlsaWaveDevice(snd_pcm_t* pcm, bool output, int frameBytes, WaveDoneCallback done);
    // Stops the thread and closes the PCM; headers still queued are not
    // returned.
    ~CAlsaWaveDevice() override;
    CAlsaWaveDevice(const CAlsaWaveDevice&) = delete;
    CAlsaWaveDevice& operator=(const CAlsaWaveDevice&) = delete;

    int Add(WaveHeader* header) override;
    int Start() override;
    int Pause() override;
    int Restart() override;
    int Reset() override;

private:
    void Run();
    // Whether the thread has a header to move now (mutex held).
    bool Active() const;
    // Moves part of the front header; true when it is complete.
    bool Transfer(WaveHeader* header);
    void Recover(long error);
    // Returns every queued header (the thread, mutex held).
    void ReturnAll(std::unique_lock<std::mutex>& lock);
    void Return(WaveHeader* header);

    snd_pcm_t* pcm_;
    const bool output_;
    const int frameBytes_;
    WaveDoneCallback done_;

    std::mutex mutex_;
    std::condition_variable wake_;      // to the thread
    std::condition_variable finished_;  // to Reset
    std::deque<WaveHeader*> queue_;
    bool paused_ = false;
    bool started_ = false;    // input: recording
    bool startPcm_ = false;   // input: the PCM is to be started
    bool resetting_ = false;  // Reset waits for the thread
    bool stopping_ = false;
    int offset_ = 0;  // bytes of the front header moved (the thread)
    std::thread thread_;
};

}  // namespace kestrel
