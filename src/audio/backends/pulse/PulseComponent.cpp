// CPulseComponent: the endpoint component on a PulseAudio sound server.
#include "audio/backends/pulse/PulseComponent.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/DeviceTrace.h"
#include "platform/ThreadPriority.h"

namespace kestrel {
namespace {

// Texts a callback may store without allocating.
constexpr const char* kStreamLost = "the sound server closed the stream";
// SetDeviceError receives these pointers directly. OnRead stores kReadFailed when pa_stream_peek
// fails, Feed stores kWriteFailed when a begin or write step fails, and OnState stores
// kStreamLost.
constexpr const char* kReadFailed = "reading captured audio from the sound server failed";
constexpr const char* kWriteFailed = "writing audio to the sound server failed";

// The three codes the server reports when nothing is listening share one message. Any other code
// keeps pa_strerror's text after a prefix. Ready uses this both when pa_context_connect fails at
// once and when the context settles in a failed state.
std::string ConnectError(int err) {
    switch (err) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER:
        case PA_ERR_NOENTITY:
            return "no sound server running";
        default:
            return std::string("cannot reach the sound server: ") + pa_strerror(err);
    }
}

// One sink or source as the server lists it. index is the server's index and only serves as the
// sort key in List. name becomes the EndpointInfo id, which stream connects and volume requests
// address.
struct Endpoint {
    uint32_t index;
    std::string name;
    std::string description;
    // Only the source list sets this; sinks are built with three fields, so it stays false for
    // them.
    bool monitor = false;  // a source that records what a sink plays
};

}  // namespace

// Owns the threaded main loop and the single context that every stream and request of the
// component shares. The loop is made once and lives until destruction. The context is replaced by
// Ready after a loss, but only while openStreams is zero.
struct CPulseComponent::Impl {
    std::mutex create;  // guards making the loop
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // OpenStream increments this only on success, and CloseStream decrements it once per opened
    // stream. Ready reads it to refuse a reconnect while streams of the old context are still
    // open.
    int openStreams = 0;  // under the loop lock

    // Scoped hold on the loop lock; every context and stream call in this file runs while one is
    // alive. pa_threaded_mainloop_wait releases the lock while it sleeps, so the loop thread can
    // run callbacks during waits.
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
        ~Lock() { pa_threaded_mainloop_unlock(m_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_;
    };

    // With no loop, Connect never succeeded and nothing was created. The context is dropped under
    // the lock. pa_threaded_mainloop_stop joins the loop thread, so it runs only after that scope
    // has released the lock.
    ~Impl() {
        if (!loop) return;
        {
            Lock lock(loop);
            DropContext();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Wakes every pa_threaded_mainloop_wait on this loop so each waiter rechecks its own
    // condition. Every callback in this file ends with a signal. The 0 means the callback does not
    // wait for a waiter to accept.
    static void Signal(void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }
    // Each context state change reruns the settled check in Ready.
    static void OnContextState(pa_context*, void* self) { Signal(self); }

    // Must run with the loop locked. The state callback is removed before disconnecting, so the
    // teardown does not signal through a context that is going away. Setting context to null makes
    // Ready create a fresh one on the next call.
    void DropContext() {
        if (!context) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Waits, with the loop locked, until done() holds or timeoutMs pass.
    // The callbacks that change what done() looks at signal the loop.
    template <typename Done>
    bool Wait(Done done, int timeoutMs) {
        // An already met condition needs no timer.
        if (done()) return true;
        // The alarm only marks itself rung and signals. The loop below stops on either the
        // condition or the alarm, and the final done() alone decides the result.
        struct Alarm {
            Impl* impl;
            bool rang = false;
        } alarm{this, false};
        // The deadline is absolute on the realtime clock. For example, kServerTimeoutMs of 3000
        // places it 3000 × PA_USEC_PER_MSEC = 3,000,000 µs after now.
        pa_time_event* timer = pa_context_rttime_new(
            context, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* a) {
                auto* al = static_cast<Alarm*>(a);
                al->rang = true;
                Signal(al->impl);
            },
            &alarm);
        while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop);
        // Freed through the loop's api whether or not it fired, so it never fires after this frame
        // ends.
        if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
        // Checked again, so a condition that became true on the same wake as the alarm still
        // counts as success.
        return done();
    }

    // Waits for an operation and releases it; false when it did not finish.
    bool Finish(pa_operation* op, std::string& error) {
        // A null operation means the request was never sent; the context's errno holds the reason.
        if (!op) {
            error = std::string("the sound server refused the request: ") +
                    pa_strerror(pa_context_errno(context));
            return false;
        }
        // The operation counts as finished once it is done or cancelled; only RUNNING keeps the
        // wait going.
        bool done =
            Wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kServerTimeoutMs);
        // On timeout the operation is cancelled so a late reply does not run its callback. In
        // every caller, that callback's userdata is a struct on the caller's stack.
        if (!done) {
            pa_operation_cancel(op);
            error = "the sound server does not answer";
        }
        // The reference is dropped on both paths; the caller hands ownership of op to Finish.
        pa_operation_unref(op);
        return done;
    }

    // The main loop and its thread, made once.
    bool Connect(std::string& error) {
        // Serialises creating the loop between threads that call Connect at the same time; the
        // loop lock cannot be used yet because the loop may not exist.
        std::lock_guard<std::mutex> guard(create);
        if (!loop) {
            loop = pa_threaded_mainloop_new();
            if (!loop) {
                error = "cannot create the sound server connection";
                return false;
            }
            pa_threaded_mainloop_set_name(loop, "kestrel-pulse");
            // On a failed start the loop is freed and reset to null, so a later call tries again
            // from scratch.
            if (pa_threaded_mainloop_start(loop) < 0) {
                pa_threaded_mainloop_free(loop);
                loop = nullptr;
                error = "cannot start the sound server thread";
                return false;
            }
            // The priority can only be raised once the thread runs, because the change must be
            // made on that thread itself.
            RaiseLoopPriority();
        }
        return true;
    }

    // The loop's thread is the device thread: time-critical where permitted.
    void RaiseLoopPriority() {
        // pa_mainloop_api_once schedules the lambda on the loop's own thread, since
        // SetCurrentThreadPriority acts on the calling thread. The wait loop keeps going until
        // done is set, because other signals on the loop can wake it earlier.
        struct Raise {
            Impl* impl;
            std::string outcome;
            bool done = false;
        } raise{this, {}, false};
        {
            Lock lock(loop);
            pa_mainloop_api_once(
                pa_threaded_mainloop_get_api(loop),
                [](pa_mainloop_api*, void* r) {
                    auto* ra = static_cast<Raise*>(r);
                    ra->outcome = SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical);
                    ra->done = true;
                    Signal(ra->impl);
                },
                &raise);
            while (!raise.done) pa_threaded_mainloop_wait(loop);
        }
        // The message is written after the lock is released; outcome is whatever text
        // SetCurrentThreadPriority returned.
        DeviceTrace("CPulseComponent.Connect: device thread %s\n", raise.outcome.c_str());
    }

    // With the loop locked: a ready context, connecting when there is none.
    bool Ready(std::string& error) {
        // A ready context is reused. Any other state means the server went away or the connection
        // is still settling from an earlier failure.
        if (context) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return true;
            // Replacing the context would leave open streams on a dead one, so the loss is
            // reported instead. Once every stream is closed, the next call reconnects.
            if (openStreams > 0) {
                error = "the connection to the sound server was lost";
                return false;
            }
            DropContext();
        }
        // The new context runs on the component's loop; "Kestrel" is the client name the server
        // shows.
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kestrel");
        if (!context) {
            error = "cannot create the sound server connection";
            return false;
        }
        pa_context_set_state_callback(context, &OnContextState, this);
        // A null server name means the default server. PA_CONTEXT_NOAUTOSPAWN keeps the call from
        // starting a server, so a missing server ends in ConnectError's message.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = ConnectError(pa_context_errno(context));
            DropContext();
            return false;
        }
        // Settled means ready or any state that can no longer lead to ready; the intermediate
        // connecting states keep the wait going.
        auto settled = [this] {
            pa_context_state_t s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        };
        if (!Wait(settled, kServerTimeoutMs)) {
            error = "the sound server does not answer";
            DropContext();
            return false;
        }
        // The context settled in a failed or terminated state; its errno says why.
        if (pa_context_get_state(context) != PA_CONTEXT_READY) {
            error = ConnectError(pa_context_errno(context));
            DropContext();
            return false;
        }
        return true;
    }

    // Both steps of getting a usable connection; the loop is created
    // unlocked, then everything else happens under its lock.
    template <typename Fn>
    bool WithServer(std::string& error, Fn fn) {
        // Connect runs without the loop lock because it may have to create the loop. Ready and fn
        // then run under one lock, so fn always sees a ready context and reports through the same
        // error string.
        if (!Connect(error)) return false;
        Lock lock(loop);
        if (!Ready(error)) return false;
        return fn();
    }

    // Runs two requests in turn under the loop lock: the endpoint list, then the server's default
    // name. The callbacks write into structs on this frame and signal only when eol is nonzero,
    // which happens at the end of the list or on an error.
    bool List(int direction, std::vector<Endpoint>& out, std::string& defaultName, std::string& error) {
        struct Collect {
            Impl* impl;
            std::vector<Endpoint>* out;
        } collect{this, &out};
        pa_operation* op;
        if (direction == ED_RENDER) {
            op = pa_context_get_sink_info_list(
                context,
                [](pa_context*, const pa_sink_info* i, int eol, void* c) {
                    auto* col = static_cast<Collect*>(c);
                    // eol 0 with an item is one endpoint. A null description becomes an empty
                    // string, which ListEndpoints later replaces with the name.
                    if (eol == 0 && i)
                        col->out->push_back({i->index, i->name, i->description ? i->description : ""});
                    if (eol != 0) Signal(col->impl);
                },
                &collect);
        } else {
            op = pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* i, int eol, void* c) {
                    auto* col = static_cast<Collect*>(c);
                    if (eol == 0 && i)
                        col->out->push_back({i->index, i->name, i->description ? i->description : "",
                                             i->monitor_of_sink != PA_INVALID_INDEX});
                    if (eol != 0) Signal(col->impl);
                },
                &collect);
        }
        if (!Finish(op, error)) return false;

        struct Server {
            Impl* impl;
            int direction;
            std::string* name;
        } server{this, direction, &defaultName};
        // The default name is left unchanged when the reply carries no info or no name, so
        // defaultName keeps the caller's empty value.
        op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* i, void* s) {
                auto* sv = static_cast<Server*>(s);
                const char* name =
                    i ? (sv->direction == ED_RENDER ? i->default_sink_name : i->default_source_name)
                      : nullptr;
                if (name) *sv->name = name;
                Signal(sv->impl);
            },
            &server);
        if (!Finish(op, error)) return false;
        // Index 0 is what the settings choose by default: the server's
        // default endpoint, unless that is a monitor. Real sources come
        // before monitors; each group in the server's index order.
        std::sort(out.begin(), out.end(), [&](const Endpoint& a, const Endpoint& b) {
            const bool aFirst = a.name == defaultName && !a.monitor;
            const bool bFirst = b.name == defaultName && !b.monitor;
            if (aFirst != bFirst) return aFirst;
            // When exactly one of the two is a monitor, a goes first only if b is the monitor.
            if (a.monitor != b.monitor) return b.monitor;
            return a.index < b.index;
        });
        return true;
    }

    // Channel count and average volume of one sink or source by name.
    bool Volume(int direction, const std::string& name, int& channels, pa_volume_t& average,
                std::string& error) {
        struct Query {
            Impl* impl;
            bool found = false;
            pa_cvolume volume{};
        } query{this, false, {}};
        pa_operation* op;
        if (direction == ED_RENDER) {
            op = pa_context_get_sink_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_sink_info* i, int eol, void* q) {
                    auto* qu = static_cast<Query*>(q);
                    if (eol == 0 && i) {
                        qu->found = true;
                        qu->volume = i->volume;
                    }
                    if (eol != 0) Signal(qu->impl);
                },
                &query);
        } else {
            op = pa_context_get_source_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_source_info* i, int eol, void* q) {
                    auto* qu = static_cast<Query*>(q);
                    if (eol == 0 && i) {
                        qu->found = true;
                        qu->volume = i->volume;
                    }
                    if (eol != 0) Signal(qu->impl);
                },
                &query);
        }
        if (!Finish(op, error)) return false;
        if (!query.found) {
            error = "the endpoint went away";
            return false;
        }
        channels = query.volume.channels;
        average = pa_cvolume_avg(&query.volume);
        return true;
    }
};

// A stream of the component: the server's stream and the callbacks that run
// on the main loop's thread.
class PulseStream : public CEndpointStream {
public:
    using CEndpointStream::CEndpointStream;

    pa_threaded_mainloop* loop = nullptr;  // set when opened
    pa_stream* stream = nullptr;

    // With the loop locked: hands the server up to bytes of queued audio,
    // silence where the queue runs dry.
    void Feed(size_t bytes) {
        // Works in whole frames. A request smaller than one frame writes nothing; for example, a
        // stereo S16 frame is 4 bytes.
        const size_t frame = static_cast<size_t>(FrameBytes());
        while (bytes >= frame) {
            void* data = nullptr;
            size_t n = bytes;
            // The server supplies the buffer and may shrink n below what was asked.
            if (pa_stream_begin_write(stream, &data, &n) < 0 || !data) {
                SetDeviceError(kWriteFailed);
                return;
            }
            // Trimmed to whole frames. For example, with 4-byte frames, n = 1026 becomes 1024.
            n -= n % frame;
            if (n == 0) {
                // Releases the buffer that begin_write handed out, since nothing is written into
                // it.
                pa_stream_cancel_write(stream);
                return;
            }
            // Render fills all n bytes, using silence where the ring runs dry, so the write below
            // always covers the whole buffer.
            Render(static_cast<uint8_t*>(data), n);
            if (pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                SetDeviceError(kWriteFailed);
                return;
            }
            // The loop repeats until less than one frame of the request remains.
            bytes -= n;
        }
    }

    // Runs on the loop thread with the loop lock held, like every stream callback here.
    static void OnWrite(pa_stream*, size_t bytes, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        // Before the start the server's requests are left open; StartStream
        // answers them.
        if (s->Running()) s->Feed(bytes);
    }

    // Drains everything readable, not only the size the server announced, peeking and dropping one
    // fragment at a time.
    static void OnRead(pa_stream* p, size_t, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        while (pa_stream_readable_size(p) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(p, &data, &n) < 0) {
                s->SetDeviceError(kReadFailed);
                return;
            }
            // A zero-length peek means the buffer is empty even though a readable size was
            // reported.
            if (n == 0) break;
            // Fragments that arrive while the stream is not running are dropped without reaching
            // the ring.
            if (s->Running()) {
                // A hole (no data) is audio the server lost: it stays in time as silence.
                if (data) {
                    s->Capture(static_cast<const uint8_t*>(data), n);
                } else {
                    s->CaptureSilence(n);
                }
            }
            // Every peek that returned data or a hole must be dropped before the next peek can
            // advance.
            pa_stream_drop(p);
        }
    }

    // The signal wakes the settled wait in OpenStream. A failure there is cleared after a
    // successful open, so only a loss after the open sticks.
    static void OnState(pa_stream* p, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        pa_stream_state_t state = pa_stream_get_state(p);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) s->SetDeviceError(kStreamLost);
        pa_threaded_mainloop_signal(s->loop, 0);
    }
};

CPulseComponent::CPulseComponent() : impl_(std::make_unique<Impl>()) {}

CPulseComponent::~CPulseComponent() {
    // Streams first, while the loop that carries them still runs.
    ReleaseAll();
}

// Connecting and reaching a ready context is the whole test; the connection stays for later calls.
bool CPulseComponent::Available() {
    std::string error;
    return impl_->WithServer(error, [] { return true; });
}

// The endpoints come out in List's order. defaultIndex is the position of the endpoint whose name
// matches the server's default, usually 0. It is a later position when the default is a monitor,
// and -1 when nothing matches.
bool CPulseComponent::ListEndpoints(int direction, std::vector<EndpointInfo>& endpoints, int& defaultIndex,
                                    std::string& error) {
    std::vector<Endpoint> list;
    std::string defaultName;
    if (!impl_->WithServer(error, [&] { return impl_->List(direction, list, defaultName, error); }))
        return false;
    endpoints.clear();
    defaultIndex = -1;
    for (const Endpoint& e : list) {
        if (e.name == defaultName) defaultIndex = static_cast<int>(endpoints.size());
        // An empty description falls back to the name, so every endpoint has a display text.
        endpoints.push_back({e.name, e.description.empty() ? e.name : e.description, e.monitor});
    }
    return true;
}

std::unique_ptr<CEndpointStream> CPulseComponent::NewStream(int direction, int endpointIndex) {
    return std::make_unique<PulseStream>(direction, endpointIndex);
}

bool CPulseComponent::OpenStream(CEndpointStream& base, const EndpointInfo& endpoint, std::string& error) {
    auto& s = static_cast<PulseStream&>(base);
    Impl& im = *impl_;
    return im.WithServer(error, [&] {
        // Streams always carry 16-bit little-endian samples at the stream's rate and channel
        // count.
        pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(s.Rate()),
                            static_cast<uint8_t>(s.Channels())};
        pa_channel_map map;
        // pa_channel_map_init_auto returns null when the server knows no default layout for that
        // many channels.
        if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
            error =
                "the sound server has no channel layout for " + std::to_string(s.Channels()) + " channels";
            return false;
        }
        bool render = s.Direction() == ED_RENDER;
        // Stored so OnState can signal the loop without reaching Impl.
        s.loop = im.loop;
        s.stream = pa_stream_new(im.context, render ? "Kestrel playout" : "Kestrel capture", &spec, &map);
        if (!s.stream) {
            error = std::string("cannot create a stream: ") + pa_strerror(pa_context_errno(im.context));
            return false;
        }
        pa_stream_set_state_callback(s.stream, &PulseStream::OnState, &s);
        pa_stream_set_underflow_callback(
            s.stream, [](pa_stream*, void* self) { static_cast<PulseStream*>(self)->CountServerUnderrun(); },
            &s);
        const auto block = static_cast<uint32_t>(s.BlockBytes());
        pa_buffer_attr attr;
        // In pa_buffer_attr, -1 asks the server to choose its own value for that field.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        // The server holds two blocks, but at least kServerLatencyMs: less
        // starves the server's sink on a busy machine. The rest of the
        // buffer is the ring, whose fill the worker sees exactly.
        const auto serverFloor =
            static_cast<uint32_t>(static_cast<int64_t>(s.Rate()) * kServerLatencyMs / 1000) * s.FrameBytes();
        attr.tlength = render ? std::max(2 * block, serverFloor) : static_cast<uint32_t>(-1);
        // Render asks the server to request at least one block per write request. Capture sets
        // fragsize to one block, so reads arrive in blocks.
        attr.minreq = render ? block : static_cast<uint32_t>(-1);
        attr.fragsize = render ? static_cast<uint32_t>(-1) : block;
        // The stream opens paused, and StartStream uncorks it. PA_STREAM_ADJUST_LATENCY has the
        // server size its latency from tlength or fragsize.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        int rc;
        if (render) {
            pa_stream_set_write_callback(s.stream, &PulseStream::OnWrite, &s);
            rc = pa_stream_connect_playback(s.stream, endpoint.id.c_str(), &attr, flags, nullptr, nullptr);
        } else {
            pa_stream_set_read_callback(s.stream, &PulseStream::OnRead, &s);
            rc = pa_stream_connect_record(s.stream, endpoint.id.c_str(), &attr, flags);
        }
        auto settled = [&s] {
            pa_stream_state_t st = pa_stream_get_state(s.stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        };
        if (rc < 0 || !im.Wait(settled, kServerTimeoutMs) ||
            pa_stream_get_state(s.stream) != PA_STREAM_READY) {
            // The timeout text applies only when the connect call itself succeeded but the state
            // never settled; otherwise the context's errno describes the failure.
            int err = pa_context_errno(im.context);
            error =
                "cannot open a stream on \"" + endpoint.name + "\": " +
                (rc >= 0 && !settled() ? std::string("the sound server does not answer") : pa_strerror(err));
            // Callbacks are removed before the stream is disconnected and released, so none
            // reaches s after the failed open.
            pa_stream_set_state_callback(s.stream, nullptr, nullptr);
            pa_stream_set_write_callback(s.stream, nullptr, nullptr);
            pa_stream_set_read_callback(s.stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(s.stream, nullptr, nullptr);
            pa_stream_disconnect(s.stream);
            pa_stream_unref(s.stream);
            s.stream = nullptr;
            return false;
        }
        // A state change during the open is not a loss.
        s.ClearDeviceError();
        // Counted only on success, and matched by exactly one decrement in CloseStream.
        ++im.openStreams;
        return true;
    });
}

// Requires a stream that OpenStream left open; it uses the existing loop and context without
// reconnecting. Running is set before uncorking so callbacks that fire right after the uncork
// already feed and capture.
bool CPulseComponent::StartStream(CEndpointStream& base, std::string& error) {
    auto& s = static_cast<PulseStream&>(base);
    Impl& im = *impl_;
    Impl::Lock lock(im.loop);
    s.SetRunning(true);
    // A cork value of 0 uncorks. The completion callback signals through the Impl passed as
    // userdata, which wakes Finish.
    pa_operation* op = pa_stream_cork(
        s.stream, 0, [](pa_stream*, int, void* self) { Impl::Signal(self); }, &im);
    if (!im.Finish(op, error)) {
        s.SetRunning(false);
        error = "cannot start the stream: " + error;
        return false;
    }
    if (s.Direction() == ED_RENDER) {
        // Answer what the server asked for while the stream waited.
        size_t writable = pa_stream_writable_size(s.stream);
        // pa_stream_writable_size returns (size_t)-1 on error; the pending request is then left
        // unanswered.
        if (writable != static_cast<size_t>(-1)) s.Feed(writable);
    }
    return true;
}

// Running is cleared before corking. Any callback the cork triggers therefore already leaves the
// ring alone, and the cork's own outcome is ignored.
void CPulseComponent::StopStream(CEndpointStream& base) {
    auto& s = static_cast<PulseStream&>(base);
    Impl& im = *impl_;
    Impl::Lock lock(im.loop);
    // Callbacks run only with the loop locked, so none runs now, and from
    // here on they leave the ring alone.
    s.SetRunning(false);
    std::string ignored;
    im.Finish(pa_stream_cork(
                  s.stream, 1, [](pa_stream*, int, void* self) { Impl::Signal(self); }, &im),
              ignored);
}

void CPulseComponent::CloseStream(CEndpointStream& base) {
    auto& s = static_cast<PulseStream&>(base);
    Impl& im = *impl_;
    // A null stream means the open failed or the stream was already closed, so openStreams is not
    // decremented twice.
    if (!s.stream) return;
    Impl::Lock lock(im.loop);
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_set_write_callback(s.stream, nullptr, nullptr);
    pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(s.stream, nullptr, nullptr);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
    --im.openStreams;
}

// The level is the average channel volume over PA_VOLUME_NORM, capped at 1. For example, a volume
// at PA_VOLUME_NORM gives 1.0, half of it gives 0.5, and any boost above PA_VOLUME_NORM reads as
// 1.0.
bool CPulseComponent::GetVolume(int direction, const EndpointInfo& endpoint, float& level,
                                std::string& error) {
    return impl_->WithServer(error, [&] {
        int channels = 0;
        pa_volume_t average = 0;
        if (!impl_->Volume(direction, endpoint.id, channels, average, error)) return false;
        level = std::min(1.0f, static_cast<float>(average) / static_cast<float>(PA_VOLUME_NORM));
        return true;
    });
}

bool CPulseComponent::SetVolume(int direction, const EndpointInfo& endpoint, float level,
                                std::string& error) {
    // The channel count is read first so the new volume covers every channel. Each channel then
    // gets the same value, level × PA_VOLUME_NORM rounded, so differences between channels are
    // lost; for example, level 0.5 sets every channel to half of PA_VOLUME_NORM.
    return impl_->WithServer(error, [&] {
        int channels = 0;
        pa_volume_t average = 0;
        if (!impl_->Volume(direction, endpoint.id, channels, average, error)) return false;
        pa_cvolume volume;
        pa_cvolume_set(&volume, static_cast<unsigned>(channels),
                       static_cast<pa_volume_t>(std::lround(level * static_cast<float>(PA_VOLUME_NORM))));
        struct Result {
            Impl* impl;
            int success = 0;
        } result{impl_.get(), 0};
        auto done = [](pa_context*, int success, void* r) {
            auto* res = static_cast<Result*>(r);
            res->success = success;
            Impl::Signal(res->impl);
        };
        pa_operation* op = direction == ED_RENDER
                               ? pa_context_set_sink_volume_by_name(impl_->context, endpoint.id.c_str(),
                                                                    &volume, done, &result)
                               : pa_context_set_source_volume_by_name(impl_->context, endpoint.id.c_str(),
                                                                      &volume, done, &result);
        if (!impl_->Finish(op, error)) return false;
        // The request completed, but the server answered with failure.
        if (!result.success) error = "the sound server refused the volume";
        return result.success != 0;
    });
}

}  // namespace kestrel
