// The catalogue of coding combinations a user may choose: rates, sample rates and modes per coding type.
#pragma once

#include <cstdint>
#include <span>

namespace kestrel {

// Every function here is a pure look-up over constant tables; any thread.
// Coding rates are in bit/s, sample rates in Hz, modes are DM_ codes.

// The coding types the catalogue knows (PCM, lossless, apt-X, Enhanced apt-X,
// G.722, MPEG Layer II and III, both Opus types).
std::span<const int32_t> CatalogueCodingTypes();

// True for the types whose bit rate the user chooses (MPEG, Opus); the others
// derive it from the format (CodingParams::NominalCodingRate), except G.722,
// which offers its current rate only.
bool IsRateChosen(int32_t codingType);

// Bit rates offered for a type, ascending; empty when the rate is derived or
// (G.722) is the current rate, and for types outside the catalogue.
std::span<const int32_t> OfferedCodingRates(int32_t codingType);

// Sample rates offered for a type at a bit rate, in the order shown (highest
// first). MPEG rates restrict the sample rates to the MPEG-1 or the half rates.
std::span<const int32_t> OfferedSamplerates(int32_t codingType, int32_t codingRate);

// Modes offered for a type at a bit rate and sample rate, in the order shown.
std::span<const int32_t> OfferedDeviceModes(int32_t codingType, int32_t codingRate, int32_t samplerate);

// The mode a dialog shows for a stored mode: a stored joint stereo or dual
// mono becomes stereo where the type has neither; for Layer II at 32000 Hz or
// more the rates that allow only mono force mono and the rates that forbid
// mono turn mono into joint stereo. Returns -1 when the result is not offered.
int32_t SelectOfferedDeviceMode(int32_t codingType, int32_t codingRate, int32_t samplerate,
                                int32_t deviceMode);

// The bit rate a dialog shows for a stored rate: the rate itself when it is
// offered, else 128000. For a type without a rate list the stored rate.
int32_t SelectOfferedCodingRate(int32_t codingType, int32_t codingRate);

// The sample rate a dialog shows for a stored rate: the rate itself, else
// twice it, else half of it, whichever is offered first; -1 when none is.
int32_t SelectOfferedSamplerate(int32_t codingType, int32_t codingRate, int32_t samplerate);

}  // namespace kestrel
