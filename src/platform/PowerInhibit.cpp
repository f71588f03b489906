// PowerInhibit: keeps the screen saver and system sleep away while a call is up, over D-Bus.
#include "platform/PowerInhibit.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/Trace.h"

namespace kestrel {

// Both the object and the bus thread own this state through a shared_ptr, so a detached thread can
// still use it after the destructor. wanted is what Request last asked for, and applied is what
// the thread last acted on. stop and done signal the shutdown. held copies busHeld under the mutex
// for Held(). All five are guarded by mutex.
struct PowerInhibit::Shared {
    std::string appName;
    std::string systemBusAddress;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool wanted = false;
    bool applied = false;
    bool stop = false;
    bool done = false;
    // A bitmask of PowerInhibit::kScreenSaver and kSleep.
    int held = 0;

    // Bus thread only.
    int busHeld = 0;
    DBusConnection* session = nullptr;
    uint32_t cookie = 0;
    DBusConnection* system = nullptr;
    int sleepFd = -1;
};

namespace {

constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

// Order of precedence: the configured address, then $DBUS_SYSTEM_BUS_ADDRESS, then the default
// socket if it exists. "" means there is no system bus.
std::string SystemBusAddress(const std::string& configured) {
    if (!configured.empty()) return configured;
    if (const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); env && *env) return env;
    if (access(kSystemBusSocket, F_OK) == 0) return std::string("unix:path=") + kSystemBusSocket;
    return {};
}

DBusConnection* Connect(const std::string& address, const char* busName) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection can be closed here without touching a shared one. With
    // exit-on-disconnect off, a lost bus does not end the process.
    DBusConnection* conn = dbus_connection_open_private(address.c_str(), &err);
    if (!conn) {
        Trace("PowerInhibit.Connect: %s bus: %s\n", busName, err.message ? err.message : "cannot connect");
        dbus_error_free(&err);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // dbus_bus_register performs the Hello exchange, which must happen before method calls are
    // made on this connection.
    if (!dbus_bus_register(conn, &err)) {
        Trace("PowerInhibit.Connect: %s bus: %s\n", busName, err.message ? err.message : "cannot register");
        dbus_error_free(&err);
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        return nullptr;
    }
    return conn;
}

void Disconnect(DBusConnection*& conn) {
    if (!conn) return;
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    conn = nullptr;
}

// Sends a call and waits (bounded) for its reply; nullptr on any failure.
DBusMessage* Call(DBusConnection* conn, DBusMessage* call, const char* what) {
    // Call always consumes the call message, even on failure. The caller must unref a non-null
    // reply.
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(conn, call, PowerInhibit::kCallTimeoutMs, &err);
    dbus_message_unref(call);
    if (!reply) {
        Trace("PowerInhibit.Call: %s: %s\n", what, err.message ? err.message : "no reply");
        dbus_error_free(&err);
    }
    return reply;
}

// On success, the session connection stays open until Release, together with the cookie that
// UnInhibit needs. On failure, busHeld keeps no kScreenSaver bit.
void HoldScreenSaver(PowerInhibit::Shared& s) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        Trace("PowerInhibit.Hold: no session bus; the screen saver stays as it is\n");
        return;
    }
    s.session = Connect(address, "session");
    if (!s.session) return;
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "Inhibit");
    // If the message cannot be made, the session stays connected without the bit; Release still
    // closes it.
    if (!call) return;
    const char* app = s.appName.c_str();
    const char* reason = "Call in progress";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID);
    DBusMessage* reply = Call(s.session, call, "ScreenSaver.Inhibit");
    if (!reply) {
        Disconnect(s.session);
        return;
    }
    dbus_uint32_t cookie = 0;
    // A reply that carries no uint32 cookie is treated as a failure, and the session is closed.
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
        s.cookie = cookie;
        s.busHeld |= PowerInhibit::kScreenSaver;
    } else {
        Disconnect(s.session);
    }
    dbus_message_unref(reply);
}

// This asks login1 for a "block" inhibit of sleep and idle. The reply carries a descriptor, and
// the inhibit lasts while that descriptor is open.
void HoldSleep(PowerInhibit::Shared& s) {
    std::string address = SystemBusAddress(s.systemBusAddress);
    if (address.empty()) {
        Trace("PowerInhibit.Hold: no system bus; sleep is not inhibited\n");
        return;
    }
    s.system = Connect(address, "system");
    if (!s.system) return;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    if (!call) return;
    const char* what = "sleep:idle";
    const char* who = s.appName.c_str();
    const char* why = "Call in progress";
    const char* mode = "block";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    DBusMessage* reply = Call(s.system, call, "login1.Inhibit");
    // The inhibit lasts as long as the descriptor; the connection is not needed.
    Disconnect(s.system);
    if (!reply) return;
    int fd = -1;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID) && fd >= 0) {
        s.sleepFd = fd;
        s.busHeld |= PowerInhibit::kSleep;
    }
    dbus_message_unref(reply);
}

// Release ends the screen saver inhibit by UnInhibit and then by closing the connection. The sleep
// inhibit ends when its descriptor is closed. Afterwards busHeld is 0, so Held() reports nothing.
void Release(PowerInhibit::Shared& s) {
    if (s.session) {
        if (s.busHeld & PowerInhibit::kScreenSaver) {
            DBusMessage* call =
                dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                             "org.freedesktop.ScreenSaver", "UnInhibit");
            if (call) {
                dbus_uint32_t cookie = s.cookie;
                dbus_message_append_args(call, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                if (DBusMessage* reply = Call(s.session, call, "ScreenSaver.UnInhibit"))
                    dbus_message_unref(reply);
            }
        }
        // Closing the connection also ends an inhibit the call did not end.
        Disconnect(s.session);
    }
    if (s.sleepFd >= 0) {
        close(s.sleepFd);
        s.sleepFd = -1;
    }
    s.cookie = 0;
    s.busHeld = 0;
}

// The bus calls run with the mutex unlocked, so Request, Held and WaitApplied never wait on the
// bus. Requests made while the thread is busy merge: for example, Request(true) then
// Request(false) before it wakes leaves wanted == applied, and nothing is sent. On stop, want is
// false, so anything held is released before the thread ends.
void Run(const std::shared_ptr<PowerInhibit::Shared>& shared) {
    PowerInhibit::Shared& s = *shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.stop || s.wanted != s.applied; });
        const bool want = s.stop ? false : s.wanted;
        lock.unlock();
        if (want) {
            HoldScreenSaver(s);
            HoldSleep(s);
            Trace("PowerInhibit.Run: held (screen saver %d, sleep %d)\n",
                  (s.busHeld & PowerInhibit::kScreenSaver) != 0, (s.busHeld & PowerInhibit::kSleep) != 0);
        } else {
            Release(s);
        }
        lock.lock();
        // applied is set even when the holds failed, so a failed hold is not retried until the
        // request goes off and on again.
        s.applied = want;
        // held publishes the outcome; it can be 0 after a wanted hold, so callers check Held().
        s.held = s.busHeld;
        if (s.stop) {
            s.done = true;
            s.changed.notify_all();
            return;
        }
        s.changed.notify_all();
    }
}

}  // namespace

PowerInhibit::PowerInhibit(std::string appName, std::string systemBusAddress)
    : shared_(std::make_shared<Shared>()) {
    shared_->appName = std::move(appName);
    shared_->systemBusAddress = std::move(systemBusAddress);
    // libdbus must have thread support set up before it is used from the bus thread, so this runs
    // before the thread starts.
    dbus_threads_init_default();
    // The thread gets its own copy of the shared_ptr, which keeps Shared alive if the thread is
    // detached.
    thread_ = std::thread(Run, shared_);
}

PowerInhibit::~PowerInhibit() {
    // Setting stop wakes the thread; it releases any inhibit and then sets done.
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
    // A bus that hangs must not hold up the program's end: after a second
    // the thread is left to finish on its own (it keeps its state alive).
    bool done = shared_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->done; });
    lock.unlock();
    if (done)
        thread_.join();
    else
        thread_.detach();
}

// Only the latest value counts; the thread compares it with applied.
void PowerInhibit::Request(bool on) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->wanted = on;
    shared_->changed.notify_all();
}

int PowerInhibit::Held() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->held;
}

// True once the thread has acted on the latest request within the timeout. It is also true when
// the holds failed, because applied is set either way.
bool PowerInhibit::WaitApplied(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return shared_->wanted == shared_->applied; });
}

}  // namespace kestrel
