// CAlsaWaveSystem: the WAVE devices on ALSA: its PCM devices, in a stable order, opened direct or through a
// plug.
#include "audio/backends/alsa/AlsaWaveSystem.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "audio/DeviceTrace.h"
#include "audio/backends/alsa/AlsaMixerControls.h"
#include "audio/backends/alsa/AlsaWaveDevice.h"

namespace kestrel {
namespace {

// How much the PCM holds ahead of the device: short periods keep the delay
// down; the WAVE blocks queued on top of it give the slack.
constexpr unsigned kPeriodUs = 10000;
// At 48000 Hz these ask for 480-frame periods and a 1920-frame buffer; ALSA may pick the nearest
// values it supports.
constexpr unsigned kBufferUs = 40000;

struct PcmCloser {
    // Closes the PCM on every early return in UsableDevice and Open; Open releases it once the
    // device owns it.
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// ALSA's own error lines (a device that does not exist, a card that is not
// there) go to the trace, not to the user's terminal.
void TraceAlsaError(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a long message to fit text and terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // With err zero neither the separator nor an error text is added.
    DeviceTrace("ALSA %s:%d (%s): %s%s%s\n", file, line, function, text, err ? ": " : "",
                err ? snd_strerror(err) : "");
}

std::string HintText(void* hint, const char* id) {
    char* text = snd_device_name_get_hint(hint, id);
    // A hint without this field gives an empty string; a present one is copied and then freed, as
    // ALSA allocates it.
    if (!text) return "";
    std::string s(text);
    free(text);
    return s;
}

// The PCM name through ALSA's plug: it converts whatever the device lacks.
std::string PlugName(const std::string& pcm) {
    // The quotes keep a name such as "hw:CARD=x,DEV=0" whole as the plug's one argument.
    return "plug:'" + pcm + "'";
}

// Sets 16-bit interleaved format, channels and rate, short periods and a
// start once a period is queued. direct: no resampling by ALSA.
int Configure(snd_pcm_t* pcm, bool output, const WaveFormat& format, bool direct) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) return err;
    // Resampling is set before the rate, so a direct open takes only rates the device itself has.
    if ((err = snd_pcm_hw_params_set_rate_resample(pcm, hw, direct ? 0 : 1)) < 0 ||
        (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(format.channels))) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(format.rate), 0)) < 0) {
        // Whatever ALSA's own code, any failure here becomes -EINVAL, which ResultOf maps to
        // kWaveBadFormat.
        return -EINVAL;  // the format is not supported
    }
    unsigned period = kPeriodUs;
    unsigned buffer = kBufferUs;
    // The near setters adjust period and buffer in place; their results are not checked, and
    // snd_pcm_hw_params has the final word.
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr);
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return err;

    snd_pcm_uframes_t periodFrames = 0;
    // The period actually chosen, in frames, sets both thresholds below.
    snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0) return err;
    // Only output gets a start threshold; input is started by CAlsaWaveDevice::Start.
    if (output && (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames)) < 0) return err;
    // snd_pcm_wait reports the PCM ready only when a whole period is free or captured.
    if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames)) < 0) return err;
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return err;
    // The device is handed over prepared, which CAlsaWaveDevice relies on.
    return snd_pcm_prepare(pcm);
}

}  // namespace

CAlsaWaveSystem::CAlsaWaveSystem() {
    // ALSA's error handler is process-wide, so each system object installs the same one.
    snd_lib_error_set_handler(TraceAlsaError);
    // "default" comes first in both lists even when the hint query fails, so index 0 always
    // exists.
    const Device fallback{"default", "Default ALSA device (default)"};
    outputs_.push_back(fallback);
    inputs_.push_back(fallback);
    void** hints = nullptr;
    // -1 asks for the hints of every card.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return;
    std::vector<std::pair<Device, std::string>> server;
    std::vector<std::pair<Device, std::string>> cards;
    for (void** h = hints; *h; ++h) {
        const std::string pcm = HintText(*h, "NAME");
        std::string desc = HintText(*h, "DESC");
        // Only the first line of a multi-line description is kept.
        desc = desc.substr(0, desc.find('\n'));
        const std::string io = HintText(*h, "IOID");  // empty: both directions
        Device d{pcm, (desc.empty() ? pcm : desc) + " (" + pcm + ")"};
        // Every other hint name is skipped; only "pulse" and "hw:" names are listed.
        if (pcm == "pulse") {
            server.emplace_back(std::move(d), io);
        } else if (pcm.rfind("hw:", 0) == 0) {
            cards.emplace_back(std::move(d), io);
        }
    }
    snd_device_name_free_hint(hints);
    // Server entries go before card entries, each in hint order.
    for (const auto* list : {&server, &cards}) {
        for (const auto& [d, io] : *list) {
            if (io.empty() || io == "Output") outputs_.push_back(d);
            if (io.empty() || io == "Input") inputs_.push_back(d);
        }
    }
}

int CAlsaWaveSystem::NumDevices(bool output) {
    return static_cast<int>(Devices(output).size());
}

bool CAlsaWaveSystem::UsableDevice(bool output, int index, std::string& name) {
    const std::vector<Device>& devices = Devices(output);
    if (index < 0 || index >= static_cast<int>(devices.size())) return false;
    snd_pcm_t* raw = nullptr;
    // Opened through the plug so its conversions count, and non-blocking so a busy device fails at
    // once.
    if (snd_pcm_open(&raw, PlugName(devices[static_cast<size_t>(index)].pcm).c_str(),
                     output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    PcmPtr pcm(raw);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // Usable only if it takes 16-bit little-endian stereo at 48000 or 44100 Hz; name is written
    // only on success.
    if (snd_pcm_hw_params_any(pcm.get(), hw) < 0 ||
        snd_pcm_hw_params_test_format(pcm.get(), hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_test_channels(pcm.get(), hw, 2) < 0) {
        return false;
    }
    if (snd_pcm_hw_params_test_rate(pcm.get(), hw, 48000, 0) < 0 &&
        snd_pcm_hw_params_test_rate(pcm.get(), hw, 44100, 0) < 0) {
        return false;
    }
    name = devices[static_cast<size_t>(index)].name;
    return true;
}

std::unique_ptr<CMixerControls> CAlsaWaveSystem::MixerControls() {
    return std::make_unique<CAlsaMixerControls>(*this);
}

int CAlsaWaveSystem::ResultOf(int alsaError) {
    // ALSA errors are negative errno values; e.g. -ENODEV gives kWaveBadDeviceId, and an unlisted
    // code kWaveNoDriver.
    switch (-alsaError) {
        case 0:
            return kWaveOk;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return kWaveBadDeviceId;
        case EBUSY:
        case EAGAIN:
            return kWaveAllocated;
        case ENOMEM:
            return kWaveNoMem;
        case EINVAL:
            return kWaveBadFormat;
        default:
            return kWaveNoDriver;
    }
}

int CAlsaWaveSystem::Open(bool output, int index, const WaveFormat& format, bool direct,
                          WaveDoneCallback done, std::unique_ptr<CWaveDevice>& device) {
    const std::vector<Device>& devices = Devices(output);
    if (index < 0 || index >= static_cast<int>(devices.size())) return kWaveBadDeviceId;
    // Only mono and stereo pass, which the frame size below assumes.
    if (format.rate <= 0 || (format.channels != 1 && format.channels != 2)) return kWaveBadFormat;
    const std::string& name = devices[static_cast<size_t>(index)].pcm;
    const std::string pcmName = direct ? name : PlugName(name);
    snd_pcm_t* raw = nullptr;
    int err = snd_pcm_open(&raw, pcmName.c_str(), output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                           SND_PCM_NONBLOCK);
    if (err < 0) {
        DeviceTrace("CAlsaWaveSystem: cannot open %s: %s\n", pcmName.c_str(), snd_strerror(err));
        return ResultOf(err);
    }
    PcmPtr pcm(raw);
    if ((err = Configure(pcm.get(), output, format, direct)) < 0) {
        DeviceTrace("CAlsaWaveSystem: %s does not take %d Hz, %d channels: %s\n", pcmName.c_str(),
                    format.rate, format.channels, snd_strerror(err));
        return ResultOf(err);
    }
    // Two bytes per 16-bit sample times channels, e.g. 4 for stereo; release hands the PCM to the
    // device so PcmPtr does not close it.
    device = std::make_unique<CAlsaWaveDevice>(pcm.release(), output, 2 * format.channels, std::move(done));
    return kWaveOk;
}

}  // namespace kestrel
