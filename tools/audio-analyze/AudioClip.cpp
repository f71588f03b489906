// AudioClip: a whole audio file in memory as interleaved float samples, with WAV reading and writing.
#include "audio-analyze/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "codec/CodingParams.h"
#include "media/WaveFile.h"
#include "media/WaveReader.h"

namespace kestrel {

// The reader decides which files it accepts; whatever it decodes is taken from it as 16-bit
// samples, read in chunks of up to 8192 samples, and scaled by 1/32768, so -32768 becomes exactly
// -1.0 and 32767 just under +1.0.
bool ReadWaveFile(const std::string& path, AudioClip& clip, std::string& error) {
    CWaveReader reader;
    if (!reader.Open(path, CWaveReader::kModeRead)) {
        error = path + ": not a readable WAVE file of one or two channels";
        return false;
    }
    CodingParams params;
    reader.GetParams(params);
    clip.rate = params.Samplerate;
    clip.channels = params.Channels();
    clip.samples.clear();
    // Only a capacity hint: a wrong estimate costs reallocation, never a wrong result.
    if (reader.Length() > 0) clip.samples.reserve(static_cast<size_t>(reader.Length() / 2));
    std::vector<int16_t> buffer(8192);
    for (;;) {
        uint32_t got = reader.Read(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(int16_t)));
        // The loop ends at the first read that returns no bytes.
        if (got == 0) break;
        // got counts bytes, so a full read of 16384 bytes yields 8192 samples; an odd trailing
        // byte is ignored.
        for (size_t i = 0; i < got / sizeof(int16_t); ++i) clip.samples.push_back(buffer[i] / 32768.0f);
    }
    // A final partial frame (a file cut off mid-frame) is dropped.
    clip.samples.resize(clip.Frames() * static_cast<size_t>(clip.channels));
    // A file with no sample data still succeeds, leaving an empty clip with the header's rate and
    // channels.
    return true;
}

bool WriteWaveFile(const std::string& path, const AudioClip& clip, std::string& error) {
    // Checked before anything is created, so a rejected clip leaves nothing on disk.
    if (clip.channels < 1 || clip.channels > 2 || clip.rate <= 0) {
        error = "only one or two channels at a positive sample rate can be written";
        return false;
    }
    const std::string temp = path + ".part";
    CodingParams params = CodingParams::Cleared();
    params.CodingType = CT_PCM;
    params.Samplerate = clip.rate;
    params.DeviceMode = clip.channels == 1 ? DM_MONO : DM_STEREO;
    CWaveFile file;
    file.WriteHeader = 1;
    file.SetParams(params);
    if (!file.Open(temp, CWaveFile::kModeWrite)) {
        error = temp + ": cannot be created";
        return false;
    }
    bool ok = true;
    std::vector<int16_t> buffer;
    buffer.reserve(8192);
    // i advances by the chunk just converted, and the loop stops at the first failed Write.
    for (size_t i = 0; i < clip.samples.size() && ok; i += buffer.size()) {
        buffer.clear();
        const size_t n = std::min<size_t>(8192, clip.samples.size() - i);
        for (size_t j = 0; j < n; ++j) {
            // Rounded then clamped: 0.5 becomes 16384, +1.0 would be 32768 and is held at 32767,
            // -1.0 becomes -32768.
            float v = std::round(clip.samples[i + j] * 32768.0f);
            buffer.push_back(static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
        }
        ok = file.Write(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(int16_t)));
    }
    // Close runs first so the file is closed even after a failed write, before it is renamed or
    // removed.
    ok = file.Close() && ok;
    std::error_code ec;
    // The error_code overloads report failure in ec instead of throwing, and the old file at path
    // is replaced only here.
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        error = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace kestrel
