// CodingParams: the 72-byte audio format record of a session, with its codes and rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

// Coding types. The numbers are stored in files and sent on the wire. Most
// are single bits so that a set of types can be a mask; 80, 96, 97 and 272
// are not, and pass a mask test whenever one of their bits is in the mask.
enum CodingTypeCode : int32_t {
    CT_NONE = 0,
    CT_PCM = 1,
    CT_G711 = 2,
    CT_G711_ALT = 4,
    CT_G722 = 8,
    CT_MPEG_L1 = 16,
    CT_MPEG_L2 = 32,
    CT_MPEG_L3 = 64,
    CT_LOSSLESS = 80,
    CT_OPUS_VOICE = 96,
    CT_OPUS_MUSIC = 97,
    CT_APTX = 256,
    CT_ENH_APTX = 272,
    // Audio that the WAVE reader decoded from a compressed file; never a session.
    CT_WAVE_DECODED = 4096,
};

// Channel modes.
enum DeviceModeCode : int32_t {
    DM_MONO = 10,
    DM_MONO_MIX = 11,  // capture only: mono session summing two input channels; never stored
    DM_STEREO = 20,
    DM_JOINT_STEREO = 21,
    DM_DUAL_MONO = 22,
};

// Which way the audio of a session flows.
enum DirectionCode : int32_t {
    DIR_BIDIRECTIONAL = 0,
    DIR_TRANSMIT_ONLY = 16,  // nothing is decoded
    DIR_RECEIVE_ONLY = 32,   // nothing is encoded
};

// Network buffering mode of a destination and the sub-mode of Type 3.
enum NetTypeCode : int32_t {
    NT_TYPE1 = 0,
    NT_TYPE2 = 10,
    NT_TYPE3 = 20,
};
enum NetSubTypeCode : int32_t {
    NST_RELIABLE = 0,
    NST_LOW_DELAY = 10,
    NST_FIXED_DELAY = 20,
};

// The session audio record. A plain value copied whole; its byte image (host
// order on a little-endian machine) is stored in the phonebook and sent in the
// stream's parameter message, so the layout below is fixed.
// All members may be called from any thread on a record the caller owns.
struct CodingParams {
    int32_t CodingType;
    int32_t CodingRate;  // bit/s
    int32_t Samplerate;  // Hz
    int32_t DeviceMode;
    int32_t FrameBytes;  // bytes of one coded frame; 0 or less = not yet computed
    int32_t Direction;
    int32_t AptxOption;  // compared only for CT_APTX
    uint8_t Reserved[42];
    uint8_t Padding[2];

    static constexpr size_t kBytes = 72;

    // All zero except AptxOption = 1.
    void Clear();
    static CodingParams Cleared();

    // Normalises a record chosen by a user, a peer or a file and fills the
    // derived fields. shortFrames selects the short G.711/G.722 frames;
    // keepRate leaves CodingRate alone. Returns false when a coded type has
    // no sample rate (the normalisation of the type is then already applied).
    bool Complete(bool shortFrames, bool keepRate);

    // Bytes of one coded frame; 0 for types without a frame rule.
    int ComputeFrameBytes(bool shortFrames) const;
    // The bit rate the format implies; CodingRate itself for the types whose
    // rate the user chooses (MPEG, Opus) and for unknown types.
    int NominalCodingRate() const;
    // Nominal duration of one frame in ms; 0 when unknown. Stereo PCM and
    // lossless frames count twice the duration of mono ones, so the delay
    // buffers size PCM and lossless frames by their samples instead.
    int FrameDurationMs() const;
    // True when both records need the same codec instance.
    bool SameFormat(const CodingParams& other) const;
    // The session label, e.g. "OPUS-M S 48kHz 128kbps "; empty for an unknown type.
    std::string Describe() const;

    // Channels of this record: 1 for DM_MONO and DM_MONO_MIX, else 2.
    int Channels() const;

    // The 72-byte little-endian image, reserved bytes included.
    void ToBytes(uint8_t out[kBytes]) const;
    static CodingParams FromBytes(const uint8_t in[kBytes]);
};

static_assert(sizeof(CodingParams) == 72);
static_assert(offsetof(CodingParams, CodingType) == 0);
static_assert(offsetof(CodingParams, CodingRate) == 4);
static_assert(offsetof(CodingParams, Samplerate) == 8);
static_assert(offsetof(CodingParams, DeviceMode) == 12);
static_assert(offsetof(CodingParams, FrameBytes) == 16);
static_assert(offsetof(CodingParams, Direction) == 20);
static_assert(offsetof(CodingParams, AptxOption) == 24);
static_assert(offsetof(CodingParams, Reserved) == 28);
static_assert(offsetof(CodingParams, Padding) == 70);

// Channel count of a device mode: 1 for DM_MONO and DM_MONO_MIX, else 2.
int ChannelsOfMode(int32_t deviceMode);

// Label of a coding type as used in session labels ("OPUS-M "), nullptr for
// a code without one.
const char* CodingTypeLabel(int32_t codingType);
// Label of a device mode in session labels ("JS "), "" for other modes.
const char* DeviceModeLabel(int32_t deviceMode);
// Dialog texts of a device mode ("JointStereo - Music/Programme") and their
// short forms ("Joint"); "" for a mode that is never shown.
const char* DeviceModeText(int32_t deviceMode);
const char* DeviceModeShortText(int32_t deviceMode);

// English text of a buffering mode: "Type 1", "Type 2", "Type 3, low delay",
// "Type 3, 1.5s"...; "" for an unknown NetType. Any sub-mode other than low
// delay and fixed delay reads as reliable.
std::string NetTypeText(int32_t netType, int32_t netSubType, int32_t fixedDelayMs);
// Help texts of the three buffering modes shown in the destination dialog.
extern const char* const kNetType1Help;
extern const char* const kNetType2Help;
extern const char* const kNetType3Help;

}  // namespace kestrel
