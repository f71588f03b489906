// CWaveReader: delivers the audio of any WAVE file as 16-bit PCM, decoding compressed formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codec/CodingParams.h"
#include "platform/File.h"

namespace kestrel {

// Plain 16-bit PCM is read straight from the "data" chunk. Every other WAVE
// format (A-law, mu-law, IMA and Microsoft ADPCM, GSM 6.10, 8-, 24- and
// 32-bit PCM, floating point, extensible...) is decoded by libsndfile to
// 16-bit PCM with the file's channels and sample rate. Only files of one or
// two channels are accepted. GetParams reports CT_PCM for plain PCM and
// CT_WAVE_DECODED for decoded audio.
//
// One object belongs to one thread at a time.
class CWaveReader {
public:
    static constexpr int kModeRead = 10;
    static constexpr size_t kMaxFmtBytes = 1024;

    CWaveReader();
    virtual ~CWaveReader();
    CWaveReader(const CWaveReader&) = delete;
    CWaveReader& operator=(const CWaveReader&) = delete;

    // Opens path for reading (mode 10; any other mode is refused). False,
    // with nothing open, when the file cannot be opened, is not a RIFF/WAVE
    // file with "fmt " and "data" chunks, has other than one or two channels
    // or a sample rate of 0, or its format cannot be decoded.
    virtual bool Open(const std::string& path, int mode);
    virtual void Close();
    // Reads up to count bytes of 16-bit PCM (whole sample frames). Returns
    // the count read; 0 with AtEnd() set once the audio is exhausted (also on
    // a read error), 0 without it when count holds no whole frame.
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void GetParams(CodingParams& out) const { out = Params; }
    // PCM bytes the file gives in all: the data size for plain PCM, the
    // decoder's sample count for compressed data (an estimate from the bits
    // per sample when the decoder cannot tell).
    virtual int64_t Length() const { return length_; }

    // True once Read has found no more audio.
    virtual bool AtEnd() const { return atEnd_; }
    bool IsPlainPcm() const { return plainPcm_; }

private:
    struct Decoder;

    bool OpenFile(const std::string& path);
    bool OpenDecoder(uint16_t bitsPerSample);

    CFile file_;
    CodingParams Params;
    int64_t dataOffset_ = 0;
    uint32_t dataSize_ = 0;
    uint32_t readPos_ = 0;
    int64_t length_ = 0;
    int frameBytes_ = 0;  // bytes of one 16-bit PCM sample frame
    bool plainPcm_ = false;
    bool atEnd_ = false;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace kestrel
