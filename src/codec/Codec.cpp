// Choice of the codec implementation by coding type.
#include "codec/Codec.h"

namespace kestrel {

CCodec* SelectSessionCodec(int32_t codingType, CCodec& lossless, CCodec& opus) {
    switch (codingType) {
        case CT_LOSSLESS:
            return &lossless;
        // Both Opus coding types get the same Opus object.
        case CT_OPUS_VOICE:
        case CT_OPUS_MUSIC:
            return &opus;
        // PCM lands here too, as does every type not listed, so the session then has no codec
        // object at all.
        default:
            return nullptr;
    }
}

CCodec* SelectFileCodec(int32_t codingType, CCodec& mp2, CCodec& mp3) {
    switch (codingType) {
        case CT_MPEG_L2:
            return &mp2;
        case CT_MPEG_L3:
            return &mp3;
        default:
            return nullptr;
    }
}

}  // namespace kestrel
