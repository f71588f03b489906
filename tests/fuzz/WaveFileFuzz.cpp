// Fuzz target: WAVE and raw MPEG headers read by CWaveFile, CWaveReader's PCM and decoded reads, and
// CMpegFileReader's frame search and decoding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/MpegFileReader.h"
#include "media/WaveFile.h"
#include "media/WaveReader.h"

using namespace kestrel;

namespace {

// The input lives in an anonymous in-memory file, opened by its /proc path
// like any file a user picks.
struct MemoryFile {
    MemoryFile() {
        fd = memfd_create("wave-fuzz", 0);
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void Fill(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }
    int fd;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    file.Fill(data, size);
    std::vector<uint8_t> buffer(4096);

    CWaveFile wave;
    if (wave.Open(file.path, CWaveFile::kModeRead)) {
        if (wave.GetDataOffset() < 0 || uint64_t(wave.GetDataOffset()) + wave.GetDataSize() > size)
            std::abort();
        CodingParams p;
        wave.GetParams(p);
        if (p.Samplerate <= 0) std::abort();
        if (p.DeviceMode != DM_MONO && p.DeviceMode != DM_STEREO && p.DeviceMode != DM_JOINT_STEREO &&
            p.DeviceMode != DM_DUAL_MONO)
            std::abort();
        uint64_t total = 0;
        for (uint32_t n; (n = wave.Read(buffer.data(), 777)) > 0;) total += n;
        if (total != wave.GetDataSize()) std::abort();
    } else if (wave.GetMode() != CWaveFile::kModeClosed) {
        std::abort();
    }

    CWaveReader reader;
    if (reader.Open(file.path, CWaveReader::kModeRead)) {
        CodingParams p;
        reader.GetParams(p);
        const uint32_t frameBytes = p.DeviceMode == DM_MONO ? 2 : 4;
        uint64_t total = 0;
        // Decoders expand their input; a bound well above any real expansion
        // stops a decoder that never reports its end.
        for (int steps = 0; steps < 100000; ++steps) {
            uint32_t n = reader.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
            if (n % frameBytes != 0) std::abort();
            if (n == 0) break;
            total += n;
        }
        if (!reader.AtEnd()) std::abort();
        if (reader.IsPlainPcm() && total != uint64_t(reader.Length())) std::abort();
    } else if (reader.Length() != 0) {
        std::abort();
    }

    CMpegFileReader mpeg;
    if (mpeg.Open(file.path, CWaveReader::kModeRead)) {
        CodingParams p;
        mpeg.GetParams(p);
        if (p.CodingType != CT_MPEG_L2 && p.CodingType != CT_MPEG_L3) std::abort();
        if (p.Samplerate <= 0 || mpeg.Length() < 0) std::abort();
        for (int steps = 0; steps < 100000; ++steps) {
            uint32_t n = mpeg.Read(buffer.data(), 1002);  // not a multiple of 4
            if (n % (p.DeviceMode == DM_MONO ? 2 : 4) != 0 || n > 1000) std::abort();
            if (n == 0) break;
        }
        if (!mpeg.AtEnd()) std::abort();
    }
    return 0;
}
