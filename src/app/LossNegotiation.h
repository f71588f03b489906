// CLossNegotiation: the exchange of message 60 in a call, which turns on the peer's in-band redundancy only
// where this side decodes it, sized for the loss this side measures.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ControlMessages.h"

namespace kestrel {

// Each side that knows message 60 announces when streaming starts that it
// decodes Opus in-band redundancy, with the loss it measures on the audio it
// receives, and reports that loss again whenever it moves. A side that
// hears the announcement turns its encoder's redundancy on, sized for the
// loss the peer reports; a peer that does not know the message discards it,
// and then the encoder is never asked for redundancy. Until the peer's
// message has arrived ours is repeated a few times (control messages can be
// lost too).
//
// Pure bookkeeping for the engine's worker thread: it says what to send and
// what the encoder should do; the caller sends and applies.
class CLossNegotiation {
public:
    static constexpr int kMaxRepeats = 5;
    // A report goes out again when the measured loss has moved this much.
    static constexpr int kReportStepPercent = 2;

    struct EncoderSetting {
        bool redundancy = false;
        int expectedLossPercent = 0;
        bool operator==(const EncoderSetting&) const = default;
    };
    struct Reply {
        std::optional<EncoderSetting> encoder;  // a new setting for the encoder
        std::optional<LossProtection> send;     // our message, to send now
    };

    // Streaming starts: forgets the last call; returns our announcement.
    LossProtection Start();
    // The peer's message 60 arrived.
    Reply OnMessage(const LossProtection& peer);
    // Once per statistics period: the frames lost and received in it.
    // Returns our message when it is due: a repeat while the peer has not
    // answered, or a report of a loss that has moved.
    std::optional<LossProtection> OnPeriod(uint32_t lostFrames, uint32_t receivedFrames);

    bool PeerKnown() const { return peerKnown_; }
    // The loss measured on what this side receives, in percent (it rises at
    // once and falls back over a few periods).
    int MeasuredLossPercent() const { return measured_; }
    const EncoderSetting& Encoder() const { return encoder_; }

private:
    LossProtection Ours();

    bool peerKnown_ = false;
    int repeats_ = 0;
    int measured_ = 0;
    int reported_ = 0;
    EncoderSetting encoder_;
};

}  // namespace kestrel
