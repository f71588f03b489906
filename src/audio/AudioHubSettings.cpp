// AudioHubSettings: the settings the audio hub works with, read by its owner and handed to it.
#include "audio/AudioHubSettings.h"

#include <algorithm>
#include <string>

#include "base/Trace.h"
#include "store/Settings.h"

namespace kestrel {

// Copies each value from the settings file; only the output level is clamped and only the playout
// name is checked.
AudioHubSettings AudioHubSettings::Read(const CSettings& settings) {
    AudioHubSettings s;
    s.interfaceKind = settings.GetAudioInterfaceKind();
    s.inputBoost = settings.GetAudioInputBoost();
    s.outputBoost = settings.GetAudioOutputBoost();
    s.monoMix = settings.GetAudioMonoMix();
    s.coreBlockTime = settings.GetCoreAudioBlockTime();
    s.coreOutput = settings.GetCoreAudioOutput();
    s.coreInput = settings.GetCoreAudioInput();
    // The output level setting runs from -30 to 0.
    s.playLevel = std::clamp(settings.GetPlayLevel(), -30, 0);
    s.recLevel = settings.GetRecLevel();
    s.highQualitySrc = settings.GetAudioHighQualitySRC();
    const std::string playout = settings.GetAudioPlayout();
    // Only the exact names are known; any other value is logged and played out between marks.
    if (playout != "marks" && playout != "adaptive") {
        Trace("AudioHubSettings: unknown Playout \"%s\", playing out between marks\n", playout.c_str());
    }
    // Only the exact name "adaptive" turns adaptive playout on.
    s.adaptivePlayout = playout == "adaptive";
    s.waveSrc = settings.GetAudioEnableSRC();
    s.playCard = settings.GetPlayCard();
    s.playBlockTime = settings.GetPlayBlockTime();
    s.recCard = settings.GetRecCard();
    s.recBlockTime = settings.GetRecBlockTime();
    s.recNumBlocks = settings.GetRecNumBlocks();
    s.asioCard = settings.GetAsioCard();
    s.asioInput = settings.GetAsioInput();
    s.asioOutput = settings.GetAsioOutput();
    s.asioBlockTime = settings.GetAsioBlockTime();
    return s;
}

}  // namespace kestrel
