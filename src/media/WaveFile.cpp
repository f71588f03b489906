// CWaveFile: reads WAVE and raw MPEG audio files and writes Broadcast WAVE files chunk by chunk.
#include "media/WaveFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"
#include "media/MpegHeader.h"
#include "media/Riff.h"

namespace kestrel {
namespace {

// Stored as the data chunk's size while no audio has been counted, and used as the cap on a raw
// MPEG file's DataSize; sizes counted by Write stop one below it, so a real size never looks like
// this marker.
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFFu;
// The largest file the 32-bit RIFF size can describe; once a header is written, Write refuses
// audio that would take the file past it.
constexpr int64_t kMaxRiffFileBytes = 0xFFFFFFFFll;

// Offsets inside the "bext" chunk.
constexpr size_t kBextDescription = 0;
// The offsets follow the Broadcast WAVE layout: a 256-byte description, a 32-byte originator and
// reference, a 10-byte date, an 8-byte time and an 8-byte time reference; the bytes up to the
// coding history at 602 are only zeroed or kept here.
constexpr size_t kBextOriginator = 256;
constexpr size_t kBextOriginatorReference = 288;
constexpr size_t kBextOriginationDate = 320;
constexpr size_t kBextOriginationTime = 330;
constexpr size_t kBextTimeReference = 338;
constexpr size_t kBextCodingHistory = 602;

bool IsMpeg(int32_t codingType) {
    return codingType == CT_MPEG_L2 || codingType == CT_MPEG_L3;
}

// Values read from a file may exceed the int32_t fields they fill; anything above INT32_MAX
// becomes INT32_MAX rather than turning negative.
int32_t ClampToInt32(uint64_t v) {
    return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
}

// Writes text into a field of n bytes, cut so that a NUL always ends it.
void PutText(uint8_t* field, size_t n, const std::string& text) {
    std::memset(field, 0, n);
    // At most n - 1 bytes are copied, so a 300-byte description keeps only its first 255 bytes in
    // a 256-byte field.
    std::memcpy(field, text.data(), std::min(text.size(), n - 1));
}

void PutU32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The "fmt " chunk for the format; empty when it cannot be written.
std::vector<uint8_t> BuildFmt(const CodingParams& p) {
    uint16_t tag;
    switch (p.CodingType) {
        case CT_PCM:
            tag = WAVE_FORMAT_PCM;
            break;
        case CT_G711:
            tag = WAVE_FORMAT_ALAW;
            break;
        case CT_G711_ALT:
            tag = WAVE_FORMAT_MULAW;
            break;
        case CT_MPEG_L2:
            tag = WAVE_FORMAT_MPEG;
            break;
        case CT_MPEG_L3:
            tag = WAVE_FORMAT_MPEGLAYER3;
            break;
        default:
            return {};
    }
    uint16_t channels;
    switch (p.DeviceMode) {
        case DM_MONO:
            channels = 1;
            break;
        case DM_STEREO:
        case DM_JOINT_STEREO:
        case DM_DUAL_MONO:
            channels = 2;
            break;
        default:
            return {};
    }
    // A rate of 0 or below is refused like an unknown coding or mode: the empty result makes
    // WriteHeaderChunks fail, so no header is written.
    if (p.Samplerate <= 0) return {};
    const auto rate = static_cast<uint32_t>(p.Samplerate);

    ByteWriter w(40);
    w.U16(tag);
    w.U16(channels);
    w.U32(rate);
    // Average bytes per second: the coded bit rate over 8, or the rate of 16-bit audio when no bit
    // rate is set; 48000 Hz stereo gives 2 x 48000 x 16 / 8 = 192000.
    w.U32(p.CodingRate != 0 ? static_cast<uint32_t>(p.CodingRate) / 8 : channels * rate * 16 / 8);
    // Block alignment is 4 bytes for 16-bit stereo PCM and 2 for mono; every other format stores
    // the caller's FrameBytes.
    w.U16(static_cast<uint16_t>(tag == WAVE_FORMAT_PCM ? channels * 2 : p.FrameBytes));
    w.U16(IsMpeg(p.CodingType) ? 0 : 16);
    // The 22 extension bytes behind the size field make an 18 + 22 = 40-byte chunk, the size the
    // writer was given.
    if (tag == WAVE_FORMAT_MPEG) {
        w.U16(22);
        w.U16(2);  // Layer II
        w.U32(static_cast<uint32_t>(p.CodingRate));
        uint16_t mode = 1;
        switch (p.DeviceMode) {
            case DM_MONO:
                mode = 8;
                break;
            case DM_STEREO:
                mode = 1;
                break;
            case DM_JOINT_STEREO:
                mode = 3;
                break;
            case DM_DUAL_MONO:
                mode = 4;
                break;
        }
        w.U16(mode);
        w.U16(p.DeviceMode == DM_JOINT_STEREO ? 15 : 0);
        w.U16(1);                                 // no emphasis
        // Rates of 32000 Hz and above belong to MPEG-1; MPEG-2's halved rates, 16000 to 24000 Hz,
        // stay below.
        w.U16(p.Samplerate >= 32000 ? 0x10 : 0);  // MPEG-1
        w.U32(0);                                 // PTS
        w.U32(0);
    } else if (tag == WAVE_FORMAT_MPEGLAYER3) {
        w.U16(12);
        w.U16(1);  // id
        w.U32(2);  // padding off
        w.U16(static_cast<uint16_t>(p.FrameBytes));
        w.U16(1);     // frames per block
        w.U16(1393);  // codec delay
    } else {
        w.U16(0);
    }
    return w.Take();
}

// The "mext" chunk; empty for formats that have none.
std::vector<uint8_t> BuildMext(const CodingParams& p) {
    if (!IsMpeg(p.CodingType)) return {};
    ByteWriter w(12);
    w.U16(p.Samplerate == 22050 || p.Samplerate == 44100 ? 7 : 3);
    w.U16(static_cast<uint16_t>(p.FrameBytes));
    w.U16(3);  // ancillary data length
    w.Zeros(6);
    return w.Take();
}

// Samples for the fact chunk: PCM counts 16-bit values over all channels, MPEG counts 1152 per
// whole frame, and anything else one per byte; 4170 bytes of 417-byte frames give 10 x 1152 =
// 11520.
uint32_t FactSampleCount(const CodingParams& p, uint32_t dataSize) {
    switch (p.CodingType) {
        case CT_PCM:
            return dataSize / 2;
        case CT_MPEG_L2:
        case CT_MPEG_L3: {
            // A writer that never said how long its frames are gets no count
            // rather than a division by zero.
            if (p.FrameBytes <= 0) return 0;
            uint64_t samples = uint64_t{dataSize / static_cast<uint32_t>(p.FrameBytes)} * 1152;
            return static_cast<uint32_t>(std::min<uint64_t>(samples, UINT32_MAX));
        }
        default:
            return dataSize;
    }
}

// A "bext" chunk: the creation stamp from `kept` when the file already had
// one, otherwise from the local clock now; the texts always anew.
std::vector<uint8_t> BuildBext(const CodingParams& p, const CWaveFile& f, const uint8_t* kept) {
    std::vector<uint8_t> bext(CWaveFile::kBextBytes, 0);
    if (kept != nullptr) {
        // Copying the whole old chunk keeps its date, time and time reference; the texts below
        // overwrite only their own fields.
        std::memcpy(bext.data(), kept, bext.size());
    } else {
        time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char text[32];
        std::snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
        // Exactly 10 and 8 characters are copied, so each field is filled without the NUL that
        // snprintf adds.
        std::memcpy(&bext[kBextOriginationDate], text, std::min<size_t>(std::strlen(text), 10));
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        std::memcpy(&bext[kBextOriginationTime], text, std::min<size_t>(std::strlen(text), 8));
        // Samples since local midnight: 14:05:09 at 48000 Hz gives 50709 x 48000 = 2434032000,
        // stored as two little-endian halves with the low word first.
        uint64_t seconds = static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
        uint64_t reference = seconds * static_cast<uint32_t>(std::max(p.Samplerate, 0));
        PutU32(&bext[kBextTimeReference], static_cast<uint32_t>(reference));
        PutU32(&bext[kBextTimeReference + 4], static_cast<uint32_t>(reference >> 32));
    }
    // The texts are rebuilt on every write, so a Description set before Close reaches the file at
    // the final rewrite.
    PutText(&bext[kBextDescription], 256, f.Description);
    PutText(&bext[kBextOriginator], 32, f.Originator);
    PutText(&bext[kBextOriginatorReference], 32, f.OriginatorReference);
    PutText(&bext[kBextCodingHistory], 256, BwfCodingHistory(p, f.SourceText));
    return bext;
}

}  // namespace

// Builds comma-separated fields: 48000 Hz stereo MP3 at 128000 bit/s with the source text Studio
// gives A=MPEG1L3,F=48000,B=128,W=16,M=Stereo,T=Studio. Mono PCM at 8000 or 12000 Hz gets an extra
// line ahead of it.
std::string BwfCodingHistory(const CodingParams& p, const std::string& sourceText) {
    std::string h;
    if (p.CodingType == CT_PCM && p.DeviceMode == DM_MONO) {
        if (p.Samplerate == 8000) h += "A=G711,F=8000,B=64,M=Mono,T=Telephone\r\n";
        if (p.Samplerate == 12000) h += "A=G722,F=16000,B=64,M=Mono,T=ISDN codec\r\n";
    }
    switch (p.CodingType) {
        case CT_PCM:
            h += "A=PCM,";
            break;
        case CT_G711:
        case CT_G711_ALT:
            h += "A=G711,";
            break;
        case CT_G722:
            h += "A=G722,";
            break;
        case CT_MPEG_L2:
            h += p.Samplerate <= 24000 ? "A=MPEG2L2," : "A=MPEG1L2,";
            break;
        case CT_MPEG_L3:
            h += p.Samplerate <= 24000 ? "A=MPEG2L3," : "A=MPEG1L3,";
            break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "F=%lu,",
                  static_cast<unsigned long>(static_cast<uint32_t>(p.Samplerate)));
    h += text;
    if (IsMpeg(p.CodingType)) {
        std::snprintf(text, sizeof text, "B=%lu,W=16,",
                      static_cast<unsigned long>(static_cast<uint32_t>(p.CodingRate) / 1000));
        h += text;
    } else {
        h += "W=16,";
    }
    switch (p.DeviceMode) {
        case DM_MONO:
            h += "M=Mono";
            break;
        case DM_STEREO:
            h += "M=Stereo";
            break;
        case DM_JOINT_STEREO:
            h += "M=JointStereo";
            break;
        case DM_DUAL_MONO:
            h += "M=DualChannel";
            break;
    }
    h += ",T=";
    h += sourceText;
    // Cut to 255 bytes so that PutText's 256-byte field holds the whole history with its NUL.
    if (h.size() > 255) h.resize(255);
    return h;
}

CWaveFile::CWaveFile() {
    Params.Clear();
}

CWaveFile::~CWaveFile() {
    Close();
}

// Closes without touching the header; the open paths use it after a header failed, so nothing more
// is written.
void CWaveFile::CloseFile() {
    File.Close();
    Mode = kModeClosed;
}

bool CWaveFile::Open(const std::string& path, int mode) {
    Close();
    DataOffset = 0;
    DataSize = 0;
    ReadPos = 0;
    if (mode == kModeRead) {
        Path = path;
        if (!File.Open(Path, CFile::Access::kRead)) return false;
        Mode = kModeRead;
        if (!ReadHeaderChunks()) {
            CloseFile();
            return false;
        }
        return true;
    }
    if (mode == kModeWrite) {
        // Only a written file gets Extension appended; a read opens the path exactly as given.
        Path = path + Extension;
        BitsPerSample = 16;
        if (!File.Open(Path, CFile::Access::kCreate)) return false;
        Mode = kModeWrite;
        if (!WriteHeaderChunks()) {
            CloseFile();
            return false;
        }
        return true;
    }
    return false;
}

// The header is rewritten with the final sizes and the file is synced; the sync runs even after a
// failed rewrite, and false reports either failure.
bool CWaveFile::Close() {
    bool ok = true;
    if (Mode == kModeWrite) {
        ok = WriteHeaderChunks();
        ok = File.Sync() && ok;
    }
    CloseFile();
    return ok;
}

uint32_t CWaveFile::Read(void* buffer, uint32_t count) {
    // Reading is bounded by DataSize, so chunks behind the data are never returned as audio.
    if (Mode != kModeRead || ReadPos >= DataSize || count == 0) return 0;
    uint32_t want = std::min(count, DataSize - ReadPos);
    // Each call seeks to DataOffset + ReadPos, so seeks made between calls, such as chunk walks,
    // cannot shift the stream.
    int64_t at = DataOffset + ReadPos;
    if (File.Seek(at, CFile::Origin::kBegin) != at) return 0;
    int64_t got = File.Read(buffer, want);
    if (got <= 0) return 0;
    ReadPos += static_cast<uint32_t>(got);
    return static_cast<uint32_t>(got);
}

bool CWaveFile::Write(const void* buffer, uint32_t count) {
    if (Mode != kModeWrite) return false;
    if (count == 0) return true;
    // Audio is always appended at the end, because the header rewrites move the file position.
    int64_t end = File.Seek(0, CFile::Origin::kEnd);
    if (end < 0) return false;
    // Past 4 GiB the RIFF and data sizes would wrap and the file would lie
    // about its own length; the owner has to start another file.
    if (HeaderWritten() && end + count > kMaxRiffFileBytes) return false;
    if (!File.Write(buffer, count)) {
        // Describe what reached the file, so the header at Close() matches it.
        int64_t size = File.Size();
        if (size > DataOffset)
            DataSize = static_cast<uint32_t>(std::min<int64_t>(size - DataOffset, kUnknownDataSize - 1));
        return false;
    }
    DataSize = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{DataSize} + count, kUnknownDataSize - 1));
    return true;
}

// A RIFF/WAVE start picks the chunk parser; anything else of at least 4 bytes is tried as raw MPEG
// with a frame header at byte 0.
bool CWaveFile::ReadHeaderChunks() {
    Params.Clear();
    BitsPerSample = 0;
    int64_t fileSize = File.Size();
    if (fileSize < 0) return false;
    uint8_t first[12];
    int64_t got = File.Read(first, sizeof first);
    if (got == 12 && IsRiffWaveHeader(first)) return ReadWaveChunks(fileSize);
    if (got < 4) return false;
    return ProbeMpeg(fileSize);
}

bool CWaveFile::ReadWaveChunks(int64_t fileSize) {
    RiffChunk fmt;
    if (!LocateRiffChunk(File, "fmt ", &fmt)) return false;
    // At most kMaxFmtBytes are read, whatever size the chunk claims; ParseWaveFormat then refuses
    // a read of fewer than 16 bytes.
    std::vector<uint8_t> bytes(std::min<size_t>(fmt.size, kMaxFmtBytes));
    int64_t got = ReadChunkData(File, fmt, bytes.data(), bytes.size());
    WaveFormatFields f;
    if (got < 0 || !ParseWaveFormat(std::span(bytes.data(), static_cast<size_t>(got)), &f)) return false;

    switch (f.formatTag) {
        case WAVE_FORMAT_PCM:
            Params.CodingType = CT_PCM;
            break;
        case WAVE_FORMAT_ALAW:
            Params.CodingType = CT_G711;
            break;
        case WAVE_FORMAT_MULAW:
            Params.CodingType = CT_G711_ALT;
            break;
        case WAVE_FORMAT_MPEG:
            Params.CodingType = CT_MPEG_L2;
            break;
        case WAVE_FORMAT_MPEGLAYER3:
            Params.CodingType = CT_MPEG_L3;
            break;
        default:
            return false;
    }
    if (f.channels == 1) {
        Params.DeviceMode = DM_MONO;
    } else if (f.channels == 2) {
        Params.DeviceMode = DM_STEREO;
    } else {
        return false;
    }
    // A rate of 0 (or one that does not fit the format record) is a damaged
    // header; every user of the file would divide by it.
    if (f.samplesPerSec == 0 || f.samplesPerSec > INT32_MAX) return false;
    Params.Samplerate = static_cast<int32_t>(f.samplesPerSec);
    Params.FrameBytes = f.blockAlign;
    BitsPerSample = f.bitsPerSample;

    if (f.formatTag == WAVE_FORMAT_MPEG) {
        // Both the declared extension size and the bytes actually present must cover the 22 bytes
        // before any of them is read.
        if (f.extraSize < 22 || f.extra.size() < 22) return false;
        ByteReader ext(f.extra);
        uint16_t layer = ext.U16();
        if (layer == 2) {
            Params.CodingType = CT_MPEG_L2;
        } else if (layer == 4) {
            Params.CodingType = CT_MPEG_L3;
        } else {
            return false;
        }
        Params.CodingRate = ClampToInt32(ext.U32());
        switch (ext.U16()) {
            case 1:
                Params.DeviceMode = DM_STEREO;
                break;
            case 2:
                Params.DeviceMode = DM_JOINT_STEREO;
                break;
            case 4:
                Params.DeviceMode = DM_DUAL_MONO;
                break;
            case 8:
                Params.DeviceMode = DM_MONO;
                break;
            default:
                break;  // keep the mode of the channel count
        }
        // Neither MPEG format keeps the block alignment as its frame length: FrameBytes stays 0.
        Params.FrameBytes = 0;
    } else if (f.formatTag == WAVE_FORMAT_MPEGLAYER3) {
        if (f.extraSize < 12 || f.extra.size() < 12) return false;
        // The bit rate comes from the average byte rate: 16000 bytes/s x 8 = 128000 bit/s.
        Params.CodingRate = ClampToInt32(uint64_t{f.avgBytesPerSec} * 8);
        Params.FrameBytes = 0;
    }

    RiffChunk data;
    if (!LocateRiffChunk(File, "data", &data)) return false;
    DataOffset = data.dataOffset;
    // The stored size is cut to the bytes the file holds, so the 0xFFFFFFFF marker of an
    // unfinished file, or a truncated file, reads as the data up to its end.
    DataSize = static_cast<uint32_t>(std::min<int64_t>(data.size, fileSize - data.dataOffset));
    return true;
}

// Raw MPEG needs a frame header at byte 0; the whole file, up to 0xFFFFFFFF bytes, then counts as
// data, and the frame length is not copied.
bool CWaveFile::ProbeMpeg(int64_t fileSize) {
    uint8_t h[4];
    if (File.Seek(0, CFile::Origin::kBegin) != 0 || File.Read(h, 4) != 4) return false;
    MpegFrameHeader frame;
    if (!ParseMpegFrameHeader(h, &frame)) return false;
    Params.CodingType = frame.codingType;
    Params.Samplerate = frame.samplerate;
    Params.CodingRate = frame.codingRate;
    Params.DeviceMode = frame.deviceMode;
    DataOffset = 0;
    DataSize = static_cast<uint32_t>(std::min<int64_t>(fileSize, kUnknownDataSize));
    return true;
}

// An existing chunk is overwritten in place and must keep its size, since it cannot grow there; a
// new one is appended unpadded, the layout FindRiffChunk's exact walk expects. Size 0 writes
// nothing and succeeds.
bool CWaveFile::WriteChunk(const char* id, const uint8_t* data, size_t size) {
    if (size == 0) return true;
    RiffChunk found;
    if (FindRiffChunk(File, id, &found)) {
        if (found.size != size) return false;
        if (File.Seek(found.dataOffset, CFile::Origin::kBegin) != found.dataOffset) return false;
        return File.Write(data, size);
    }
    uint8_t header[8];
    std::memcpy(header, id, 4);
    PutU32(header + 4, static_cast<uint32_t>(size));
    return File.Seek(0, CFile::Origin::kEnd) >= 0 && File.Write(header, 8) && File.Write(data, size);
}

// Runs at Open and again at Close. On the first run each chunk is appended in turn, so the data
// header ends up last with the audio behind it; on the rewrite each chunk is found and overwritten
// in place.
bool CWaveFile::WriteHeaderChunks() {
    if (!HeaderWritten()) return true;
    std::vector<uint8_t> fmt = BuildFmt(Params);
    if (fmt.empty()) return false;

    int64_t fileSize = File.Size();
    if (fileSize < 0) return false;
    uint8_t riff[12];
    std::memcpy(riff, "RIFF", 4);
    // While the file is new this wraps to a huge value, which readers take,
    // like the data size of 0xFFFFFFFF, as "to the end of the file".
    PutU32(riff + 4, static_cast<uint32_t>(fileSize - 8));
    std::memcpy(riff + 8, "WAVE", 4);
    // Writing these 12 bytes first makes a new file 12 bytes long, so the chunk walks that follow
    // start behind them and new chunks are appended there.
    if (File.Seek(0, CFile::Origin::kBegin) != 0 || !File.Write(riff, sizeof riff)) return false;

    if (!WriteChunk("fmt ", fmt.data(), fmt.size())) return false;
    if (WriteBext) {
        // On the rewrite at close the creation stamp of the first write stays.
        std::vector<uint8_t> kept(kBextBytes);
        RiffChunk old;
        bool haveOld = FindRiffChunk(File, "bext", &old) && old.size == kBextBytes &&
                       ReadChunkData(File, old, kept.data(), kept.size()) == static_cast<int64_t>(kBextBytes);
        std::vector<uint8_t> bext = BuildBext(Params, *this, haveOld ? kept.data() : nullptr);
        if (!WriteChunk("bext", bext.data(), bext.size())) return false;
        std::vector<uint8_t> mext = BuildMext(Params);
        if (!WriteChunk("mext", mext.data(), mext.size())) return false;
    }
    uint8_t fact[4];
    PutU32(fact, FactSampleCount(Params, DataSize));
    if (!WriteChunk("fact", fact, sizeof fact)) return false;

    uint8_t dataHeader[8];
    std::memcpy(dataHeader, "data", 4);
    PutU32(dataHeader + 4, DataSize != 0 ? DataSize : kUnknownDataSize);
    RiffChunk data;
    if (FindRiffChunk(File, "data", &data)) {
        // The header sits 8 bytes before the data offset; only its size changes, and the audio
        // behind it stays untouched.
        if (File.Seek(data.dataOffset - 8, CFile::Origin::kBegin) != data.dataOffset - 8) return false;
        if (!File.Write(dataHeader, 8)) return false;
        DataOffset = data.dataOffset;
        return true;
    }
    int64_t end = File.Seek(0, CFile::Origin::kEnd);
    if (end < 0 || !File.Write(dataHeader, 8)) return false;
    // The audio begins right behind this header, which has to stay the file's last chunk because
    // Write appends at the end.
    DataOffset = end + 8;
    return true;
}

}  // namespace kestrel
