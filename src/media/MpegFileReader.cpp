// CMpegFileReader: delivers the audio of an MPEG Layer II or Layer III file as 16-bit PCM.
#include "media/MpegFileReader.h"

#include <algorithm>

#include "media/MpegHeader.h"

namespace kestrel {
namespace {

constexpr int kId3HeaderBytes = 10;

// Size of the ID3v2 tag whose 10-byte header is at h (header, body and
// footer), or 0 when h starts no such tag.
int64_t Id3v2TagBytes(const uint8_t* h) {
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) return 0;
    int64_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[i] & 0x80) return 0;
        body = (body << 7) | h[i];
    }
    const bool footer = (h[5] & 0x10) != 0;
    return kId3HeaderBytes + body + (footer ? kId3HeaderBytes : 0);
}

}  // namespace

CMpegFileReader::~CMpegFileReader() {
    Close();
}

void CMpegFileReader::Close() {
    decoder_.Close();
    file_.Close();
    params_.Clear();
    input_.clear();
    input_.shrink_to_fit();
    start_ = 0;
    length_ = 0;
    channels_ = 0;
    fileDone_ = false;
    atEnd_ = false;
}

bool CMpegFileReader::Open(const std::string& path, int mode) {
    Close();
    if (mode != kModeRead || !file_.Open(path, CFile::Access::kRead) || !FindFirstFrame() ||
        !decoder_.Open() || file_.Seek(start_, CFile::Origin::kBegin) != start_) {
        Close();
        return false;
    }
    input_.resize(kInputBlockBytes);
    return true;
}

bool CMpegFileReader::FindFirstFrame() {
    const int64_t fileSize = file_.Size();
    if (fileSize < 4) return false;
    int64_t searchFrom = 0;
    uint8_t id3[kId3HeaderBytes];
    if (file_.Read(id3, sizeof id3) == kId3HeaderBytes) searchFrom = Id3v2TagBytes(id3);

    // The blocks are searched as one window, so a header cut by a block
    // boundary is found too.
    if (fileSize - searchFrom < 4) return false;
    const int64_t window = int64_t{kSearchBlockBytes} * kSearchBlocks;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(window + 3, fileSize - searchFrom)));
    if (file_.Seek(searchFrom, CFile::Origin::kBegin) != searchFrom) return false;
    const int64_t got = file_.Read(bytes.data(), bytes.size());
    if (got < 4) return false;
    for (int64_t i = 0; i + 4 <= got && i < window; ++i) {
        MpegFrameHeader frame;
        if (!ParseMpegFrameHeader(&bytes[static_cast<size_t>(i)], &frame)) continue;
        if (frame.frameBytes == 0) return false;  // free format: no length to go by
        start_ = searchFrom + i;
        params_.Clear();
        params_.CodingType = frame.codingType;
        params_.CodingRate = frame.codingRate;
        params_.Samplerate = frame.samplerate;
        params_.DeviceMode = frame.deviceMode;
        channels_ = frame.deviceMode == DM_MONO ? 1 : 2;
        length_ = (fileSize - start_) / frame.frameBytes * 2304 * channels_;
        return true;
    }
    return false;
}

uint32_t CMpegFileReader::Read(void* buffer, uint32_t count) {
    if (!decoder_.IsOpen() || atEnd_) return 0;
    // The decoder hands out whole stereo frames' worth of bytes (4), which
    // also are whole mono frames.
    const int room = static_cast<int>(std::min<uint32_t>(count, 1u << 30) & ~3u);
    if (room == 0) return 0;
    while (true) {
        int produced = 0;
        CMpegDecoder::ReadResult result = decoder_.Read(static_cast<int16_t*>(buffer), room, &produced);
        if (result == CMpegDecoder::ReadResult::kAudio) {
            if (decoder_.Samplerate() != params_.Samplerate || decoder_.Channels() != channels_) break;
            return static_cast<uint32_t>(produced);
        }
        if (result == CMpegDecoder::ReadResult::kError || fileDone_) break;
        const int64_t got = file_.Read(input_.data(), input_.size());
        if (got <= 0) {
            fileDone_ = true;
            continue;
        }
        if (!decoder_.Feed(input_.data(), static_cast<int>(got))) break;
    }
    atEnd_ = true;
    return 0;
}

}  // namespace kestrel
