// CCallWorker: the engine's call work over a link and an audio hub: link poll, states and call procedures.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/CallCoding.h"
#include "app/DelayBuffer.h"
#include "app/EngineShared.h"
#include "app/LinkMeasurement.h"
#include "app/LossNegotiation.h"
#include "audio/AudioHubSettings.h"
#include "audio/AudioRecordingSink.h"
#include "audio/CallAudio.h"
#include "codec/CodingParams.h"
#include "net/CallLink.h"
#include "platform/Timeout.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

// What the worker builds its calls from, handed over by its owner. Each
// function is called on the worker's thread (or the one starting the
// engine) whenever the worker needs a fresh part: at start, after every
// call, and when the link or the audio is restarted.
struct CallWorkerParts {
    // A new, uninitialised link with the link configuration of now.
    std::function<std::unique_ptr<CCallLink>()> makeLink;
    // A new, uninitialised audio hub with the owner's services (recording
    // sink included) and the audio settings of now.
    std::function<std::unique_ptr<CCallAudio>()> makeAudio;
    // The audio settings of now, for a settings change and before a call;
    // empty: the defaults.
    std::function<AudioHubSettings()> audioSettings;
    // The sink the hubs hand their audio to, which the live-recording switch
    // reaches (null: nothing is recorded). It outlives the worker.
    CAudioRecordingSink* recordingSink = nullptr;
};

// Runs on the engine's worker thread (Create on the thread that starts the
// engine, before the worker runs). The bodies are split by section: call
// start and codings (CallWorkerStart.cpp), the receive path
// (CallWorkerReceive.cpp), the transmit path (CallWorkerTransmit.cpp), the
// measurement (CallWorkerMeasurement.cpp), the delay buffers
// (CallWorkerBuffering.cpp) and the clean-up after a call
// (CallWorkerCleanUp.cpp); the rest is in CallWorker.cpp.
class CCallWorker final : public CEngineWorker {
public:
    static constexpr int kWorkBytes = 6144;
    static constexpr uint32_t kStatisticsMs = 2000;
    static constexpr uint32_t kFirstAudioMs = 1000;
    static constexpr uint32_t kDecoderRestartMs = 250;
    static constexpr uint32_t kStartFlushMs = 600;
    // The throughput phase of a measurement sends one test block this often.
    static constexpr uint32_t kMeasurementBlockMs = 10;

    CCallWorker(EngineShared& shared, CallWorkerParts parts);
    ~CCallWorker() override;

    bool Create() override;
    void Destroy() override;
    int32_t Kind() const override;
    void ExecuteCommand(int32_t code) override;
    void Pass(uint32_t now) override;
    // Changes the state with its priority, power and call rules.
    void SetState(int32_t state);

    // For tests: the parts in use (null while not created).
    CCallLink* Link() { return link_.get(); }
    CCallAudio* Hub() { return hub_.get(); }
    int32_t NetType() const { return netType_; }
    int32_t NetSubType() const { return netSubType_; }
    int32_t FixedDelayMs() const { return fixedDelayMs_; }
    const CodingParams& TransmitCoding() const { return transmitCoding_; }
    const CodingParams& ReceiveCoding() const { return receiveCoding_; }
    const CLossNegotiation& LossNegotiation() const { return lossNegotiation_; }

private:
    bool Incoming() const;
    PhonebookEntry Destination() const;
    AudioHubSettings AudioSettings() const;

    // parts (CallWorker.cpp)
    bool CreateLinkManager();
    bool CreateAudioHub();
    void UnwatchLink();
    void UnwatchHub();
    void WatchLinkSocket();
    void PollLink();
    void SendVersion();
    void SendLinkModes();
    void ProcessControlMessage(uint32_t now);
    void ReceiveVersion();
    bool LibraryProgress();
    void Play();
    void Pause();
    void StopPlay();
    void TakeHubError();

    // measurement (CallWorkerMeasurement.cpp)
    void StartMeasurement(uint32_t now);
    void OnProbe(uint32_t now);
    void MeasurementPass(uint32_t now);

    // call start and codings (CallWorkerStart.cpp)
    void OutgoingCall();
    bool StartCall();
    bool StartStreaming();
    void RemoteCodingChanged();
    void AnswerCoding();
    void TransmitCodingChanged(const CodingParams& target);

    // receive path (CallWorkerReceive.cpp)
    void ReceivePath();
    void TakeLoss(bool conceal);
    void SendLossProtection(const LossProtection& message);
    void ReceiveLossProtection();
    void PublishLossCounts();
    void UpdateReceivePeaks() { UpdatePeaks(false); }
    void UpdateTransmitPeaks() { UpdatePeaks(true); }
    void UpdatePeaks(bool transmit);

    // transmit path (CallWorkerTransmit.cpp)
    void TransmitPath();
    void Rates();

    // delay buffers (CallWorkerBuffering.cpp)
    void CreateReceiveBuffer();
    void CreateSendBuffer();
    void BufferedReceive();
    void BufferedSend();

    // clean-up (CallWorkerCleanUp.cpp)
    void DisconnectCleanup();

    EngineShared& s_;
    CallWorkerParts parts_;
    std::unique_ptr<CCallLink> link_;
    std::unique_ptr<CCallAudio> hub_;
    int linkFd_ = -1;
    int hubFd_ = -1;

    PhonebookEntry current_ = PhonebookEntry::Blank();  // the current call's connection parameters
    CodingParams receiveCoding_ = CodingParams::Cleared();
    CodingParams transmitCoding_ = CodingParams::Cleared();
    CodingParams remoteAnnounced_ = CodingParams::Cleared();
    CodingParams answerTransmit_ = CodingParams::Cleared();
    AnswerSettings answer_;
    int32_t netType_ = NT_TYPE1;
    int32_t netSubType_ = NST_RELIABLE;
    int32_t fixedDelayMs_ = 0;
    uint32_t delayTargetMs_ = 0;
    bool linkSuspended_ = false;
    bool versionSent_ = false;
    bool versionReceived_ = false;
    bool alertPlayed_ = false;
    bool notifyPlayed_ = false;
    uint32_t bytesReceived_ = 0;
    uint32_t bytesSent_ = 0;
    LossCounts lossCounts_;        // of the current call: lost from the link, the rest from the decoder
    uint32_t periodLost_ = 0;      // lossCounts_.Lost at the start of the statistics period
    uint32_t framesReceived_ = 0;  // in the statistics period
    CLossNegotiation lossNegotiation_;
    CLinkMeasurement measurement_;
    uint32_t nextTestBlock_ = 0;  // when the throughput phase sends its next test block
    CTimeout statistics_;
    CTimeout firstAudio_;
    CTimeout decoderRestart_;
    CTimeout startFlush_;
    std::unique_ptr<CDelayBuffer> receiveBuffer_;
    std::unique_ptr<CDelayBuffer> sendBuffer_;
    std::array<uint8_t, kWorkBytes> work_{};
};

}  // namespace kestrel
