// CAsioDriver: the low-latency driver interface the ASIO host drives, and the list of drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kestrel {

// Result codes of the driver operations.
enum AsioError : int {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

inline bool AsioSucceeded(int result) {
    return result == ASE_OK || result == ASE_SUCCESS;
}

// Sample types of a channel's buffers (little-endian integers).
enum AsioSampleType : int {
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,  // packed, three bytes a sample
    ASIOSTInt32LSB = 18,
};

// Bytes of one sample of the type (0 for an unknown type).
inline int AsioSampleBytes(int type) {
    switch (type) {
        case ASIOSTInt16LSB:
            return 2;
        case ASIOSTInt24LSB:
            return 3;
        case ASIOSTInt32LSB:
            return 4;
        default:
            return 0;
    }
}

struct AsioChannelInfo {
    int channel = 0;  // in: which channel
    bool isInput = false;
    bool isActive = false;
    int type = 0;  // AsioSampleType
    std::string name;
};

// One channel's pair of buffers: bufferSwitch(index) hands the host half
// index to read (inputs) or fill (outputs) while the driver uses the other.
struct AsioBufferInfo {
    bool isInput = false;
    int channelNum = 0;
    void* buffers[2] = {nullptr, nullptr};  // set by CreateBuffers
};

// What the driver calls on its own thread. bufferSwitch hands over half
// index of every buffer; it must not lock, allocate or block.
struct AsioCallbacks {
    void* user = nullptr;
    void (*bufferSwitch)(void* user, int index, bool directProcess) = nullptr;
    void (*sampleRateDidChange)(void* user, double rate) = nullptr;
    long (*asioMessage)(void* user, long selector, long value) = nullptr;
};

// asioMessage selectors.
enum AsioMessageSelector : long {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
    kAsioMMCCommand = 9,
};

// One driver instance. Operations return an AsioError (ASE_OK or
// ASE_SUCCESS on success) unless they say otherwise. Used from one thread
// (the engine's worker); only the callbacks run on the driver's thread.
class CAsioDriver {
public:
    virtual ~CAsioDriver() = default;

    // Connects to the device; false when it cannot be used. ErrorMessage()
    // then says why.
    virtual bool Init() = 0;
    virtual std::string ErrorMessage() = 0;
    virtual int GetChannels(int& inputs, int& outputs) = 0;
    virtual int GetSampleRate(double& rate) = 0;
    virtual int CanSampleRate(double rate) = 0;
    virtual int SetSampleRate(double rate) = 0;
    // Buffer sizes in samples; granularity -1 offers powers of two only, 0
    // offers the preferred size only.
    virtual int GetBufferSize(int& minimum, int& maximum, int& preferred, int& granularity) = 0;
    // Fills in the record of info.channel and info.isInput.
    virtual int GetChannelInfo(AsioChannelInfo& info) = 0;
    virtual int CreateBuffers(AsioBufferInfo* infos, int count, int bufferSize,
                              const AsioCallbacks& callbacks) = 0;
    virtual int DisposeBuffers() = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // Opens the driver's own settings; ErrorMessage() says what happened.
    virtual int ControlPanel() = 0;
    // The host has filled the output half it was handed; ASE_OK when the
    // driver makes use of that.
    virtual int OutputReady() = 0;
};

// The drivers this system can reach, in a stable order. Any one thread at a
// time.
class CAsioDriverList {
public:
    virtual ~CAsioDriverList() = default;
    // Reads the list afresh; false when it cannot be read at all.
    virtual bool Refresh() = 0;
    virtual int Count() const = 0;
    virtual std::string Name(int index) const = 0;
    // A new, uninitialised instance of driver index; null when there is no
    // such driver.
    virtual std::unique_ptr<CAsioDriver> Create(int index) = 0;
};

}  // namespace kestrel
