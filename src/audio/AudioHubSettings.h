// AudioHubSettings: the settings the audio hub works with, read by its owner and handed to it.
#pragma once

namespace kestrel {

class CSettings;

// The values of sections "Audio", "CoreAudio", "ASIO", "Play" and "Rec" that the hub
// uses. The owner reads them (Read) and hands them to the hub when it makes
// one, and again when the settings change or a call is prepared.
struct AudioHubSettings {
    int interfaceKind = 3;  // AIK_: "Interface", else from "UseASIO" (3: shared-mode endpoints)
    int inputBoost = 0;     // 0.1 neper steps
    int outputBoost = 0;
    int monoMix = 0;        // a mono call captures both input channels mixed
    int coreBlockTime = 3;  // ms of a shared-mode block
    int coreOutput = 0;     // shared-mode endpoints by index
    int coreInput = 0;
    int playLevel = 0;             // output level, 0.1 neper steps, -30..0
    int recLevel = 0;              // input level, 0.1 neper steps
    int highQualitySrc = 0;        // non-zero: every rate converter uses the high-quality filter
    bool adaptivePlayout = false;  // "Playout": adaptive (true) or between marks
    int waveSrc = 1;               // WAVE: the devices run at 48000 Hz, converted to the call's rate
    int playCard = 0;              // WAVE output device by index
    int playBlockTime = 10;        // WAVE output block time setting
    int recCard = 0;               // WAVE input device by index
    int recBlockTime = 10;         // WAVE input block time setting
    int recNumBlocks = 10;         // WAVE input blocks
    int asioCard = 0;              // ASIO driver by index
    int asioInput = 0;             // first input channel of the driver's stereo pair
    int asioOutput = 0;            // first output channel
    int asioBlockTime = 4;         // ms of a driver buffer

    // From the settings file; missing values give the defaults above. Any thread.
    static AudioHubSettings Read(const CSettings& settings);
};

}  // namespace kestrel
