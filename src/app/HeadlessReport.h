// The headless host's output lines: one per engine event and one status line per second.
#pragma once

#include <cstdint>
#include <string>

#include "app/EngineEvents.h"
#include "codec/CodingParams.h"
#include "codec/FrameDecoder.h"

namespace kestrel {

// What a status line shows, copied from the engine's getters.
struct StatusSnapshot {
    uint32_t elapsedMs = 0;  // since the host started
    int32_t state = 0;
    CodingParams transmit = CodingParams::Cleared();
    CodingParams receive = CodingParams::Cleared();
    int32_t sendRate = -1;     // bit/s; -1 unknown
    int32_t receiveRate = -1;  // bit/s; -1 unknown
    int32_t receiveFill = -1;  // percent; -1 without a delay buffer
    int32_t sendFree = -1;     // percent; -1 without a delay buffer
    int32_t transmitPeak[2] = {0, 0};
    int32_t receivePeak[2] = {0, 0};
    LossCounts loss;
    int32_t cpuLoad = 0;              // percent of all processors
    int32_t playoutDelayTenths = -1;  // adaptive playout's queue delay, 0.1 ms; -1 without it
    int32_t playoutRatioPpm = 0;      // its resampling ratio's distance from 1, ppm
};

// "event 12.345 1035 WM_ENGINE_STATE 50 256"
std::string FormatEventLine(const EngineEvent& event, uint32_t elapsedMs);

// "status 12.000 state=50 streaming tx=97/128000/48000/20 rx=1/1536000/48000/20
//  txrate=131200 rxrate=1540000 rxfill=- txfree=- txpeak=1200,1180 rxpeak=900,880
//  lost=3 concealed=2 recovered=1 refused=0 cpu=12 playout=12.4 ratio=1.000150" (one line): the
//  state's number, then its name (EngineStateName). A coding without a type reads "none"; an unknown
//  value or state name "-"; playout (the adaptive playout's queue delay in ms) and ratio (its
//  resampling ratio) read "-" when the output does not play out adaptively.
std::string FormatStatusLine(const StatusSnapshot& status);

// "type/rate/samplerate/mode", or "none".
std::string FormatCoding(const CodingParams& coding);

}  // namespace kestrel
