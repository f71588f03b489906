// Tests of PowerInhibit: without buses it holds nothing and never blocks; with a private bus and a stand-in
// screen-saver service it inhibits and releases.
#include "platform/PowerInhibit.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "support/ScopedEnv.h"

namespace kestrel {
namespace {

using test::ScopedEnv;

// The session bus variable is cleared and the other address points at a path that does not exist,
// so no bus is reachable. Both requests must still count as applied within the limit, with Held
// staying 0.
TEST(PowerInhibitTest, WithoutBusesNothingIsHeldAndNothingBlocks) {
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const uint64_t start = MonotonicMicros();
    {
        PowerInhibit inhibit("kestrel-test", "unix:path=/nonexistent/kestrel-test-bus");
        inhibit.Request(true);
        ASSERT_TRUE(inhibit.WaitApplied(5000));
        EXPECT_EQ(inhibit.Held(), 0);
        inhibit.Request(false);
        ASSERT_TRUE(inhibit.WaitApplied(5000));
        EXPECT_EQ(inhibit.Held(), 0);
    }
    // The whole scope, destruction included, must end within 4 seconds, under even one of the
    // 5-second wait limits.
    EXPECT_LT(MonotonicMicros() - start, 4000000u);
}

// A private session bus (dbus-daemon) with a stand-in screen-saver service
// that hands out cookie 7 and records the cookie it is given back.
class FakeScreenSaver {
public:
    // Runs dbus-daemon as a child and reads the bus address it prints as its first output line.
    // Then it opens a private connection, registers it, and takes primary ownership of
    // org.freedesktop.ScreenSaver before starting the serving thread. On a false return, the
    // destructor still cleans up whatever was set up.
    bool Start() {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            // In the child, stdout becomes the pipe's write end, so --print-address=1 writes the
            // address into the pipe.
            dup2(out[1], 1);
            close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            // _exit, not exit, so a child whose exec failed does not run the parent's atexit
            // handlers or flush its copied stdio buffers.
            _exit(127);
        }
        // Closing the parent's write end lets fgets see end of file if the daemon exits without
        // printing, instead of waiting forever.
        close(out[1]);
        char line[512] = {};
        FILE* f = fdopen(out[0], "r");
        if (!f || !fgets(line, sizeof line, f)) {
            if (f) fclose(f);
            return false;
        }
        fclose(f);
        address_ = line;
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        DBusError err;
        dbus_error_init(&err);
        conn_ = dbus_connection_open_private(address_.c_str(), &err);
        if (!conn_ || !dbus_bus_register(conn_, &err)) return false;
        // Any reply but primary owner would leave the calls going to someone else, so Start fails.
        if (dbus_bus_request_name(conn_, "org.freedesktop.ScreenSaver", 0, &err) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    // The serving thread is stopped and joined before the connection it uses is closed. Then the
    // daemon is terminated and reaped.
    ~FakeScreenSaver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Address() const { return address_; }
    std::atomic<int> inhibits{0};
    std::atomic<int> releasedCookie{0};

private:
    // Each pass blocks at most 20 ms in read_write, so a stop request is seen within about that
    // time. Inhibit is counted and answered with cookie 7. UnInhibit has its cookie recorded.
    // Other messages are only released.
    void Serve() {
        while (!stop_) {
            dbus_connection_read_write(conn_, 20);
            while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
                if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "Inhibit")) {
                    ++inhibits;
                    DBusMessage* reply = dbus_message_new_method_return(m);
                    dbus_uint32_t cookie = 7;
                    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                    dbus_connection_send(conn_, reply, nullptr);
                    dbus_message_unref(reply);
                } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "UnInhibit")) {
                    dbus_uint32_t cookie = 0;
                    dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                    // This holds 7 only if PowerInhibit hands back the cookie it received from
                    // Inhibit.
                    releasedCookie = static_cast<int>(cookie);
                    DBusMessage* reply = dbus_message_new_method_return(m);
                    dbus_connection_send(conn_, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(m);
            }
        }
    }

    pid_t pid_ = -1;
    std::string address_;
    DBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

TEST(PowerInhibitTest, ScreenSaverIsInhibitedDuringTheRequestAndReleasedAfter) {
    // Skipped when /usr/bin/dbus-daemon is not executable here.
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    FakeScreenSaver service;
    ASSERT_TRUE(service.Start());
    // Points the session bus at the private daemon, while the other bus address still leads
    // nowhere, so only the screen-saver inhibitor can be taken.
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", service.Address().c_str());
    PowerInhibit inhibit("kestrel-test", "unix:path=/nonexistent/kestrel-test-bus");
    inhibit.Request(true);
    ASSERT_TRUE(inhibit.WaitApplied(5000));
    EXPECT_EQ(inhibit.Held(), PowerInhibit::kScreenSaver);
    // Exactly one Inhibit call reached the service for the one request.
    EXPECT_EQ(service.inhibits.load(), 1);
    inhibit.Request(false);
    ASSERT_TRUE(inhibit.WaitApplied(5000));
    EXPECT_EQ(inhibit.Held(), 0);
    EXPECT_EQ(service.releasedCookie.load(), 7);
}

}  // namespace
}  // namespace kestrel
