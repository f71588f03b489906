// Fuzz target: received audio payloads with gaps through the receive aligner, and what it keeps through the
// lossless decode step with loss concealment.
//
// Input: a coding byte (even: lossless, odd: fixed frames of 160 to 1435
// bytes), then records of a gap byte (signed), a length byte pair and that
// many payload bytes (none: a datagram that is not audio); after each record
// the reader takes whole frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/FrameDecoder.h"
#include "codec/LosslessCodec.h"
#include "net/proto/ReceiveAligner.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CodingParams coding = CodingParams::Cleared();
    coding.Samplerate = 48000;
    coding.DeviceMode = DM_STEREO;
    const bool lossless = (data[0] & 1) == 0;
    coding.CodingType = lossless ? CT_LOSSLESS : CT_OPUS_MUSIC;
    coding.FrameBytes = lossless ? 1920 : 160 + (data[0] >> 1) * 10;
    size_t pos = 1;

    CReceiveAligner aligner;
    aligner.Reset(coding);
    constexpr int kCap = 8192;
    std::vector<uint8_t> buffer(kCap);
    int fill = 0;

    CLosslessCodec codec;
    codec.SetDecodeParams(coding);
    if (!codec.OpenDecoder()) __builtin_trap();
    CFrameDecoder decoder;
    if (lossless && !decoder.Start(coding, &codec)) __builtin_trap();
    std::vector<uint8_t> input;
    std::vector<int16_t> out(decoder.FramePcmBytes() / 2 + 8, 0x3C3C);

    while (pos + 3 <= size) {
        const int gap = static_cast<int8_t>(data[pos]);
        int n = data[pos + 1] | (data[pos + 2] & 0x07) << 8;
        pos += 3;
        n = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), size - pos));
        n = std::min(n, CReceiveAligner::kMaxPayload);
        if (n == 0) aligner.OnOtherDatagram(gap);
        const int before = fill;
        const bool kept = aligner.Append(buffer.data(), fill, kCap, data + pos, n, gap);
        pos += static_cast<size_t>(n);
        if (fill < 0 || fill > kCap || (!kept && fill != before)) __builtin_trap();

        // The reader takes whole frames, as the receive path does.
        const int whole = aligner.WholeFrameBytes(buffer.data(), fill, 6144);
        if (whole < 0 || whole > fill) __builtin_trap();
        int take = lossless ? whole : (fill >= coding.FrameBytes ? coding.FrameBytes : 0);
        if (take > 0) {
            const int lost = aligner.TakeLostFrames();
            if (lost < 0 || lost > CReceiveAligner::kMaxFramesPerGap) __builtin_trap();
            if (lossless) {
                decoder.NoteLost(lost, static_cast<int>(input.size()));
                input.insert(input.end(), buffer.begin(), buffer.begin() + take);
            }
            std::memmove(buffer.data(), buffer.data() + take, static_cast<size_t>(fill - take));
            fill -= take;
            aligner.OnRead(take);
        }
        if (!lossless) continue;
        for (int steps = 0; steps < 64; ++steps) {
            int consumed = -1;
            const int produced = decoder.Decode(input.data(), static_cast<int>(input.size()), &consumed,
                                                out.data(), decoder.FramePcmBytes());
            if (produced < 0 || produced > decoder.FramePcmBytes() || consumed < 0 ||
                consumed > static_cast<int>(input.size()))
                __builtin_trap();
            if (out[decoder.FramePcmBytes() / 2] != 0x3C3C) __builtin_trap();
            if (produced == 0 && consumed == 0) break;
            input.erase(input.begin(), input.begin() + consumed);
        }
        // The decoder's input is bounded as the session's is.
        if (input.size() > 2 * 6144) input.clear();
    }
    return 0;
}
