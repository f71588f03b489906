// CJackDriver: the low-latency driver interface on a JACK server, and the list of servers.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/AsioDriver.h"

namespace kestrel {

// One client of a JACK server. Its channels are the server's physical
// capture ports (inputs) and playback ports (outputs), in the server's
// order; our own ports ("in_N", "out_N") are connected to them when the
// driver starts. The rate is the server's, the only buffer size its period;
// samples are handed over as 32-bit integers (float converted with rounding
// and clipping). The process callback converts, calls bufferSwitch and
// converts back; it never locks, allocates or blocks.
class CJackDriver final : public CAsioDriver {
public:
    // server: the server's name ("" for the default one); clientName: ours.
    CJackDriver(std::string server, std::string clientName);
    ~CJackDriver() override;
    CJackDriver(const CJackDriver&) = delete;
    CJackDriver& operator=(const CJackDriver&) = delete;

    bool Init() override;
    std::string ErrorMessage() override { return message_; }
    int GetChannels(int& inputs, int& outputs) override;
    int GetSampleRate(double& rate) override;
    int CanSampleRate(double rate) override;
    int SetSampleRate(double rate) override;
    int GetBufferSize(int& minimum, int& maximum, int& preferred, int& granularity) override;
    int GetChannelInfo(AsioChannelInfo& info) override;
    int CreateBuffers(AsioBufferInfo* infos, int count, int bufferSize,
                      const AsioCallbacks& callbacks) override;
    int DisposeBuffers() override;
    int Start() override;
    int Stop() override;
    int ControlPanel() override;
    int OutputReady() override { return ASE_NotPresent; }

    // Our ports' full names ("client:in_1"), for connecting them in tests
    // and benchmarks; empty before CreateBuffers.
    std::vector<std::string> PortNames(bool input) const;

    static int32_t FloatToInt32(float v);
    static float Int32ToFloat(int32_t v);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string message_;
};

// The JACK servers: the default one, then those named (in that order).
class CJackDriverList final : public CAsioDriverList {
public:
    CJackDriverList(std::vector<std::string> servers, std::string clientName);

    bool Refresh() override { return true; }
    int Count() const override { return static_cast<int>(servers_.size()); }
    std::string Name(int index) const override;
    std::unique_ptr<CAsioDriver> Create(int index) override;

private:
    std::vector<std::string> servers_;  // "" : the default server
    std::string clientName_;
};

}  // namespace kestrel
