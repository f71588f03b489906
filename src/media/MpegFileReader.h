// CMpegFileReader: delivers the audio of an MPEG Layer II or Layer III file as 16-bit PCM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/CodingParams.h"
#include "codec/MpegDecoder.h"
#include "media/WaveReader.h"
#include "platform/File.h"

namespace kestrel {

// A reader with the operations of CWaveReader for raw MPEG audio files (.mp2,
// .mp3), so that the library's import takes either. Open looks for the first
// frame header in the first 10 blocks of 5116 bytes (behind an ID3v2 tag when
// the file starts with one); the audio starts at that frame and is decoded
// in 10240-byte input blocks. GetParams reports the first frame's coding type
// (CT_MPEG_L2 or CT_MPEG_L3), bit rate, sample rate and mode. Audio whose
// format changes from the first frame's ends the reading there.
//
// One object belongs to one thread at a time.
class CMpegFileReader : public CWaveReader {
public:
    static constexpr int kSearchBlockBytes = 5116;
    static constexpr int kSearchBlocks = 10;
    static constexpr int kInputBlockBytes = 10240;

    CMpegFileReader() = default;
    ~CMpegFileReader() override;

    // Mode 10 only. False, with nothing open, when the file cannot be read,
    // holds no Layer II or III frame header where it is looked for, its first
    // frame is of free format, or the decoder cannot be created.
    bool Open(const std::string& path, int mode) override;
    void Close() override;
    // Reads up to count bytes rounded down to a multiple of 4 (whole sample
    // frames); 0 with AtEnd() set once the audio is exhausted, 0 without it
    // when count is below 4.
    uint32_t Read(void* buffer, uint32_t count) override;
    void GetParams(CodingParams& out) const override { out = params_; }
    // An estimate from the first frame: (file length - start) / frame length
    // x 2304 bytes, twice that for two channels.
    int64_t Length() const override { return length_; }
    bool AtEnd() const override { return atEnd_; }

private:
    bool FindFirstFrame();

    CFile file_;
    CMpegDecoder decoder_;
    CodingParams params_{};
    std::vector<uint8_t> input_;
    int64_t start_ = 0;
    int64_t length_ = 0;
    int channels_ = 0;
    bool fileDone_ = false;
    bool atEnd_ = false;
};

}  // namespace kestrel
