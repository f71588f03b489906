// CCallRecordingSink: the engine's level/recording sink that writes both directions of a call to WAV files.
#pragma once

#include <cstdint>

#include "app/SampleRecorder.h"
#include "audio/AudioRecordingSink.h"
#include "codec/CodingParams.h"

namespace kestrel {

// Hands the audio the hub sends and the audio it plays to two recorders
// (either may be null: that direction is not kept). Called on the engine's
// worker thread; never waits (CSampleRecorder counts what does not fit).
class CCallRecordingSink final : public CAudioRecordingSink {
public:
    CCallRecordingSink(CSampleRecorder* sent, CSampleRecorder* received) : sent_(sent), received_(received) {}

    void SetReceiveFormat(int rate, int deviceMode) override {
        if (received_) received_->SetFormat(rate, deviceMode == DM_MONO ? 1 : 2);
    }
    void SetSendFormat(int rate, int deviceMode) override {
        if (sent_) sent_->SetFormat(rate, deviceMode == DM_MONO ? 1 : 2);
    }
    int PutReceived(const int16_t* samples, int bytes) override {
        if (received_ && bytes > 0) received_->Put(samples, static_cast<size_t>(bytes) / 2);
        return bytes;
    }
    int PutSent(const int16_t* samples, int bytes) override {
        if (sent_ && bytes > 0) sent_->Put(samples, static_cast<size_t>(bytes) / 2);
        return bytes;
    }

private:
    CSampleRecorder* sent_;
    CSampleRecorder* received_;
};

}  // namespace kestrel
