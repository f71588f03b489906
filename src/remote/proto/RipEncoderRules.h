// The rules by which a coding set by a control application is normalised and checked against the medium.
#pragma once

#include <cstdint>

#include "codec/CodingParams.h"
#include "remote/proto/RipMessages.h"

namespace kestrel {

// The coding a RIP_SET_ENCODER body asks for, normalised by its type: PCM
// keeps mono and is stereo otherwise; G.711 and G.722 get their fixed rate,
// sample rate and mono; MPEG Layer II and III keep mono, stereo, joint and
// dual mono and are mono otherwise. The result is a cleared record
// (bi-directional) with the type, rate and mode, and the sample rate
// snapped by SnapRipSamplerate. False, with held left alone, for any other
// coding type. Any thread.
bool NormaliseRipEncoder(const RipCodingBody& body, CodingParams& held);

// The supported sample rate at or below hz: 8000, 16000, 22050, 24000,
// 32000, 44100 or 48000 (8000 for anything lower). Any thread.
int32_t SnapRipSamplerate(int32_t hz);

// The checks of a coding for a network or multicast destination (the same
// rules): PCM or MPEG Layer II or III only; the sample rate at least 16000;
// an MPEG rate rounded up to a valid MPEG rate, the sample rate halved or
// doubled where that rate asks for it, and the mode made mono or joint
// stereo for the rates that need it. False for another type (the coding is
// then unchanged). Any thread.
bool CheckRipNetworkEncoder(CodingParams& coding);

// The checks of a coding for an ISDN destination: G.711, G.722 or MPEG
// Layer II or III only; the rate one or two lines (64000 or 128000); the
// sample rate the type's own (G.711 8000, G.722 16000) or for MPEG 24000,
// 32000 or 48000. False for another type (the coding is then unchanged).
// Any thread.
bool CheckRipIsdnEncoder(CodingParams& coding);

}  // namespace kestrel
