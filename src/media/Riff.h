// RIFF/WAVE helpers shared by the wave file classes: chunk walk and the common "fmt " fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/File.h"

namespace kestrel {

// WAVE format tags the files of this program use.
enum WaveFormatTag : uint16_t {
    WAVE_FORMAT_PCM = 0x0001,
    WAVE_FORMAT_ALAW = 0x0006,
    WAVE_FORMAT_MULAW = 0x0007,
    WAVE_FORMAT_MPEG = 0x0050,
    WAVE_FORMAT_MPEGLAYER3 = 0x0055,
};

// Size of the "RIFF", size, "WAVE" header at the start of the file.
constexpr int64_t kRiffHeaderBytes = 12;

// Where one chunk's data lies in the file.
struct RiffChunk {
    int64_t dataOffset = 0;  // first byte behind the 8-byte chunk header
    uint32_t size = 0;       // size as stored in the header
};

// True when the 12 bytes are "RIFF", a size and "WAVE".
bool IsRiffWaveHeader(std::span<const uint8_t> first12);

// Finds the first chunk named id (4 characters) by walking the chunk headers
// from byte 12, each chunk followed directly by the next (sizes are not
// rounded to even numbers). A matching chunk of size 0 counts as not found.
// The walk ends at the end of the file and after a bounded number of chunks,
// so a hostile file cannot make it run long. False when not found or on a
// read error. The file position is left undefined.
bool FindRiffChunk(CFile& file, const char* id, RiffChunk* out);

// As FindRiffChunk, but when the exact walk does not find the chunk, walks
// again skipping the pad byte behind each odd-sized chunk, as files of other
// programs are laid out.
bool LocateRiffChunk(CFile& file, const char* id, RiffChunk* out);

// The fields every "fmt " chunk starts with (WAVEFORMATEX).
struct WaveFormatFields {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;  // 0 when the chunk has no size field for it
    // The extension behind the 18 bytes: min(extraSize, bytes present).
    std::span<const uint8_t> extra;
};

// Parses the first bytes of a "fmt " chunk. False when fewer than the 16
// bytes of the fixed fields are given. extra points into chunk.
bool ParseWaveFormat(std::span<const uint8_t> chunk, WaveFormatFields* out);

// Reads at most maxBytes of a chunk's data from the file into a buffer of
// that size; returns the count read (-1 on a read error). Reads stop at the
// end of the file.
int64_t ReadChunkData(CFile& file, const RiffChunk& chunk, uint8_t* buffer, size_t maxBytes);

}  // namespace kestrel
