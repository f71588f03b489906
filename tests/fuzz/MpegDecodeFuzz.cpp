// Fuzz target: the Layer II and Layer III decoders fed an arbitrary file in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/Mp2Codec.h"
#include "codec/Mp3Codec.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the decoder, how it takes input and the block
    // size; the rest is the file.
    const uint8_t how = data[0];
    ++data;
    --size;
    CMp2Codec mp2;
    CMp3Codec mp3;
    CCodec* codec = &mp2;
    bool opened;
    if ((how & 3) == 0) {
        opened = mp2.OpenDecoder();
    } else {
        codec = &mp3;
        opened = (how & 3) == 1 ? mp3.OpenDecoder() : mp3.OpenDecoderStreaming();
    }
    if (!opened) __builtin_trap();
    const size_t block = 64 + (how >> 2) * 160;
    constexpr int kRoom = 4608;
    std::vector<int16_t> out(kRoom / 2 + 8, 0x3C3C);

    size_t pos = 0;
    int idle = 0;
    // Bounded: every call either takes input or gives audio, and the engine
    // holds only so many frames.
    for (int calls = 0; calls < 100000 && idle < 2; ++calls) {
        const int inLen = static_cast<int>(std::min(block, size - pos));
        int consumed = -1;
        const int n = codec->Decode(inLen > 0 ? data + pos : nullptr, inLen, &consumed, out.data(), kRoom);
        if (n < 0 || n > kRoom || consumed < 0 || consumed > inLen) __builtin_trap();
        if (out[kRoom / 2] != 0x3C3C) __builtin_trap();
        pos += static_cast<size_t>(consumed);
        idle = (n == 0 && consumed == 0) ? idle + 1 : 0;
    }
    return 0;
}
