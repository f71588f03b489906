// CJackDriver: the low-latency driver interface on a JACK server, and the list of servers.
#include "audio/backends/jack/JackDriver.h"

#include <jack/jack.h>

#include <cmath>
#include <cstring>
#include <new>

#include "audio/DeviceTrace.h"
#include "platform/Launch.h"

namespace kestrel {
namespace {

// Control applications tried by ControlPanel, in this order.
const char* const kControlApplications[] = {"qjackctl", "cadence", "carla"};

// JACK prints its complaints (a server that is not running, above all) on
// standard error; they go to the trace, and the caller gets our own text.
void QuietError(const char* text) {
    // Serves both as error and info function, so every JACK line lands in the trace with this
    // prefix.
    DeviceTrace("CJackDriver: %s\n", text);
}

std::vector<std::string> PhysicalPorts(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    // A null array gives an empty list; a non-null one is copied and freed with jack_free.
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

}  // namespace

// Its address is the argument of both callbacks, so everything the process thread reads lives here
// behind a stable pointer.
struct CJackDriver::Impl {
    std::string server;
    std::string clientName;
    jack_client_t* client = nullptr;
    std::vector<std::string> capture;   // physical ports we read from
    std::vector<std::string> playback;  // physical ports we write to

    // One per buffer made by CreateBuffers; channel indexes capture or playback, and halves are
    // the two buffers the host and Process use in turn.
    struct Channel {
        bool input = false;
        int channel = 0;
        jack_port_t* port = nullptr;
        std::unique_ptr<int32_t[]> halves[2];
    };
    std::vector<Channel> channels;
    int bufferSize = 0;
    AsioCallbacks callbacks;
    // Set before activation and cleared only after deactivation; Process does nothing while it is
    // false.
    std::atomic<bool> running{false};
    // Half for the next period; reset to 0 by CreateBuffers.
    int half = 0;  // process thread

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        if (!self->running.load(std::memory_order_acquire)) return 0;
        const int n = static_cast<int>(frames);
        // Output ports get silence, inputs are not read and bufferSwitch is not called for this
        // period.
        if (n != self->bufferSize) {
            // The period changed under us: play silence rather than a wrong
            // block size.
            for (Channel& c : self->channels) {
                if (c.input) continue;
                auto* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
                std::memset(out, 0, sizeof(float) * frames);
            }
            return 0;
        }
        const int h = self->half;
        for (Channel& c : self->channels) {
            if (!c.input) continue;
            const auto* in = static_cast<const float*>(jack_port_get_buffer(c.port, frames));
            int32_t* to = c.halves[h].get();
            // Capture is converted into half h before the callback, so the host sees this period's
            // input.
            for (int i = 0; i < n; ++i) to[i] = FloatToInt32(in[i]);
        }
        // Runs on JACK's process thread, between reading the inputs and writing the outputs of the
        // same half.
        self->callbacks.bufferSwitch(self->callbacks.user, h, true);
        for (Channel& c : self->channels) {
            if (c.input) continue;
            auto* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
            const int32_t* from = c.halves[h].get();
            for (int i = 0; i < n; ++i) out[i] = Int32ToFloat(from[i]);
        }
        // Each period uses the other half: 0, 1, 0, ...
        self->half = 1 - h;
        return 0;
    }

    static int BufferSizeChanged(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        // Only a real change asks the host to reset; CreateBuffers accepts only the server's
        // current size, so the buffers must be made again.
        if (self->callbacks.asioMessage && static_cast<int>(frames) != self->bufferSize)
            self->callbacks.asioMessage(self->callbacks.user, kAsioResetRequest, 0);
        return 0;
    }
};

CJackDriver::CJackDriver(std::string server, std::string clientName) : impl_(std::make_unique<Impl>()) {
    impl_->server = std::move(server);
    impl_->clientName = std::move(clientName);
}

CJackDriver::~CJackDriver() {
    // Stop comes first because DisposeBuffers refuses while running; the client is closed after
    // its ports are unregistered.
    Stop();
    DisposeBuffers();
    if (impl_->client) jack_client_close(impl_->client);
}

int32_t CJackDriver::FloatToInt32(float v) {
    // Full scale ±1.0 maps to ±2^31; e.g. 0.5 gives 1073741824, and 1.0 gives 2^31, clamped below.
    const double scaled = std::nearbyint(static_cast<double>(v) * 2147483648.0);
    // The negated test is also true for NaN, which thus becomes INT32_MIN, as does -1.0 and
    // anything lower.
    if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
    if (scaled >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(scaled);
}

float CJackDriver::Int32ToFloat(int32_t v) {
    // Division by 2^31 maps INT32_MIN to exactly -1.0 and INT32_MAX to just under 1.0.
    return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}

bool CJackDriver::Init() {
    if (impl_->client) return true;
    jack_set_error_function(QuietError);
    jack_set_info_function(QuietError);
    jack_status_t status{};
    // The client never launches a server, so a missing one fails at once.
    int options = JackNoStartServer;
    // JackServerName makes jack_client_open read the extra server-name argument, hence the two
    // call forms.
    if (!impl_->server.empty()) options |= JackServerName;
    impl_->client =
        impl_->server.empty()
            ? jack_client_open(impl_->clientName.c_str(), static_cast<jack_options_t>(options), &status)
            : jack_client_open(impl_->clientName.c_str(), static_cast<jack_options_t>(options), &status,
                               impl_->server.c_str());
    if (!impl_->client) {
        const std::string name = impl_->server.empty() ? "default" : impl_->server;
        // JackServerFailed tells a missing server from a refused connection.
        message_ = (status & JackServerFailed) ? "The JACK server \"" + name + "\" is not running."
                                               : "The JACK server \"" + name + "\" refused the connection.";
        return false;
    }
    // Physical output ports carry what the hardware captures, so they feed our inputs; physical
    // inputs play back our outputs.
    impl_->capture = PhysicalPorts(impl_->client, JackPortIsOutput);
    impl_->playback = PhysicalPorts(impl_->client, JackPortIsInput);
    if (jack_set_process_callback(impl_->client, Impl::Process, impl_.get()) != 0 ||
        jack_set_buffer_size_callback(impl_->client, Impl::BufferSizeChanged, impl_.get()) != 0) {
        message_ = "The JACK server does not take our callbacks.";
        // The client is closed and cleared so a later Init starts afresh.
        jack_client_close(impl_->client);
        impl_->client = nullptr;
        return false;
    }
    return true;
}

int CJackDriver::GetChannels(int& inputs, int& outputs) {
    if (!impl_->client) return ASE_NotPresent;
    inputs = static_cast<int>(impl_->capture.size());
    outputs = static_cast<int>(impl_->playback.size());
    return ASE_OK;
}

int CJackDriver::GetSampleRate(double& rate) {
    if (!impl_->client) return ASE_NotPresent;
    rate = jack_get_sample_rate(impl_->client);
    return ASE_OK;
}

int CJackDriver::CanSampleRate(double rate) {
    if (!impl_->client) return ASE_NotPresent;
    // Only the server's own rate is accepted, compared exactly.
    return rate == jack_get_sample_rate(impl_->client) ? ASE_OK : ASE_NoClock;
}

int CJackDriver::SetSampleRate(double rate) {
    if (CanSampleRate(rate) == ASE_OK) return ASE_OK;
    // Any other rate is refused with a message naming the server's rate.
    message_ = "The JACK server runs at " + std::to_string(jack_get_sample_rate(impl_->client)) + " Hz.";
    return ASE_NoClock;
}

int CJackDriver::GetBufferSize(int& minimum, int& maximum, int& preferred, int& granularity) {
    if (!impl_->client) return ASE_NotPresent;
    // One size only, the server's period; granularity 0 says there are no others.
    minimum = maximum = preferred = static_cast<int>(jack_get_buffer_size(impl_->client));
    granularity = 0;
    return ASE_OK;
}

int CJackDriver::GetChannelInfo(AsioChannelInfo& info) {
    if (!impl_->client) return ASE_NotPresent;
    const std::vector<std::string>& ports = info.isInput ? impl_->capture : impl_->playback;
    if (info.channel < 0 || info.channel >= static_cast<int>(ports.size())) return ASE_InvalidParameter;
    info.name = ports[static_cast<size_t>(info.channel)];
    // Channels are always 32-bit little-endian integers; Process converts from and to JACK's
    // floats.
    info.type = ASIOSTInt32LSB;
    info.isActive = false;
    for (const Impl::Channel& c : impl_->channels)
        if (c.input == info.isInput && c.channel == info.channel) info.isActive = true;
    return ASE_OK;
}

int CJackDriver::CreateBuffers(AsioBufferInfo* infos, int count, int bufferSize,
                               const AsioCallbacks& callbacks) {
    if (!impl_->client) return ASE_NotPresent;
    // Buffers are made once; DisposeBuffers must run before another CreateBuffers.
    if (!impl_->channels.empty()) return ASE_InvalidMode;
    // The size must equal the server's period, since Process handles only blocks of that size.
    if (bufferSize != static_cast<int>(jack_get_buffer_size(impl_->client)) || !callbacks.bufferSwitch)
        return ASE_InvalidParameter;
    for (int i = 0; i < count; ++i) {
        const std::vector<std::string>& ports = infos[i].isInput ? impl_->capture : impl_->playback;
        // A bad channel undoes every channel this call has made so far.
        if (infos[i].channelNum < 0 || infos[i].channelNum >= static_cast<int>(ports.size())) {
            DisposeBuffers();
            return ASE_InvalidParameter;
        }
        Impl::Channel c;
        c.input = infos[i].isInput;
        c.channel = infos[i].channelNum;
        // Named by direction and 1-based channel, e.g. input channel 0 gives "in_1".
        const std::string name = (c.input ? "in_" : "out_") + std::to_string(c.channel + 1);
        c.port = jack_port_register(impl_->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                    c.input ? JackPortIsInput : JackPortIsOutput, 0);
        // nothrow new gives null instead of throwing; the () zero-fills, so unwritten outputs play
        // silence.
        c.halves[0].reset(new (std::nothrow) int32_t[static_cast<size_t>(bufferSize)]());
        c.halves[1].reset(new (std::nothrow) int32_t[static_cast<size_t>(bufferSize)]());
        const bool ok = c.port && c.halves[0] && c.halves[1];
        // This port is not yet in channels, so DisposeBuffers would not find it; it is
        // unregistered here.
        if (c.port && !ok) jack_port_unregister(impl_->client, c.port);
        if (!ok) {
            DisposeBuffers();
            // A failed registration reports ASE_NotPresent, a failed allocation ASE_NoMemory.
            return c.port ? ASE_NoMemory : ASE_NotPresent;
        }
        // Moving the Channel into the vector moves the unique_ptrs, not the arrays, so these
        // pointers stay valid until DisposeBuffers.
        infos[i].buffers[0] = c.halves[0].get();
        infos[i].buffers[1] = c.halves[1].get();
        impl_->channels.push_back(std::move(c));
    }
    impl_->bufferSize = bufferSize;
    impl_->callbacks = callbacks;
    impl_->half = 0;
    return ASE_OK;
}

int CJackDriver::DisposeBuffers() {
    // Refused while running, since Process still reads the channels.
    if (impl_->running.load()) return ASE_InvalidMode;
    for (Impl::Channel& c : impl_->channels)
        if (c.port) jack_port_unregister(impl_->client, c.port);
    impl_->channels.clear();
    return ASE_OK;
}

int CJackDriver::Start() {
    if (!impl_->client || impl_->channels.empty()) return ASE_InvalidMode;
    if (impl_->running.load()) return ASE_OK;
    // Set before activation so the first process callback already does its work; put back if
    // activation fails.
    impl_->running.store(true, std::memory_order_release);
    if (jack_activate(impl_->client) != 0) {
        impl_->running.store(false);
        message_ = "The JACK server does not run our client.";
        return ASE_HWMalfunction;
    }
    // Our ports onto the physical ones of their channels.
    for (const Impl::Channel& c : impl_->channels) {
        const std::string ours = jack_port_name(c.port);
        const std::string& physical =
            (c.input ? impl_->capture : impl_->playback)[static_cast<size_t>(c.channel)];
        const int result = c.input ? jack_connect(impl_->client, physical.c_str(), ours.c_str())
                                   : jack_connect(impl_->client, ours.c_str(), physical.c_str());
        // EEXIST means already connected; other failures are only traced, and Start still
        // succeeds.
        if (result != 0 && result != EEXIST)
            DeviceTrace("CJackDriver.Start: cannot connect %s and %s\n", ours.c_str(), physical.c_str());
    }
    return ASE_OK;
}

int CJackDriver::Stop() {
    if (!impl_->client || !impl_->running.load()) return ASE_OK;
    // Returns once the process callback has run for the last time.
    jack_deactivate(impl_->client);
    // Cleared only after deactivation, so it never turns false in the middle of a period.
    impl_->running.store(false, std::memory_order_release);
    return ASE_OK;
}

int CJackDriver::ControlPanel() {
    for (const char* program : kControlApplications) {
        // Programs not on the path are skipped; the first one found is launched and its result
        // returned, even a failure, without trying the rest.
        if (!ProgramOnPath(program)) continue;
        std::string error;
        if (LaunchProgram(program, {}, error)) {
            message_ = std::string("Started ") + program + ".";
            return ASE_OK;
        }
        message_ = error;
        return ASE_NotPresent;
    }
    message_ = "No JACK control application is installed (qjackctl, cadence or carla).";
    return ASE_NotPresent;
}

std::vector<std::string> CJackDriver::PortNames(bool input) const {
    std::vector<std::string> names;
    for (const Impl::Channel& c : impl_->channels)
        if (c.input == input && c.port) names.emplace_back(jack_port_name(c.port));
    return names;
}

CJackDriverList::CJackDriverList(std::vector<std::string> servers, std::string clientName)
    : clientName_(std::move(clientName)) {
    // Index 0 is always the default server, an empty name for which Init omits JackServerName;
    // empty and "default" entries are dropped as duplicates of it.
    servers_.emplace_back();
    for (std::string& s : servers)
        if (!s.empty() && s != "default") servers_.push_back(std::move(s));
}

std::string CJackDriverList::Name(int index) const {
    if (index < 0 || index >= Count()) return "";
    return index == 0 ? "JACK default server" : "JACK server " + servers_[static_cast<size_t>(index)];
}

std::unique_ptr<CAsioDriver> CJackDriverList::Create(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    // Each call makes a new driver with no client yet; Init opens it.
    return std::make_unique<CJackDriver>(servers_[static_cast<size_t>(index)], clientName_);
}

}  // namespace kestrel
