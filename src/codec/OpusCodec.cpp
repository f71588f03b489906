// COpusCodec over libopus.
#include "codec/OpusCodec.h"

#include <opus/opus.h>

#include <algorithm>

namespace kestrel {
namespace {

int ChannelsOf(const CodingParams& params) {
    return params.DeviceMode == DM_MONO ? 1 : 2;
}
int FrameSamples(const CodingParams& params) {
    return params.Samplerate * 20 / 1000;
}

}  // namespace

COpusCodec::~COpusCodec() {
    CloseDecoder();
    CloseEncoder();
}

int COpusCodec::GetDecodeFrameBytes(const CodingParams& params) {
    return GetEncodeFrameBytes(params);
}

int COpusCodec::GetEncodeFrameBytes(const CodingParams& params) {
    return FrameSamples(params) * 2 * ChannelsOf(params);
}

void COpusCodec::SetDecodeParams(const CodingParams& params) {
    decodeParams_ = params;
}

void COpusCodec::SetEncodeParams(const CodingParams& params) {
    encodeParams_ = params;
}

bool COpusCodec::OpenEncoder() {
    CloseEncoder();
    const CodingParams& p = encodeParams_;
    const int channels = ChannelsOf(p);
    const int application = p.CodingType == CT_OPUS_VOICE ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(p.Samplerate, channels, application, &error);
    if (encoder == nullptr || error != OPUS_OK) {
        if (encoder != nullptr) opus_encoder_destroy(encoder);
        return false;
    }
    if (opus_encoder_ctl(encoder, OPUS_SET_VBR(0)) != OPUS_OK ||
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(p.CodingRate)) != OPUS_OK) {
        opus_encoder_destroy(encoder);
        return false;
    }
    encoder_ = encoder;
    if (!ApplyLossProtection()) {
        CloseEncoder();
        return false;
    }
    encodeFrameSamples_ = FrameSamples(p);
    encodePcmBytes_ = encodeFrameSamples_ * 2 * channels;
    encodePacketBytes_ = p.FrameBytes > 0 ? p.FrameBytes : p.ComputeFrameBytes(true);
    if (encodePacketBytes_ <= 0) {
        CloseEncoder();
        return false;
    }
    return true;
}

void COpusCodec::CloseEncoder() {
    if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
    encoder_ = nullptr;
}

int COpusCodec::Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (encoder_ == nullptr || pcm == nullptr || consumed == nullptr || out == nullptr) return 0;
    if (outCap < encodePacketBytes_ || pcmLen < encodePcmBytes_) return 0;
    // The stream has no length field, so a packet must be exactly
    // FrameBytes long. The library rounds the constant rate to whole bytes
    // and caps it per channel, which for some rates gives a byte more or
    // less: the limit removes the extra byte and padding restores a short
    // packet.
    const int length = opus_encode(encoder_, pcm, encodeFrameSamples_, out, encodePacketBytes_);
    if (length <= 0) return 0;
    if (length < encodePacketBytes_ && opus_packet_pad(out, length, encodePacketBytes_) != OPUS_OK) return 0;
    *consumed = encodePcmBytes_;
    return encodePacketBytes_;
}

bool COpusCodec::OpenDecoder() {
    CloseDecoder();
    const int channels = ChannelsOf(decodeParams_);
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(decodeParams_.Samplerate, channels, &error);
    if (decoder == nullptr || error != OPUS_OK) {
        if (decoder != nullptr) opus_decoder_destroy(decoder);
        return false;
    }
    decoder_ = decoder;
    decodeChannels_ = channels;
    decodeFrameSamples_ = FrameSamples(decodeParams_);
    decodePcmBytes_ = decodeFrameSamples_ * 2 * channels;
    return true;
}

void COpusCodec::CloseDecoder() {
    if (decoder_ != nullptr) opus_decoder_destroy(decoder_);
    decoder_ = nullptr;
}

int COpusCodec::Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (decoder_ == nullptr || in == nullptr || consumed == nullptr || out == nullptr) return 0;
    // An empty packet would ask the library to conceal a lost one.
    if (inLen <= 0 || outCap < decodePcmBytes_) return 0;
    // The limit is in samples per channel: a packet of up to 120 ms must not
    // write past the room the caller offered.
    const int maxSamples = outCap / (2 * decodeChannels_);
    const int samples = opus_decode(decoder_, in, inLen, out, maxSamples, 0);
    // A packet the library refuses will not decode on a later try either:
    // left in place it would stop every packet behind it.
    *consumed = inLen;
    if (samples <= 0) return 0;
    return samples * decodeChannels_ * 2;
}

int COpusCodec::ConcealLost(int16_t* out, int outCap) {
    if (decoder_ == nullptr || out == nullptr || outCap < decodePcmBytes_) return 0;
    // Without a packet the library extends what it decoded last, for
    // exactly the frame length asked.
    const int samples = opus_decode(decoder_, nullptr, 0, out, decodeFrameSamples_, 0);
    if (samples <= 0) return 0;
    return samples * decodeChannels_ * 2;
}

bool COpusCodec::CarriesRedundancy(const uint8_t* packet, int length) {
    if (packet == nullptr || length <= 1) return false;
    unsigned char toc = 0;
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    if (opus_packet_parse(packet, length, &toc, frames, sizes, nullptr) <= 0 || sizes[0] <= 0) return false;
    // Configurations below 16 have a speech layer; only it carries
    // redundancy. Its first bits are the voice activity flag and the
    // redundancy flag of the first channel, each coded as one even-odds
    // bit, which the range coder leaves as the top bits of the first byte.
    if ((toc >> 3) >= 16) return false;
    return (frames[0][0] & 0x40) != 0;
}

int COpusCodec::DecodeRecovered(const uint8_t* next, int nextLen, int16_t* out, int outCap) {
    if (decoder_ == nullptr || out == nullptr || outCap < decodePcmBytes_) return 0;
    if (!CarriesRedundancy(next, nextLen)) return 0;
    const int samples = opus_decode(decoder_, next, nextLen, out, decodeFrameSamples_, 1);
    if (samples <= 0) return 0;
    return samples * decodeChannels_ * 2;
}

bool COpusCodec::SetLossProtection(bool on, int expectedLossPercent) {
    protection_ = on;
    expectedLossPercent_ = std::clamp(expectedLossPercent, 0, 100);
    return encoder_ == nullptr || ApplyLossProtection();
}

bool COpusCodec::ApplyLossProtection() {
    return opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(protection_ ? 1 : 0)) == OPUS_OK &&
           opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(protection_ ? expectedLossPercent_ : 0)) ==
               OPUS_OK;
}

}  // namespace kestrel
