// CWaveReader: delivers the audio of any WAVE file as 16-bit PCM, decoding compressed formats.
#include "media/WaveReader.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "media/Riff.h"

namespace kestrel {

// libsndfile reads the file through our own handle, so the file that was
// checked is the file that is decoded.
struct CWaveReader::Decoder {
    explicit Decoder(CFile& f) : file(f) {}
    ~Decoder() {
        if (handle != nullptr) sf_close(handle);
    }

    static sf_count_t Length(void* self) { return static_cast<Decoder*>(self)->file.Size(); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        CFile::Origin origin = whence == SEEK_SET   ? CFile::Origin::kBegin
                               : whence == SEEK_CUR ? CFile::Origin::kCurrent
                                                    : CFile::Origin::kEnd;
        return static_cast<Decoder*>(self)->file.Seek(offset, origin);
    }
    static sf_count_t Read(void* buffer, sf_count_t count, void* self) {
        if (count <= 0) return 0;
        int64_t got = static_cast<Decoder*>(self)->file.Read(buffer, static_cast<size_t>(count));
        return got < 0 ? 0 : got;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return static_cast<Decoder*>(self)->file.Tell(); }

    CFile& file;
    SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
    SF_INFO info{};
    SNDFILE* handle = nullptr;
    std::vector<float> scratch;
};

CWaveReader::CWaveReader() {
    Params.Clear();
}

CWaveReader::~CWaveReader() {
    Close();
}

void CWaveReader::Close() {
    decoder_.reset();
    file_.Close();
    Params.Clear();
    dataOffset_ = 0;
    dataSize_ = 0;
    readPos_ = 0;
    length_ = 0;
    frameBytes_ = 0;
    plainPcm_ = false;
    atEnd_ = false;
}

bool CWaveReader::Open(const std::string& path, int mode) {
    Close();
    if (mode != kModeRead) return false;
    if (!OpenFile(path)) {
        Close();
        return false;
    }
    return true;
}

bool CWaveReader::OpenFile(const std::string& path) {
    if (!file_.Open(path, CFile::Access::kRead)) return false;
    uint8_t first[12];
    if (file_.Read(first, sizeof first) != 12 || !IsRiffWaveHeader(first)) return false;

    RiffChunk fmt;
    if (!LocateRiffChunk(file_, "fmt ", &fmt)) return false;
    std::vector<uint8_t> bytes(std::min<size_t>(fmt.size, kMaxFmtBytes));
    int64_t got = ReadChunkData(file_, fmt, bytes.data(), bytes.size());
    WaveFormatFields f;
    if (got < 0 || !ParseWaveFormat(std::span(bytes.data(), static_cast<size_t>(got)), &f)) return false;
    if (f.channels != 1 && f.channels != 2) return false;
    if (f.samplesPerSec == 0 || f.samplesPerSec > INT32_MAX) return false;
    Params.Samplerate = static_cast<int32_t>(f.samplesPerSec);
    Params.DeviceMode = f.channels == 1 ? DM_MONO : DM_STEREO;
    frameBytes_ = f.channels * 2;
    Params.FrameBytes = frameBytes_;

    RiffChunk data;
    if (!LocateRiffChunk(file_, "data", &data)) return false;
    int64_t fileSize = file_.Size();
    dataOffset_ = data.dataOffset;
    dataSize_ = static_cast<uint32_t>(std::min<int64_t>(data.size, fileSize - data.dataOffset));

    plainPcm_ = f.formatTag == WAVE_FORMAT_PCM && f.bitsPerSample == 16;
    if (plainPcm_) {
        Params.CodingType = CT_PCM;
        // A cut-off file may end inside a frame; that fragment is not audio.
        dataSize_ -= dataSize_ % static_cast<uint32_t>(frameBytes_);
        length_ = dataSize_;
        return file_.Seek(dataOffset_, CFile::Origin::kBegin) == dataOffset_;
    }
    Params.CodingType = CT_WAVE_DECODED;
    return OpenDecoder(f.bitsPerSample);
}

bool CWaveReader::OpenDecoder(uint16_t bitsPerSample) {
    if (file_.Seek(0, CFile::Origin::kBegin) != 0) return false;
    decoder_ = std::make_unique<Decoder>(file_);
    decoder_->handle = sf_open_virtual(&decoder_->io, SFM_READ, &decoder_->info, decoder_.get());
    if (decoder_->handle == nullptr) return false;
    const SF_INFO& info = decoder_->info;
    // The decoder must see the format the header declares; anything else is
    // a file it read differently from us.
    if (info.channels != frameBytes_ / 2 || info.samplerate != Params.Samplerate) return false;
    if (info.frames > 0 && info.frames < (INT64_MAX / 8)) {
        length_ = info.frames * frameBytes_;
    } else {
        int bits = bitsPerSample > 0 ? bitsPerSample : 16;
        length_ = int64_t{dataSize_} * 16 / bits;
        length_ -= length_ % frameBytes_;
    }
    return true;
}

uint32_t CWaveReader::Read(void* buffer, uint32_t count) {
    if (atEnd_ || frameBytes_ == 0 || (!plainPcm_ && !decoder_)) return 0;
    uint32_t frames = count / static_cast<uint32_t>(frameBytes_);
    if (frames == 0) return 0;
    if (plainPcm_) {
        uint32_t want = std::min(frames * static_cast<uint32_t>(frameBytes_), dataSize_ - readPos_);
        int64_t got = want > 0 ? file_.Read(buffer, want) : 0;
        // A file cut shorter while open ends early, at its last whole frame.
        if (got > 0 && got < want) {
            got -= got % frameBytes_;
            dataSize_ = readPos_ + static_cast<uint32_t>(got);
        }
        if (got <= 0) {
            atEnd_ = true;
            return 0;
        }
        readPos_ += static_cast<uint32_t>(got);
        return static_cast<uint32_t>(got);
    }
    // Everything is read as float at full scale 1.0 and scaled here: libsndfile
    // hands floating-point files to short readers unscaled (0.5 becomes 0),
    // and samples beyond full scale must clip rather than wrap.
    const size_t samples = size_t{frames} * static_cast<size_t>(frameBytes_ / 2);
    if (decoder_->scratch.size() < samples) decoder_->scratch.resize(samples);
    sf_count_t got = sf_readf_float(decoder_->handle, decoder_->scratch.data(), frames);
    if (got <= 0) {
        atEnd_ = true;
        return 0;
    }
    auto* out = static_cast<int16_t*>(buffer);
    const size_t n = static_cast<size_t>(got) * static_cast<size_t>(frameBytes_ / 2);
    for (size_t i = 0; i < n; ++i) {
        float v = std::nearbyint(decoder_->scratch[i] * 32768.0f);
        // A damaged floating-point file may hold NaNs; they become silence.
        out[i] = std::isnan(v) ? 0 : static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
    return static_cast<uint32_t>(got) * static_cast<uint32_t>(frameBytes_);
}

}  // namespace kestrel
