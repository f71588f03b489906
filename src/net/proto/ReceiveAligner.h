// CReceiveAligner: keeps the received audio byte stream aligned to coded frames across lost datagrams; and
// the sender's rule for cutting the stream into datagrams on frame boundaries.
#pragma once

#include <cstdint>

#include "codec/CodingParams.h"
#include "net/proto/StreamDatagram.h"

namespace kestrel {

// How many bytes of the send buffer (buf, fill bytes) the next audio
// datagram carries, at most max: every whole frame at the front that fits
// together; a frame larger than max in pieces, max bytes first and the rest
// on its own (*frameRest keeps what is still to come of such a frame; 0
// when none). 0 when the datagram must wait for more of a frame larger than
// max. When the coding's framing cannot be told (no fixed frame size, or a
// lossless length out of range at the front) or the bytes queued are not
// whole frames of a fixed size, or less than one frame is queued, it is
// min(fill, max), as a sender that does not look at the frames would send.
int AlignedSendBytes(const CodingParams& coding, const uint8_t* buf, int fill, int max, int* frameRest);

// Sits where a link appends received audio payloads to its receive buffer.
// It follows the frame boundaries of the peer's coding through the bytes
// appended, and when the sequence numbers show a gap before a datagram:
// - drops the partial frame at the end of the buffer (its rest was lost),
//   so that the datagram, which an aligning sender starts with a frame,
//   starts one in the buffer too;
// - lossless frames carry their length and a sync code: bytes before the
//   first frame start of the datagram (the rest of a frame larger than a
//   datagram) are dropped, and whole datagrams until a frame starts;
// - fixed-size frames: a sender that cuts frames across datagrams (an older
//   or foreign one) ends a datagram mid-frame only when it sends a full
//   datagram, so the first shorter datagram after the gap ends on a frame
//   boundary; the bytes that do not make whole frames back to the gap are
//   the rest of a lost frame and are dropped there.
// Without gaps nothing is changed, whatever the sender does; a sender whose
// datagrams show that it does not send a stream of frames at all (a short
// datagram ending mid-frame with nothing lost before it) is never
// realigned. It estimates the frames each gap cost from the datagram sizes
// seen.
//
// Used by the link's owner thread only; nothing is allocated.
class CReceiveAligner {
public:
    static constexpr int kMaxPayload = static_cast<int>(kMaxStreamPayload);
    // A gap counts as at most this many frames (a peer that restarted its
    // numbering is no second of audio lost).
    static constexpr int kMaxFramesPerGap = 250;

    struct Counters {
        uint64_t DatagramsLost = 0;  // audio-carrying gaps in the sequence numbers, in datagrams
        uint64_t FramesLost = 0;     // estimated frames those gaps cost
        uint64_t BytesDropped = 0;   // received bytes dropped to realign
        uint64_t Realignments = 0;   // gaps after which bytes had to be dropped
    };

    // Follows the frames of coding (completed; CT_NONE: no coding yet) from
    // an empty buffer on.
    void Reset(const CodingParams& coding);

    // Appends the payload of one audio datagram (n bytes, at most
    // kMaxPayload) to buf, which holds fill bytes of capacity cap. gap is
    // the number of datagrams missing right before this one (0: none;
    // negative: it came late). Realigns first as described above. False
    // (nothing changed) when the bytes kept would not fit; the datagram then
    // counts as missing before the next one.
    bool Append(uint8_t* buf, int& fill, int cap, const uint8_t* payload, int n, int gap);
    // A datagram that carries no audio came with gap datagrams missing right
    // before it. Whatever they carried is unknown; they count as missing
    // before the next audio datagram, as if this one had not come between.
    void OnOtherDatagram(int gap);
    // The reader took n bytes from the front of the buffer.
    void OnRead(int n);
    // The buffer was emptied.
    void OnDiscard();

    // The bytes of the whole frames at the front of the buffer, at most max;
    // when the front is not where a frame can be told to start, min(fill,
    // max).
    int WholeFrameBytes(const uint8_t* buf, int fill, int max) const;

    // Frames lost in the gaps that the reader has now reached (every byte
    // before them has been read), since the last call: the next bytes read
    // follow those gaps.
    int TakeLostFrames();
    const Counters& GetCounters() const { return counters_; }

private:
    void Track(const uint8_t* bytes, int n);
    void CountGap(int gap, int at);

    CodingParams coding_ = CodingParams::Cleared();
    int fixed_ = 0;  // bytes per frame; 0 for lossless or unknown
    bool lossless_ = false;
    bool started_ = false;
    bool framesKept_ = true;  // the sender's datagrams fit the frames
    // Bytes received so far of the frame in progress; -1 when the frames
    // cannot be told apart any more (a lossless length out of range).
    int phase_ = 0;
    // Lossless: the size of the frame in progress (0 until its length is
    // in) and its first length byte.
    int frameSize_ = 0;
    int lengthLow_ = -1;
    // After a gap: whether the stream must be found again (lossless), or a
    // short datagram is awaited (fixed size), and where the bytes after the
    // gap begin in the buffer.
    bool seeking_ = false;
    bool awaitingShort_ = false;
    int mark_ = 0;
    // Datagrams refused for room or missing before others, counted into the
    // next gap; bounded, since a peer's numbering may jump by any amount.
    static constexpr int kMaxMissed = 65536;
    int missed_ = 0;
    double averagePayload_ = 0;
    double averageFrame_ = 0;
    // Gaps the reader has not reached yet: where they are in the buffer and
    // the frames they cost. A gap that finds the list full joins the last.
    struct Gap {
        int at;
        int frames;
    };
    static constexpr int kMaxGaps = 8;
    Gap gaps_[kMaxGaps] = {};
    int gapCount_ = 0;
    Counters counters_;
};

}  // namespace kestrel
