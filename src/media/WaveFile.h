// CWaveFile: reads WAVE and raw MPEG audio files and writes Broadcast WAVE files chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/CodingParams.h"
#include "platform/File.h"

namespace kestrel {

// Reading (mode 10) takes the format and the position of the audio data from
// a RIFF/WAVE file ("fmt " and "data"; PCM, A-law, mu-law, MPEG Layer II and
// III) or from the first frame header of a raw MPEG audio file.
//
// Writing (mode 20) creates the file and writes its header at once: "RIFF",
// "fmt ", with WriteBext also "bext" (and "mext" for MPEG), "fact" and the
// "data" header, whose size reads 0xFFFFFFFF until Close() rewrites every
// chunk in place with the final sizes. The audio is appended with Write() as
// it comes, so a file whose writer died is still readable to its end. The
// file is written in place at its own name (a recording grows for hours; a
// temporary name would hide it until the end), and Close() flushes it to disk.
//
// One object belongs to one thread at a time. All numbers in the files are
// little-endian.
class CWaveFile {
public:
    static constexpr int kModeClosed = 0;
    static constexpr int kModeRead = 10;
    static constexpr int kModeWrite = 20;

    static constexpr size_t kBextBytes = 858;
    static constexpr size_t kMaxFmtBytes = 10240;

    // Set by the owner before Open(path, kModeWrite).
    int WriteHeader = 0;      // 0: write no header at all, only the audio
    int WriteBext = 0;        // also write "bext" (and "mext" for MPEG)
    std::string Extension;    // appended to the path when writing
    std::string Description;  // "bext" texts, cut to their fields
    std::string Originator;
    std::string OriginatorReference;
    std::string SourceText;  // ends the coding history

    CWaveFile();
    // Closes the file as Close() does.
    ~CWaveFile();
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;

    // Closes any open file first. Mode 10 opens path and reads its header;
    // mode 20 opens path + Extension for writing (an existing file is
    // replaced) and writes the header with a data size of 0. False, with the
    // file closed again, when the file cannot be opened, its header is not
    // valid (reading) or cannot be written (writing: unsupported coding type
    // or channel mode, or a write error; the partly written file stays), or
    // the mode is neither 10 nor 20.
    bool Open(const std::string& path, int mode);

    // In mode 20 rewrites the header with the final sizes, flushes the file
    // to disk and closes it; false when any of that failed (the file is
    // closed all the same). True in the other modes.
    bool Close();

    // Reads up to count bytes of audio data at the read position, never past
    // the data size. Returns the count read (0 at the end, when not reading,
    // or on a read error).
    uint32_t Read(void* buffer, uint32_t count);

    // Appends count bytes of audio in mode 20. False, writing nothing, when
    // not writing, on a write error, or when a file with a header would pass
    // the 4 GiB that its 32-bit sizes can describe.
    bool Write(const void* buffer, uint32_t count);

    // The format as read, or as set for writing.
    void GetParams(CodingParams& out) const { out = Params; }
    // Sets the format to write; call before Open(path, kModeWrite). The
    // header rewritten by Close() must keep the sizes of the first one, so a
    // different format after Open makes Close() fail.
    void SetParams(const CodingParams& params) { Params = params; }

    uint32_t GetDataSize() const { return DataSize; }
    int64_t GetDataOffset() const { return DataOffset; }
    int GetBitsPerSample() const { return BitsPerSample; }
    int GetMode() const { return Mode; }
    // The name of the open file (with the extension when writing).
    const std::string& GetPath() const { return Path; }

private:
    bool ReadHeaderChunks();
    bool ReadWaveChunks(int64_t fileSize);
    bool ProbeMpeg(int64_t fileSize);
    bool WriteHeaderChunks();
    bool WriteChunk(const char* id, const uint8_t* data, size_t size);
    bool HeaderWritten() const { return WriteHeader != 0 && Params.CodingType != 0; }
    void CloseFile();

    CFile File;
    int Mode = kModeClosed;
    CodingParams Params;
    int BitsPerSample = 0;
    int64_t DataOffset = 0;
    uint32_t DataSize = 0;
    uint32_t ReadPos = 0;
    std::string Path;
};

// The coding history line of a "bext" chunk for a format and source text,
// cut to the 255 characters its field holds. Any thread.
std::string BwfCodingHistory(const CodingParams& params, const std::string& sourceText);

}  // namespace kestrel
