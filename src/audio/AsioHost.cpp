// CAsioHost: plays and records through a low-latency driver in blocks of the driver's buffer size.
#include "audio/AsioHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/DeviceTrace.h"
#include "audio/InsertSampleFrame.h"
#include "audio/PeakMeter.h"

namespace kestrel {
namespace {

// Each count is multiplied by the channel count to get the number of samples that are silenced
// after an output format change or an unmute. For example, stereo output gives 2 * 17280 = 34560
// samples.
constexpr int kMuteOutputSamples = 17280;  // per channel
// SetInputFormat scales this by the rate ratio and the channel count to get the input mute length,
// and doubles it in input mode 0.
constexpr int kMuteInputSamples = 28800;   // per channel
// AddMixData starts blending the mix stream only once more than this many output blocks of it are
// buffered, so the mix does not start and stop block by block.
constexpr int kMixStartBlocks = 6;
// Passed as the taps argument when the mix converter is set up, where the other converters use
// CRateConverter::TapsForRate.
constexpr int kMixQuality = 128;

int16_t Clip(double v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

int16_t ClipInt(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Device modes 10 and 11 are mono. Every other mode is treated as stereo.
int ChannelsFor(int deviceMode) {
    return deviceMode == 10 || deviceMode == 11 ? 1 : 2;
}

// The 16-bit value of sample i of a driver buffer.
int16_t SampleAt(const void* buffer, int type, int i) {
    // Keeps only the top 16 bits of wider samples. A packed 24-bit sample stored as bytes 56 34 12
    // yields 0x1234, and the low byte is dropped.
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    switch (type) {
        case ASIOSTInt16LSB:
            return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        case ASIOSTInt24LSB:
            return static_cast<int16_t>(bytes[3 * i + 1] | (bytes[3 * i + 2] << 8));
        case ASIOSTInt32LSB:
            return static_cast<int16_t>(bytes[4 * i + 2] | (bytes[4 * i + 3] << 8));
        default:
            return 0;
    }
}

// Turns a CreateBuffers error code into the text that Start appends to its message. Codes not
// listed, including the success codes, give empty text.
const char* CreateBuffersText(int error) {
    switch (error) {
        case ASE_NotPresent:
            return "Input or output are not present or avialable.";
        case ASE_HWMalfunction:
            return "The sound hardware is malfunctioning.";
        case ASE_InvalidParameter:
            return "Input parameter invalid";
        case ASE_InvalidMode:
            return "The sound hardware is in a bad mode.";
        case ASE_SPNotAdvancing:
            return "The sound hardware is not running while sample position is inquired.";
        case ASE_NoClock:
            return "Sample clock cannot be determined or is not present";
        case ASE_NoMemory:
            return "The sound driver has not enough memory for completing the request";
        default:
            return "";
    }
}

// The driver calls this on its own thread. The directProcess flag is ignored, and the half index
// is passed straight to BufferSwitch.
void SwitchThunk(void* user, int index, bool) {
    static_cast<CAsioHost*>(user)->BufferSwitch(index);
}

// Rate changes reported by the driver are ignored. Open sets the rate once and does not check it
// again.
void RateThunk(void*, double) {}

// Needs no instance, because AsioMessage answers from the selector and value alone.
long MessageThunk(void*, long selector, long value) {
    return CAsioHost::AsioMessage(selector, value);
}

template <typename T>
std::unique_ptr<T[]> Allocate(size_t count) {
    // The nothrow form returns null instead of throwing, and the () zero-fills the array. Open
    // checks every result for null, so the buffers start out as silence.
    std::unique_ptr<T[]> p(new (std::nothrow) T[count]());
    return p;
}

}  // namespace

// The driver list is held by reference and must outlive the host.
CAsioHost::CAsioHost(CAsioDriverList& drivers, RateQuality quality) : drivers_(drivers), quality_(quality) {}

CAsioHost::~CAsioHost() {
    // Close stops the driver before its buffers are released, so the callback no longer runs into
    // freed memory.
    Close();
}

bool CAsioHost::ReadDriverList() {
    // While a driver is open the list is left as it is, so an open device keeps the index it was
    // opened with.
    if (state_ >= kOpen) return true;
    if (!drivers_.Refresh()) return false;
    state_ = kListRead;
    return true;
}

void CAsioHost::SelectDriver(int index, int firstInput, int firstOutput) {
    // The index is not checked here. Open rejects it if it is out of range for the list.
    selected_ = index;
    firstInput_ = std::max(0, firstInput);
    firstOutput_ = std::max(0, firstOutput);
}

// Used only by Open, before any buffers are created, so resetting the driver needs no Stop or
// DisposeBuffers. It returns the host to kListRead with the queues freed.
void CAsioHost::Fail(std::string text) {
    error_ = std::move(text);
    DeviceTrace("CAsioHost: %s\n", error_.c_str());
    if (driver_) {
        driver_.reset();
    }
    DisposeQueues();
    state_ = kListRead;
}

// Aims for 48 samples per millisecond of block time, kept within the driver's limits. For example,
// 10 ms with min 64, max 2048, preferred 512 and granularity -1 gives 480. Since |64-480| = 416 is
// more than |512-480| = 32, the preferred 512 wins.
int CAsioHost::ChooseBufferSize(int blockTimeMs, int minimum, int maximum, int preferred, int granularity) {
    int size = std::clamp(blockTimeMs * 48, minimum, std::max(minimum, maximum));
    if (granularity < 1 && size != preferred)
        size = std::abs(minimum - size) < std::abs(preferred - size) ? minimum : preferred;
    return size;
}

bool CAsioHost::Open(int rate) {
    // Calling Open again on an open or running host succeeds without doing anything.
    if (state_ == kOpen || state_ == kRunning) return true;
    error_.clear();
    if (state_ != kListRead || selected_ < 0 || selected_ >= drivers_.Count()) {
        error_ = "ASIO device does not exist or is already open.";
        return false;
    }
    // The selected index was checked against Count just above. A null instance returns false
    // without calling Fail.
    driver_ = drivers_.Create(selected_);
    if (!driver_) return false;
    if (!driver_->Init()) {
        std::string text = "ASIO driver init failed - you may wish to reinstall the driver\n";
        Fail(text + driver_->ErrorMessage());
        return false;
    }
    double current = 0;
    // The rate is compared exactly. The driver is asked to change its rate only when the query
    // fails or reports a different value.
    if (!AsioSucceeded(driver_->GetSampleRate(current)) || current != rate) {
        if (!AsioSucceeded(driver_->CanSampleRate(rate)) || !AsioSucceeded(driver_->SetSampleRate(rate))) {
            Fail("Unable to set ASIO samplerate.");
            return false;
        }
    }
    int inputs = 0;
    int outputs = 0;
    if (!AsioSucceeded(driver_->GetChannels(inputs, outputs)) || inputs <= 0 || outputs <= 0) {
        Fail("Unable to prepare the ASIO device.");
        return false;
    }
    // The inputs are capped at kMaxInputs before the first input is subtracted. The outputs are
    // capped after the first output is subtracted.
    usedInputs_ = std::min(inputs, kMaxInputs) - firstInput_;
    usedOutputs_ = std::min(kMaxOutputs, outputs - firstOutput_);
    if (usedInputs_ <= 0 || usedOutputs_ <= 0) {
        Fail("Unable to prepare the ASIO device.");
        return false;
    }
    // Each output channel the host will use must answer GetChannelInfo. Its sample type is not
    // read.
    for (int o = 0; o < usedOutputs_; ++o) {
        AsioChannelInfo info;
        info.channel = firstOutput_ + o;
        info.isInput = false;
        if (!AsioSucceeded(driver_->GetChannelInfo(info))) {
            Fail("Unable to prepare the ASIO device.");
            return false;
        }
    }
    for (int i = 0; i < usedInputs_; ++i) {
        AsioChannelInfo info;
        info.channel = firstInput_ + i;
        info.isInput = true;
        // An input with an unknown sample type makes AsioSampleBytes return 0, so Open is refused.
        if (!AsioSucceeded(driver_->GetChannelInfo(info)) || AsioSampleBytes(info.type) == 0) {
            Fail("Unable to prepare the ASIO device.");
            return false;
        }
        // The first input's sample type is used to convert every input and output buffer in
        // BufferSwitch.
        if (i == 0) sampleType_ = info.type;
    }
    int minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (!AsioSucceeded(driver_->GetBufferSize(minimum, maximum, preferred, granularity))) {
        Fail("Unable to prepare the ASIO device.");
        return false;
    }
    bufferSize_ = ChooseBufferSize(blockTime_, minimum, maximum, preferred, granularity);
    // A chosen size of zero or less, or one above the slot limit, is refused before any arrays are
    // sized from it.
    if (bufferSize_ <= 0 || bufferSize_ > kMaxBufferSize) {
        Fail("Unable to prepare the ASIO device.");
        return false;
    }
    // Each slot holds one driver buffer of up to two interleaved 16-bit channels.
    const size_t slotSamples = static_cast<size_t>(bufferSize_) * 2;
    // The 8 extra samples leave room beyond kOutputBytes for a frame inserted by ProcessNewOutput.
    out_ = Allocate<int16_t>(kOutputBytes / 2 + 8);
    mix_ = Allocate<int16_t>(kMixBytes / 2);
    in_ = Allocate<int16_t>(kCaptureBytes / 2);
    outSlots_ = Allocate<int16_t>(slotSamples * kSlots);
    inSlots_ = Allocate<int16_t>(slotSamples * kSlots);
    scratch_ = Allocate<int16_t>(kCaptureBytes / 2);
    if (!out_ || !mix_ || !in_ || !outSlots_ || !inSlots_ || !scratch_ || !playout_.Init()) {
        Fail("Not enough memory for the ASIO device.");
        return false;
    }
    // A fresh open starts with output and input smoothing mode 10, which sets the marks used by
    // PrepareOutputMarks and PrepareInputMarks.
    outMode_ = 10;
    inMode_.store(10, std::memory_order_relaxed);
    state_ = kOpen;
    DeviceTrace("CAsioHost.Open: %d inputs, %d outputs, buffer %d samples\n", usedInputs_, usedOutputs_,
                bufferSize_);
    return true;
}

bool CAsioHost::Start() {
    if (state_ == kRunning) return true;
    if (state_ != kOpen) {
        error_ = "ASIO device does not exist or is already open.";
        return false;
    }
    // Inputs come first and outputs follow. BufferSwitch relies on this layout: buffers_[0] is the
    // first input, and output o is at usedInputs_ + o.
    buffers_.assign(static_cast<size_t>(usedInputs_ + usedOutputs_), AsioBufferInfo{});
    for (int i = 0; i < usedInputs_; ++i) {
        buffers_[static_cast<size_t>(i)].isInput = true;
        buffers_[static_cast<size_t>(i)].channelNum = firstInput_ + i;
    }
    for (int o = 0; o < usedOutputs_; ++o) {
        buffers_[static_cast<size_t>(usedInputs_ + o)].isInput = false;
        buffers_[static_cast<size_t>(usedInputs_ + o)].channelNum = firstOutput_ + o;
    }
    // Slots, sequence counters, underrun counts and peaks are reset before CreateBuffers. From
    // that call on, the driver may run BufferSwitch on its thread.
    for (Slot& s : outSlot_) s.filled.store(false, std::memory_order_relaxed);
    for (Slot& s : inSlot_) s.filled.store(false, std::memory_order_relaxed);
    outSequence_ = 0;
    inSequence_ = 0;
    underruns_.store(0, std::memory_order_relaxed);
    underrunsInARow_ = 0;
    peakOutLeft_ = peakOutRight_ = peakInLeft_ = peakInRight_ = 0;

    AsioCallbacks callbacks;
    callbacks.user = this;
    callbacks.bufferSwitch = SwitchThunk;
    callbacks.sampleRateDidChange = RateThunk;
    callbacks.asioMessage = MessageThunk;
    const int created =
        driver_->CreateBuffers(buffers_.data(), static_cast<int>(buffers_.size()), bufferSize_, callbacks);
    // On failure the state stays kOpen, so Start can be tried again.
    if (!AsioSucceeded(created)) {
        error_ = std::string("Unable to create ASIO device buffers: ") + CreateBuffersText(created) + ".";
        DeviceTrace("CAsioHost.Start: %s\n", error_.c_str());
        return false;
    }
    // Checked once here. BufferSwitch then calls OutputReady each time only when the driver
    // accepted it with ASE_OK.
    outputReady_ = driver_->OutputReady() == ASE_OK;
    const int started = driver_->Start();
    if (!AsioSucceeded(started)) {
        // The buffers were created just above, so they are released before the host reports the
        // failure and stays open.
        driver_->DisposeBuffers();
        char text[64];
        std::snprintf(text, sizeof text, "Unable to start the ASIO device: %d.", started);
        error_ = text;
        DeviceTrace("CAsioHost.Start: %s\n", error_.c_str());
        return false;
    }
    state_ = kRunning;
    return true;
}

void CAsioHost::DisposeQueues() {
    // The flags drop before the arrays are freed. BufferSwitch checks them first, so it then
    // writes silence instead of reading the slots.
    outputSet_.store(false);
    inputSet_.store(false);
    out_.reset();
    mix_.reset();
    in_.reset();
    outSlots_.reset();
    inSlots_.reset();
    scratch_.reset();
    outFill_ = inFill_ = mixFill_ = 0;
    mixStarted_ = false;
}

void CAsioHost::Close() {
    // Only a running driver has buffers to stop and release. Stop comes first so the callback no
    // longer touches them.
    if (state_ == kRunning) {
        driver_->Stop();
        driver_->DisposeBuffers();
    }
    driver_.reset();
    DisposeQueues();
    // A host that only read the list keeps its state. Open and running hosts fall back to
    // kListRead.
    if (state_ > kListRead) state_ = kListRead;
}

// Sets the output queue's capacity and its low and high fill marks, in bytes, for the current
// mode. AddData pads or corrects the stream against these marks. For example, with a 1920-byte
// block in stereo, mode 0 gives capacity 3*1920+8 = 5768, low 0 and high 5760.
void CAsioHost::PrepareOutputMarks() {
    const int block = OutputBlockBytes();
    const int ch = outChannels_;
    switch (outMode_) {
        case 0:
            outCapacity_ = 3 * block + 4 * ch;
            outLow_ = 0;
            outHigh_ = 3 * block;
            break;
        case 10:
        case 20:
            outCapacity_ = kOutputBytes;
            // In modes 10 and 20 the high mark sits one block and one inserted pair of frames
            // below the top. The low mark is three blocks under the high mark.
            outHigh_ = kOutputBytes - 4 * ch - block;
            outLow_ = outHigh_ - 3 * block;
            break;
        case 100:
            outCapacity_ = kOutputBytes;
            outLow_ = 3 * block;
            outHigh_ = 3 * block + ch * 4608;
            break;
        case 110:
            outCapacity_ = kOutputBytes;
            outLow_ = 12 * block;
            outHigh_ = 12 * block + ch * 6912;
            break;
        default:
            outCapacity_ = outHigh_ = ch * 4610;
            outLow_ = 0;
            break;
    }
    // Adaptive playout steers the fill itself: all the room, no marks.
    if (SteeredMode()) {
        outCapacity_ = outHigh_ = kOutputBytes;
        outLow_ = 0;
    }
    // Every mode is limited to the real out_ size. The current fill is trimmed so it never exceeds
    // the new capacity.
    outCapacity_ = std::min(outCapacity_, kOutputBytes);
    outHigh_ = std::min(outHigh_, outCapacity_);
    outFill_ = std::min(outFill_, outCapacity_);
    // Changing to one of these modes also restarts the output mute countdown.
    if (outMode_ == 0 || outMode_ == 10 || outMode_ == 20 || outMode_ == 100 || outMode_ == 110)
        outMute_ = ch * kMuteOutputSamples;
}

// Sets the capture queue's limits. Mode 0 keeps a small queue with a high mark that Read uses to
// trim the input. Other modes use the whole capture buffer. For example, stereo with a 1920-byte
// block gives high 8 + max(3840, 1536) = 3848 and capacity 1920 + 3848 = 5768, if kCaptureBytes
// allows it.
void CAsioHost::PrepareInputMarks() {
    const int ch = inChannels_;
    if (inMode_.load(std::memory_order_relaxed) == 0) {
        const int block = InputBlockBytes();
        inHigh_ = 4 * ch + std::max(2 * block, ch * 2304 / 3);
        inCapacity_ = std::min(block + inHigh_, kCaptureBytes);
    } else {
        inCapacity_ = inHigh_ = kCaptureBytes;
    }
    inFill_ = std::min(inFill_, inCapacity_);
}

bool CAsioHost::SetOutputFormat(int, int sourceRate, int deviceMode) {
    // Cleared first so BufferSwitch outputs silence and AddData refuses data while the converter
    // and marks are rebuilt.
    outputSet_.store(false, std::memory_order_release);
    outChannels_ = ChannelsFor(deviceMode);
    if (!outConverter_.Init(sourceRate, outChannels_, kDeviceRate, outChannels_,
                            CRateConverter::TapsForRate(sourceRate), quality_)) {
        error_ = "Unable to convert the output from " + std::to_string(sourceRate) + " Hz.";
        return false;
    }
    driverOutChannels_.store(outChannels_, std::memory_order_relaxed);
    // Adaptive playout falls back to the fixed marks when the playout engine cannot start for this
    // format.
    adaptive_ = adaptiveWanted_;
    if (!playout_.Start(kDeviceRate, outChannels_, bufferSize_) && adaptive_) {
        DeviceTrace("CAsioHost.SetOutputFormat: No adaptive playout: %s\n", playout_.ErrorText().c_str());
        adaptive_ = false;
    }
    PrepareOutputMarks();
    // This replaces the countdown PrepareOutputMarks set. It scales by the integer ratio of source
    // rate to device rate and by the channel count.
    outMute_ = sourceRate / kDeviceRate * outChannels_ * kMuteOutputSamples;
    outCorrection_ = 0;
    if (out_) {
        // The marks start from a full buffer; adaptive playout from the
        // fill the jitter is assumed to call for.
        const int frame = 2 * outChannels_;
        const int start =
            SteeredMode() ? static_cast<int>(playout_.Controller().StartFrames()) * frame : outCapacity_;
        // With marks, the queue starts full of zeros. With adaptive playout, it starts from the
        // controller's starting frame count, capped at capacity.
        outFill_ = std::min(start, outCapacity_);
        std::memset(out_.get(), 0, static_cast<size_t>(outFill_));
    }
    // The release store publishes the new channel count and queue contents before BufferSwitch
    // sees the flag.
    outputSet_.store(true, std::memory_order_release);
    return true;
}

bool CAsioHost::SetInputFormat(int, int outputRate, int deviceMode) {
    inputSet_.store(false, std::memory_order_release);
    inChannels_ = ChannelsFor(deviceMode);
    if (!inConverter_.Init(kDeviceRate, inChannels_, outputRate, inChannels_,
                           CRateConverter::TapsForRate(outputRate), quality_)) {
        error_ = "Unable to convert the input to " + std::to_string(outputRate) + " Hz.";
        return false;
    }
    driverInChannels_.store(inChannels_, std::memory_order_relaxed);
    driverInMode_.store(deviceMode, std::memory_order_relaxed);
    PrepareInputMarks();
    // Counts samples at the caller's rate, scaled by the integer ratio of output rate to device
    // rate. Mode 0 doubles it.
    inMute_ = outputRate / kDeviceRate * inChannels_ * kMuteInputSamples;
    if (inMode_.load(std::memory_order_relaxed) == 0) inMute_ *= 2;
    inCorrection_ = 0;
    // Captured audio already queued at the old format is dropped.
    inFill_ = 0;
    inputSet_.store(true, std::memory_order_release);
    return true;
}

void CAsioHost::SetOutputSmoothing(int mode, int flag) {
    // Mode 20's flag is tracked separately. A flag of 0 or less also resumes a paused host. A new
    // flag value cancels any pending correction.
    if (mode == 20) {
        if (flag <= 0 && paused_.load(std::memory_order_relaxed)) Continue();
        if (flag != outFlag_) {
            outCorrection_ = 0;
            outFlag_ = flag;
        }
    }
    // The marks are recomputed only when the mode actually changes.
    if (mode != outMode_) {
        outMode_ = mode;
        PrepareOutputMarks();
    }
}

void CAsioHost::SetInputSmoothing(int mode) {
    if (mode == inMode_.load(std::memory_order_relaxed)) return;
    inMode_.store(mode, std::memory_order_relaxed);
    PrepareInputMarks();
}

void CAsioHost::SetMute(bool on) {
    // Leaving mute re-arms the countdown, so the first samples after unmuting are still silence.
    if (muted_ && !on) outMute_ = outChannels_ * kMuteOutputSamples;
    muted_ = on;
}

void CAsioHost::Pause() {
    if (state_ == kRunning) paused_.store(true, std::memory_order_relaxed);
}

void CAsioHost::Continue() {
    if (state_ == kRunning) paused_.store(false, std::memory_order_relaxed);
}

void CAsioHost::SetLevel(int level) {
    scaling_ = level != 0;
    // 1/exp(-0.1*level) equals exp(0.1*level). For example, level 10 gives about 2.718, and level
    // 0 turns scaling off.
    factor_ = scaling_ ? 1.0 / std::exp(-0.1 * level) : 1.0;
}

void CAsioHost::SetInputLevel(int level) {
    gain_ = level != 0;
    // Uses the same curve as SetLevel, taken on the magnitude and inverted for negative levels.
    // For example, level -10 gives 1/e, about 0.368.
    gainFactor_ = std::exp(0.1 * std::abs(level));
    if (level < 0) gainFactor_ = 1.0 / gainFactor_;
}

int CAsioHost::FilledOutputSlots() const {
    int n = 0;
    // The acquire loads pair with the release stores made when slots are filled and emptied.
    for (const Slot& s : outSlot_) n += s.filled.load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

// Hands whole output blocks from the front of out_ to free slots, each stamped with the next
// sequence number, until no block or no free slot is left. The rest of out_ is then moved to the
// front. moved counts the blocks handed over in this call.
void CAsioHost::MoveBlocksToSlots(int& moved) {
    const int block = OutputBlockBytes();
    const size_t slotSamples = static_cast<size_t>(bufferSize_) * 2;
    int taken = 0;
    while (outFill_ - taken >= block) {
        Slot* free = nullptr;
        int index = 0;
        for (int i = 0; i < kSlots; ++i) {
            if (!outSlot_[i].filled.load(std::memory_order_acquire)) {
                free = &outSlot_[i];
                index = i;
                break;
            }
        }
        if (!free) break;
        std::memcpy(outSlots_.get() + slotSamples * static_cast<size_t>(index), out_.get() + taken / 2,
                    static_cast<size_t>(block));
        free->sequence = outSequence_++;
        // The release store makes the copied samples visible to BufferSwitch before it sees the
        // slot as filled.
        free->filled.store(true, std::memory_order_release);
        taken += block;
        ++moved;
    }
    if (taken > 0) {
        std::memmove(out_.get(), out_.get() + taken / 2, static_cast<size_t>(outFill_ - taken));
        outFill_ -= taken;
    }
}

// Applies mute, pending frame correction, peak metering, the mix stream and level scaling, in that
// order, to samples just added to out_. bytes is updated in place so the caller grows the fill by
// the corrected length.
void CAsioHost::ProcessNewOutput(int16_t* samples, int& bytes) {
    const int frame = 2 * outChannels_;
    if (outMode_ != 30) {
        if (muted_) {
            std::memset(samples, 0, static_cast<size_t>(bytes));
            // In mode 0 muted audio is discarded rather than queued as silence.
            if (outMode_ == 0) bytes = 0;
        } else if (outMute_ > 0) {
            std::memset(samples, 0, static_cast<size_t>(bytes));
            // The countdown is measured in samples: bytes / 2.
            outMute_ = std::max(0, outMute_ - bytes / 2);
        }
    }
    if (bytes <= 0) return;
    // A negative correction drops one frame per call, and a positive one inserts one. Each call
    // moves the correction one step toward zero. The caller left one frame of room for the insert.
    if (outCorrection_ < 0 && bytes > frame) {
        bytes -= frame;
        ++outCorrection_;
    } else if (outCorrection_ > 0) {
        InsertSampleFrame(samples, bytes / 2, outChannels_);
        bytes += frame;
        --outCorrection_;
    }
    const int count = bytes / 2;
    // While mixing, the peaks are measured here, before the mix is added. BufferSwitch measures
    // them only when not mixing.
    if (mixing_.load(std::memory_order_relaxed)) {
        int left = 0, right = 0;
        UpdatePeaks(samples, count, outChannels_, left, right);
        RaisePeak(peakOutLeft_, left);
        RaisePeak(peakOutRight_, right);
    }
    // An emptied mix buffer must build up past kMixStartBlocks again before blending resumes.
    if (mixFill_ == 0) mixStarted_ = false;
    if (mixStarted_) {
        // Only as many mix samples as both streams hold are added. Those are then removed from the
        // front of mix_.
        const int n = std::min(count, mixFill_ / 2);
        for (int i = 0; i < n; ++i) samples[i] = ClipInt(samples[i] + mix_[static_cast<size_t>(i)]);
        std::memmove(mix_.get(), mix_.get() + n, static_cast<size_t>(mixFill_ - 2 * n));
        mixFill_ -= 2 * n;
    }
    if (scaling_) {
        for (int i = 0; i < count; ++i) samples[i] = Clip(samples[i] * factor_);
    }
}

int CAsioHost::OutputQueued() const {
    // Bytes not yet played: the unsent fill plus every filled slot, each one block long.
    return outFill_ + FilledOutputSlots() * OutputBlockBytes();
}

int CAsioHost::AddAdaptive(const int16_t* pcm, int bytes) {
    const int frame = 2 * outChannels_;
    // Resampled audio comes out a little longer or shorter than it went in.
    int room = std::min(outCapacity_ - outFill_, kCaptureBytes);
    // Keeps an eighth of the room in reserve and rounds down to whole frames. For example, room
    // 4000 with 4-byte frames gives 3500.
    room -= room / 8;
    room -= room % frame;
    int consumed = 0;
    const int made = room >= frame ? outConverter_.Process(pcm, bytes, &consumed, scratch_.get(), room) : 0;
    if (made > 0) {
        // The playout engine is told the queue depth, in frames, before it processes the new
        // audio. In mode 20 with a positive flag it is also told one block. Steering follows mode
        // 20.
        playout_.Arrive(OutputQueued() / frame);
        if (outMode_ == 20 && outFlag_ > 0) playout_.Tell(OutputBlockBytes());
        playout_.Steer(outMode_ == 20);
        const int frames = made / frame;
        int taken = 0;
        while (taken < frames) {
            int used = 0;
            const int out = playout_.Process(scratch_.get() + static_cast<ptrdiff_t>(taken) * outChannels_,
                                             frames - taken, &used);
            // The loop stops when the engine neither consumes nor produces anything. Output that
            // does not fit in out_ is dropped.
            if (out == 0 && used == 0) break;
            taken += used;
            int n = std::min(out * frame, outCapacity_ - outFill_);
            if (n <= 0) continue;
            int16_t* target = out_.get() + outFill_ / 2;
            std::memcpy(target, playout_.Data(), static_cast<size_t>(n));
            ProcessNewOutput(target, n);
            outFill_ += n;
        }
        // Reports the queue depth after the new audio is queued.
        playout_.Queued(OutputQueued() / frame);
    }
    int moved = 0;
    MoveBlocksToSlots(moved);
    // Returns the source bytes the converter took, which may be fewer than bytes. The caller
    // offers the rest again.
    return consumed;
}

int CAsioHost::AddData(const int16_t* pcm, int bytes) {
    // Data is refused unless the host is running and an output format is set.
    if (state_ != kRunning || !outputSet_.load(std::memory_order_relaxed) || bytes <= 0) return 0;
    if (Adaptive()) return AddAdaptive(pcm, bytes);
    const int block = OutputBlockBytes();
    const int frame = 2 * outChannels_;
    // Room for one inserted frame stays free.
    const int room = outCapacity_ - outFill_ - frame;
    int consumed = 0;
    int added = 0;
    if (room > 0) {
        int16_t* target = out_.get() + outFill_ / 2;
        added = outConverter_.Process(pcm, bytes, &consumed, target, room - room % frame);
        if (added > 0) {
            ProcessNewOutput(target, added);
            outFill_ += added;
        }
    }
    int moved = 0;
    // Full blocks go to the slots before the fill is checked against the marks, so the checks see
    // only the leftover bytes in out_.
    MoveBlocksToSlots(moved);

    // A new correction is chosen only when none is pending. Mode 30 never corrects.
    if (outMode_ == 30 || outCorrection_ != 0) return consumed;
    const bool quiet = muted_ || outMute_ > 0;
    // Mode 20 with a positive flag inserts one frame on each of the next block calls.
    if (outMode_ == 20 && outFlag_ > 0) outCorrection_ = block;
    if (outMode_ == 0) {
        const int filled = FilledOutputSlots();
        // Fewer than three queued slots means the driver is about to run dry. If the output is
        // silent anyway, zeros are padded in directly. Either way, frames are inserted on the next
        // block / 2 calls.
        if (filled < 3) {
            if (quiet) {
                const int fill = std::max(0, outCapacity_ - filled * block);
                if (fill > outFill_)
                    std::memset(out_.get() + outFill_ / 2, 0, static_cast<size_t>(fill - outFill_));
                outFill_ = fill;
            }
            outCorrection_ = block / 2;
        }
    } else if (outMode_ == 10 || outMode_ == 100 || outMode_ == 110) {
        // Below the low mark, silent output is padded up to the mark at once. Audible output is
        // stretched by inserting frames instead.
        if (outFill_ < outLow_) {
            if (quiet) {
                std::memset(out_.get() + outFill_ / 2, 0, static_cast<size_t>(outLow_ - outFill_));
                outFill_ = outLow_;
            } else {
                outCorrection_ = block / 2;
            }
        }
    }
    if (outMode_ == 0 || outMode_ == 10) {
        // Above the high mark, mode 0 and 10 act only when more than two blocks moved in this
        // call. Silent mode 0 output is emptied. Otherwise frames are dropped over block / 2
        // calls.
        if (outFill_ > outHigh_ && moved > 2) {
            if (outMode_ == 0 && quiet)
                outFill_ = 0;
            else
                outCorrection_ = -block / 2;
        }
    } else if (outMode_ == 100 || outMode_ == 110) {
        // Modes 100 and 110 act on the high mark alone.
        if (outFill_ > outHigh_) {
            if (quiet)
                outFill_ = 0;
            else
                outCorrection_ = -block / 2;
        }
    }
    return consumed;
}

bool CAsioHost::SetMixFormat(int rate, int deviceMode) {
    mixChannels_ = ChannelsFor(deviceMode);
    mixFill_ = 0;
    mixStarted_ = false;
    // The mix is converted to the output channel count so it can be added sample by sample. Call
    // this after SetOutputFormat, which sets outChannels_.
    return mixConverter_.Init(rate, mixChannels_, kDeviceRate, outChannels_, kMixQuality, quality_);
}

int CAsioHost::GetMixSpace() const {
    // Before Open, or after Close, there is no mix buffer and no space.
    return mix_ ? kMixBytes - mixFill_ : 0;
}

int CAsioHost::AddMixData(const int16_t* pcm, int bytes) {
    if (!mix_ || bytes <= 0) return 0;
    int consumed = 0;
    const int added =
        mixConverter_.Process(pcm, bytes, &consumed, mix_.get() + mixFill_ / 2, kMixBytes - mixFill_);
    mixFill_ += std::max(0, added);
    // Blending starts only once more than kMixStartBlocks output blocks of mix are buffered.
    if (!mixStarted_ && mixFill_ > kMixStartBlocks * OutputBlockBytes()) mixStarted_ = true;
    return consumed;
}

int CAsioHost::Read(int16_t* buffer, int bytes) {
    if (state_ != kRunning || !inputSet_.load(std::memory_order_relaxed) || bytes <= 0) return 0;
    const int block = InputBlockBytes();
    const size_t slotSamples = static_cast<size_t>(bufferSize_) * 2;
    const int mode = inMode_.load(std::memory_order_relaxed);
    int filled = 0;
    // The number of filled slots is taken before draining. Mode 0 trims the input only when more
    // than two were waiting.
    for (const Slot& s : inSlot_) filled += s.filled.load(std::memory_order_acquire) ? 1 : 0;
    // Filled slots, oldest first, while a block fits.
    while (inFill_ + block <= inCapacity_) {
        int oldest = -1;
        for (int i = 0; i < kSlots; ++i) {
            // Sequences are compared as wrapping counters. A difference above 0x80000000 means
            // slot i was stamped before the current oldest.
            if (inSlot_[i].filled.load(std::memory_order_acquire) &&
                (oldest < 0 || inSlot_[i].sequence - inSlot_[oldest].sequence > 0x80000000u))
                oldest = i;
        }
        if (oldest < 0) break;
        const int16_t* from = inSlots_.get() + slotSamples * static_cast<size_t>(oldest);
        int16_t* to = in_.get() + inFill_ / 2;
        // Input gain is applied as blocks leave the slots. The callback's peaks are taken before
        // the gain.
        if (gain_) {
            for (int i = 0; i < block / 2; ++i) to[i] = Clip(from[i] * gainFactor_);
        } else {
            std::memcpy(to, from, static_cast<size_t>(block));
        }
        inSlot_[oldest].filled.store(false, std::memory_order_release);
        inFill_ += block;
    }
    if (mode == 0 && inCorrection_ == 0 && inFill_ >= inHigh_ && filled > 2) inCorrection_ = -block / 2;

    const int frame = 2 * inChannels_;
    // Room for one inserted frame stays free in the caller's buffer.
    const int cap = bytes - (mode == 0 ? frame : 0);
    int consumed = 0;
    int got = cap > 0 ? inConverter_.Process(in_.get(), inFill_, &consumed, buffer, cap - cap % frame) : 0;
    if (consumed > 0) {
        std::memmove(in_.get(), in_.get() + consumed / 2, static_cast<size_t>(inFill_ - consumed));
        inFill_ -= consumed;
    }
    if (inMute_ > 0) {
        // While the mute countdown runs, the caller gets silence. In mode 0 it gets a full buffer
        // of silence, whole frames only, however little was converted.
        if (mode == 0) got = bytes - bytes % frame;
        std::memset(buffer, 0, static_cast<size_t>(got));
        inMute_ = std::max(0, inMute_ - got / 2);
        return got;
    }
    if (mode == 0 && got > 0) {
        if (inCorrection_ < 0 && got > frame) {
            got -= frame;
            ++inCorrection_;
        } else if (inCorrection_ > 0) {
            InsertSampleFrame(buffer, got / 2, inChannels_);
            got += frame;
            --inCorrection_;
        }
    }
    return got;
}

// Reading a peak resets it to zero, so each call reports the highest peak since the previous call.
void CAsioHost::GetPeaks(int* left, int* right) {
    *left = peakOutLeft_.exchange(0, std::memory_order_relaxed);
    *right = peakOutRight_.exchange(0, std::memory_order_relaxed);
}

void CAsioHost::GetInputPeaks(int* left, int* right) {
    int l = peakInLeft_.exchange(0, std::memory_order_relaxed);
    int r = peakInRight_.exchange(0, std::memory_order_relaxed);
    // The callback measures input peaks before the gain, so the gain is applied here, capped at
    // full scale.
    if (gain_) {
        l = std::min(32767, static_cast<int>(l * gainFactor_));
        r = std::min(32767, static_cast<int>(r * gainFactor_));
    }
    *left = l;
    *right = r;
}

bool CAsioHost::OpenControlPanel(int index) {
    // Uses a separate instance that is never initialised, so the panel can be opened whether or
    // not a driver is open.
    std::unique_ptr<CAsioDriver> driver = drivers_.Create(index);
    if (!driver) {
        error_ = "ASIO device does not exist or is already open.";
        return false;
    }
    const bool ok = AsioSucceeded(driver->ControlPanel());
    // The driver's message replaces error_ whether the call succeeded or not.
    error_ = driver->ErrorMessage();
    return ok;
}

void CAsioHost::ToPcm16(const void* from, int type, int16_t* to, int count, int step) {
    // A step of 2 writes every other sample, which lets two mono buffers be interleaved into one
    // stereo slot.
    for (int i = 0; i < count; ++i)
        to[static_cast<size_t>(i) * static_cast<size_t>(step)] = SampleAt(from, type, i);
}

void CAsioHost::FromPcm16(const int16_t* from, int step, int type, void* to, int count) {
    auto* bytes = static_cast<uint8_t*>(to);
    for (int i = 0; i < count; ++i) {
        // Widens to the driver format by putting the 16-bit value in the top bytes and zeros
        // below. This is the reverse of SampleAt.
        const auto v = static_cast<uint16_t>(from[static_cast<size_t>(i) * static_cast<size_t>(step)]);
        switch (type) {
            case ASIOSTInt16LSB:
                bytes[2 * i] = static_cast<uint8_t>(v);
                bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                break;
            case ASIOSTInt24LSB:
                bytes[3 * i] = 0;
                bytes[3 * i + 1] = static_cast<uint8_t>(v);
                bytes[3 * i + 2] = static_cast<uint8_t>(v >> 8);
                break;
            case ASIOSTInt32LSB:
                bytes[4 * i] = 0;
                bytes[4 * i + 1] = 0;
                bytes[4 * i + 2] = static_cast<uint8_t>(v);
                bytes[4 * i + 3] = static_cast<uint8_t>(v >> 8);
                break;
            default:
                break;
        }
    }
}

// Runs on the driver's thread for each half buffer. It turns the inputs into one 16-bit slot, then
// fills every output from the oldest output slot, or with silence. It uses only atomics and
// preallocated arrays: no locks and no allocation.
void CAsioHost::BufferSwitch(int index) {
    const int n = bufferSize_;
    const size_t slotSamples = static_cast<size_t>(n) * 2;
    // The driver alternates halves 0 and 1. Only the low bit is used.
    const int half = index & 1;
    // Input mode 1 captures nothing. When every slot is still unread, the block is dropped.
    if (inputSet_.load(std::memory_order_acquire) && inMode_.load(std::memory_order_relaxed) != 1) {
        int free = -1;
        for (int i = 0; i < kSlots; ++i) {
            if (!inSlot_[i].filled.load(std::memory_order_acquire)) {
                free = i;
                break;
            }
        }
        if (free >= 0) {
            int16_t* to = inSlots_.get() + slotSamples * static_cast<size_t>(free);
            const void* first = buffers_[0].buffers[half];
            int left = 0, right = 0;
            const int inChannels = driverInChannels_.load(std::memory_order_relaxed);
            // Mode 11 sums all used inputs into one mono channel, clipped to 16 bits.
            if (driverInMode_.load(std::memory_order_relaxed) == 11) {
                for (int i = 0; i < n; ++i) {
                    int sum = 0;
                    for (int c = 0; c < usedInputs_; ++c)
                        sum += SampleAt(buffers_[static_cast<size_t>(c)].buffers[half], sampleType_, i);
                    to[i] = ClipInt(sum);
                }
                UpdatePeaks(to, n, 1, left, right);
            } else if (inChannels == 1) {
                ToPcm16(first, sampleType_, to, n, 1);
                UpdatePeaks(to, n, 1, left, right);
            } else {
                // With only one input, stereo takes that input for both channels.
                const void* second = buffers_[usedInputs_ > 1 ? 1 : 0].buffers[half];
                ToPcm16(first, sampleType_, to, n, 2);
                ToPcm16(second, sampleType_, to + 1, n, 2);
                UpdatePeaks(to, 2 * n, 2, left, right);
            }
            RaisePeak(peakInLeft_, left);
            RaisePeak(peakInRight_, right);
            inSlot_[free].sequence = inSequence_++;
            inSlot_[free].filled.store(true, std::memory_order_release);
        }
    }
    // Output buffers are sized with the first input's sample type.
    const int bytes = AsioSampleBytes(sampleType_) * n;
    auto outputBuffer = [&](int o) { return buffers_[static_cast<size_t>(usedInputs_ + o)].buffers[half]; };
    if (!outputSet_.load(std::memory_order_acquire)) {
        // No output: silence, not the last blocks over and over.
        for (int o = 0; o < usedOutputs_; ++o) std::memset(outputBuffer(o), 0, static_cast<size_t>(bytes));
    } else {
        if (paused_.load(std::memory_order_relaxed)) {
            for (int o = 0; o < usedOutputs_; ++o)
                std::memset(outputBuffer(o), 0, static_cast<size_t>(bytes));
        } else {
            int oldest = -1;
            for (int i = 0; i < kSlots; ++i) {
                if (outSlot_[i].filled.load(std::memory_order_acquire) &&
                    (oldest < 0 || outSlot_[i].sequence - outSlot_[oldest].sequence > 0x80000000u))
                    oldest = i;
            }
            // With nothing queued, each underrun is counted. The output halves are left as they
            // are until more than kRepeatedUnderruns occur in a row, and are then silenced.
            if (oldest < 0) {
                underruns_.fetch_add(1, std::memory_order_relaxed);
                if (++underrunsInARow_ > kRepeatedUnderruns) {
                    for (int o = 0; o < usedOutputs_; ++o)
                        std::memset(outputBuffer(o), 0, static_cast<size_t>(bytes));
                }
            } else {
                underrunsInARow_ = 0;
                const int ch = driverOutChannels_.load(std::memory_order_relaxed);
                const int16_t* from = outSlots_.get() + slotSamples * static_cast<size_t>(oldest);
                for (int o = 0; o < usedOutputs_; ++o)
                    FromPcm16(from + (o < ch ? o : 0), ch, sampleType_, outputBuffer(o), n);
                if (!mixing_.load(std::memory_order_relaxed)) {
                    int left = 0, right = 0;
                    UpdatePeaks(from, n * ch, ch, left, right);
                    RaisePeak(peakOutLeft_, left);
                    RaisePeak(peakOutRight_, right);
                }
                outSlot_[oldest].filled.store(false, std::memory_order_release);
            }
        }
    }
    if (outputReady_) driver_->OutputReady();
    // Signals the event, if one is set, to wake whoever waits for a free output slot.
    if (const WakeEvent* wake = wake_.load(std::memory_order_acquire)) wake->Signal();
}

long CAsioHost::AsioMessage(long selector, long value) {
    switch (selector) {
        case kAsioSelectorSupported:
            // Claims engine version, reset, and resync through MMC. Buffer size change is not
            // claimed.
            return value == kAsioEngineVersion || value == kAsioResetRequest ||
                           (value >= kAsioResyncRequest && value <= kAsioMMCCommand)
                       ? 1
                       : 0;
        case kAsioEngineVersion:
            return 2;
        case kAsioResetRequest:
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
        case kAsioSupportsTimeInfo:
        case kAsioSupportsTimeCode:
            return 1;
        default:
            return 0;
    }
}

}  // namespace kestrel
