// Fuzz target: the lossless decoder fed an arbitrary received byte stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/LosslessCodec.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_LOSSLESS;
    p.Samplerate = 48000;
    p.DeviceMode = DM_STEREO;
    CLosslessCodec codec;
    codec.SetDecodeParams(p);
    if (!codec.OpenDecoder()) __builtin_trap();

    // Room for one block of 10 ms stereo at 48000 Hz, as the session offers.
    constexpr int kRoom = 1920;
    std::vector<int16_t> out(kRoom / 2 + 8, 0x3C3C);
    size_t pos = 0;
    int stalled = 0;
    while (pos < size) {
        const int inLen = static_cast<int>(size - pos);
        int consumed = -1;
        const int n = codec.Decode(data + pos, inLen, &consumed, out.data(), kRoom);
        if (n < 0 || n > kRoom || consumed < 0 || consumed > inLen) __builtin_trap();
        if (out[kRoom / 2] != 0x3C3C) __builtin_trap();
        if (consumed == 0) {
            // The library refused the front of the input: skip a byte, the
            // way a receiver that drops refused bytes would.
            if (++stalled > 1) {
                ++pos;
                stalled = 0;
            }
            continue;
        }
        stalled = 0;
        pos += static_cast<size_t>(consumed);
    }
    return 0;
}
