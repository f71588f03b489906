// CSoundFileReader: what the audio hub needs of a sound-file reader (the WAVE reader of the media layer).
#pragma once

#include <cstdint>
#include <string>

#include "codec/CodingParams.h"

namespace kestrel {

// Reads a sound file as 16-bit PCM. The hub is given an implementation by
// its owner, so that audio/ does not depend on the file formats. One thread
// at a time.
class CSoundFileReader {
public:
    virtual ~CSoundFileReader() = default;
    // False when the file cannot be opened or is not a sound file.
    virtual bool Open(const std::string& path) = 0;
    // The file's format: CodingType CT_PCM for plain 16-bit PCM, its
    // Samplerate and DeviceMode (DM_MONO or DM_STEREO).
    virtual void GetParams(CodingParams& out) const = 0;
    // PCM bytes the file holds.
    virtual int64_t Length() const = 0;
    // Reads up to count bytes (whole sample frames); 0 at the end.
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
};

}  // namespace kestrel
