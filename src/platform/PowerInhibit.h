// PowerInhibit: keeps the screen saver and system sleep away while a call is up, over D-Bus.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace kestrel {

// While held: an org.freedesktop.ScreenSaver inhibit on the session bus and
// a login1 "sleep:idle" block inhibit on the system bus, each where the bus
// exists and answers. Bus work runs on the object's own thread, so
// Request() never blocks its caller; every bus call has a bounded timeout.
// What could not be done is traced and otherwise ignored.
// Request, Held and WaitApplied: any thread.
class PowerInhibit {
public:
    // Bits of Held().
    static constexpr int kScreenSaver = 1;
    static constexpr int kSleep = 2;
    // Timeout of one bus call.
    static constexpr int kCallTimeoutMs = 1000;

    // appName names the program to the services. systemBusAddress: the
    // system bus to use; empty for DBUS_SYSTEM_BUS_ADDRESS or the standard
    // socket. The session bus is DBUS_SESSION_BUS_ADDRESS.
    explicit PowerInhibit(std::string appName, std::string systemBusAddress = "");
    // Releases what is held; waits at most a second for the bus thread.
    ~PowerInhibit();
    PowerInhibit(const PowerInhibit&) = delete;
    PowerInhibit& operator=(const PowerInhibit&) = delete;

    // Asks for the inhibit on or off; returns at once.
    void Request(bool on);
    // The bits held after the last applied request.
    int Held() const;
    // Waits up to timeoutMs until the last request has been applied; true
    // when it has.
    bool WaitApplied(int timeoutMs) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace kestrel
