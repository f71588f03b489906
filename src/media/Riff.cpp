// RIFF/WAVE helpers shared by the wave file classes: chunk walk and the common "fmt " fields.
#include "media/Riff.h"

#include <algorithm>
#include <cstring>

#include "base/ByteReader.h"

namespace kestrel {
namespace {

// Real files carry a handful of chunks; this only stops a file made of
// millions of empty chunk headers from holding the caller for minutes.
constexpr int kMaxChunksWalked = 65536;

bool Walk(CFile& file, const char* id, bool padded, RiffChunk* out, bool* sawOdd) {
    int64_t fileSize = file.Size();
    if (fileSize < 0) return false;
    int64_t pos = kRiffHeaderBytes;
    for (int walked = 0; walked < kMaxChunksWalked && pos + 8 <= fileSize; ++walked) {
        uint8_t header[8];
        if (file.Seek(pos, CFile::Origin::kBegin) != pos || file.Read(header, 8) != 8) return false;
        uint32_t size = ByteReader(header + 4, 4).U32();
        if (std::memcmp(header, id, 4) == 0) {
            if (size == 0) return false;
            out->dataOffset = pos + 8;
            out->size = size;
            return true;
        }
        if (size & 1) *sawOdd = true;
        pos += 8 + static_cast<int64_t>(size) + (padded ? (size & 1) : 0);
    }
    return false;
}

}  // namespace

bool IsRiffWaveHeader(std::span<const uint8_t> first12) {
    return first12.size() >= 12 && std::memcmp(first12.data(), "RIFF", 4) == 0 &&
           std::memcmp(first12.data() + 8, "WAVE", 4) == 0;
}

bool FindRiffChunk(CFile& file, const char* id, RiffChunk* out) {
    bool sawOdd = false;
    return Walk(file, id, false, out, &sawOdd);
}

bool LocateRiffChunk(CFile& file, const char* id, RiffChunk* out) {
    bool sawOdd = false;
    if (Walk(file, id, false, out, &sawOdd)) return true;
    // Without an odd-sized chunk both walks are the same.
    return sawOdd && Walk(file, id, true, out, &sawOdd);
}

bool ParseWaveFormat(std::span<const uint8_t> chunk, WaveFormatFields* out) {
    if (chunk.size() < 16) return false;
    ByteReader r(chunk);
    WaveFormatFields f;
    f.formatTag = r.U16();
    f.channels = r.U16();
    f.samplesPerSec = r.U32();
    f.avgBytesPerSec = r.U32();
    f.blockAlign = r.U16();
    f.bitsPerSample = r.U16();
    if (chunk.size() >= 18) {
        f.extraSize = r.U16();
        f.extra = chunk.subspan(18, std::min<size_t>(f.extraSize, chunk.size() - 18));
    }
    *out = f;
    return true;
}

int64_t ReadChunkData(CFile& file, const RiffChunk& chunk, uint8_t* buffer, size_t maxBytes) {
    size_t want = std::min<size_t>(chunk.size, maxBytes);
    if (file.Seek(chunk.dataOffset, CFile::Origin::kBegin) != chunk.dataOffset) return -1;
    return file.Read(buffer, want);
}

}  // namespace kestrel
