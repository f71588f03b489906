// CNotifySound: the short sound played into the output when a call is accepted.
#include "audio/NotifySound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/SoundFileReader.h"

namespace kestrel {

void CNotifySound::Free() {
    data_.reset();
    size_ = 0;
    // A position of -1 makes Read return 0 until a sound is loaded.
    position_ = -1;
    params_ = CodingParams::Cleared();
}

bool CNotifySound::Load(const std::string& path, CSoundFileReader& reader) {
    // Free runs first, so every failing path below leaves nothing loaded.
    Free();
    if (!reader.Open(path)) return false;
    CodingParams params = CodingParams::Cleared();
    reader.GetParams(params);
    const int64_t length = reader.Length();
    if (params.CodingType != CT_PCM || length < kMinBytes) return false;
    // For example, a 3000000-byte file keeps 1920000 bytes, and size_ becomes 2112000 with the
    // silence.
    const int64_t take = std::min(length, kMaxBytes);
    // Zeroed: the silence behind the sound, and whatever a short file does
    // not deliver.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(take + kSilenceBytes)]());
    if (!data) return false;
    // The loop stops when take bytes are read or when the reader delivers nothing more. The bytes
    // not read stay zero.
    for (int64_t got = 0; got < take;) {
        const uint32_t n = reader.Read(data.get() + got, static_cast<uint32_t>(take - got));
        if (n == 0) break;
        got += n;
    }
    data_ = std::move(data);
    size_ = take + kSilenceBytes;
    position_ = 0;
    params_ = params;
    return true;
}

void CNotifySound::SetLevel(int level) {
    if (level == 0) {
        gainOn_ = false;
        gain_ = 1.0;
        return;
    }
    // For example, level 10 gives e^-1, about 0.368, while a negative level amplifies; Read clamps
    // each result to 16 bits.
    gain_ = std::exp(-0.1 * level);
    gainOn_ = true;
}

bool CNotifySound::Rewind() {
    if (!data_) return false;
    position_ = 0;
    return true;
}

int CNotifySound::Read(void* buffer, int bytes) {
    if (!data_ || !buffer || bytes <= 0 || position_ < 0 || position_ >= size_) return 0;
    const int n = static_cast<int>(std::min<int64_t>(bytes, size_ - position_));
    if (gainOn_) {
        const auto* in = reinterpret_cast<const int16_t*>(data_.get() + position_);
        auto* out = static_cast<int16_t*>(buffer);
        for (int i = 0; i < n / 2; ++i) {
            out[i] = static_cast<int16_t>(std::clamp(std::lround(in[i] * gain_), -32768L, 32767L));
        }
    } else {
        std::memcpy(buffer, data_.get() + position_, static_cast<size_t>(n));
    }
    position_ += n;
    return n;
}

void CNotifySound::Unread(int bytes) {
    if (!data_ || bytes <= 0) return;
    // The position is clamped at 0, so unreading more than was read goes back to the start.
    position_ = std::max<int64_t>(position_ - bytes, 0);
}

}  // namespace kestrel
