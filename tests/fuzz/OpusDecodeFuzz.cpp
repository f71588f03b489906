// Fuzz target: the Opus decoder fed arbitrary packets, in every channel mode and sample rate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/OpusCodec.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the decoder's format; the rest is a sequence of
    // packets, each a length byte followed by that many bytes.
    static const int kRates[] = {48000, 24000, 16000, 12000, 8000};
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_OPUS_MUSIC;
    p.CodingRate = 64000;
    p.Samplerate = kRates[data[0] % 5];
    p.DeviceMode = (data[0] & 0x80) ? DM_STEREO : DM_MONO;
    COpusCodec codec;
    codec.SetDecodeParams(p);
    if (!codec.OpenDecoder()) __builtin_trap();
    const int room = codec.GetDecodeFrameBytes(p);
    std::vector<int16_t> out(room / 2 + 8, 0x3C3C);

    size_t pos = 1;
    while (pos < size) {
        const int len = data[pos++];
        const int inLen = static_cast<int>(std::min<size_t>(len, size - pos));
        int consumed = -1;
        const int n = codec.Decode(data + pos, inLen, &consumed, out.data(), room);
        if (n < 0 || n > room || consumed < 0 || consumed > inLen) __builtin_trap();
        if (n > 0 && consumed != inLen) __builtin_trap();
        if (out[room / 2] != 0x3C3C) __builtin_trap();
        pos += static_cast<size_t>(inLen);
    }
    return 0;
}
