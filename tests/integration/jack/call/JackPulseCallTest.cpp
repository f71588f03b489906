// A call between a Kestrel on the ASIO kind (the private JACK server) and one on PulseAudio (the
// private sound server), both headless processes on loopback.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <numbers>

#include "integration/CallRig.h"
#include "support/Tone.h"

namespace kestrel::calltest {
namespace {

// A JACK client of the test that plays a 1 kHz sine at -6 dBFS into two
// ports of another client.
class TonePlayer {
public:
    ~TonePlayer() {
        if (client_) jack_client_close(client_);
    }
    bool Start(const std::string& target) {
        client_ = jack_client_open("kestrel_call_tone", JackNoStartServer, nullptr);
        if (!client_) return false;
        for (int i = 0; i < 2; ++i) {
            ports_[i] = jack_port_register(client_, i == 0 ? "out_1" : "out_2", JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
            if (!ports_[i]) return false;
        }
        rate_ = jack_get_sample_rate(client_);
        if (jack_set_process_callback(client_, Process, this) != 0 || jack_activate(client_) != 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            const std::string in = target + ":in_" + std::to_string(i + 1);
            if (jack_connect(client_, jack_port_name(ports_[i]), in.c_str()) != 0) return false;
        }
        return true;
    }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TonePlayer*>(arg);
        auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(self->frame_++) / self->rate_;
            left[i] = right[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    double rate_ = 48000;
    uint64_t frame_ = 0;
};

// Whether the side's JACK client has its input ports.
bool HasPorts(const std::string& client) {
    jack_client_t* probe = jack_client_open("kestrel_call_probe", JackNoStartServer, nullptr);
    if (!probe) return false;
    const char** ports = jack_get_ports(probe, ("^" + client + ":in_").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
    int count = 0;
    for (const char** p = ports; p && *p; ++p) ++count;
    if (ports) jack_free(ports);
    jack_client_close(probe);
    return count == 2;
}

struct CallSide {
    fs::path dir;
    ChildProcess child;
    std::string Path(const std::string& f) const { return (dir / f).string(); }
    void Start(const std::string& ini, std::vector<std::string> extra) {
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::create_directories(dir / "work");
        std::ofstream(Path("KestrelFree.Ini")) << "[Main]\nNoSplash=1\n" << ini;
        std::vector<std::string> args = {
            "--headless",    "--ini",     Path("KestrelFree.Ini"), "--registry", Path("registry.ini"),
            "--record-call", Path("call")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + Path("run"), "HOME=" + Path("work"),
                                        "XDG_CONFIG_HOME=" + Path("work/config")};
        ASSERT_TRUE(child.Start(Program(), WithProgram(args), Path("work"), env, Path("out"), Path("err")));
    }
    std::string Report() const { return ReadFile(Path("out")) + ReadFile(Path("err")); }
    bool Streaming() const { return ReadFile(Path("out")).find(" state=50 ") != std::string::npos; }
    bool Stop() {
        kill(child.Pid(), SIGTERM);
        return child.WaitFor(kLimit).has_value();
    }
};

// The JACK side answers, the PulseAudio side calls. The tone played into the
// JACK side's input ports reaches the PulseAudio side's decoder at its level,
// and the other direction runs too.
TEST(JackPulseCall, ToneFromJackIsHeardOnPulse) {
    // The private servers of the fixture, for this process and its children.
    setenv("JACK_DEFAULT_SERVER", KESTREL_TEST_JACK_SERVER, 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("PULSE_SERVER", KESTREL_TEST_PULSE_SERVER, 1);
    const fs::path dir = fs::temp_directory_path() / ("kestrel-jack-pulse-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string client = "kjack" + std::to_string(getpid());
    const int port = FreeUdpPort();
    CallSide jack{dir / "jack", {}};
    CallSide pulse{dir / "pulse", {}};
    jack.Start("[Audio]\nInterface=2\n[JACK]\nClientName=" + client + "\n",
               {"--listen", std::to_string(port)});
    pulse.Start("[Audio]\nInterface=3\n", {"--audio", "pulse", "--call", "127.0.0.1:" + std::to_string(port),
                                           "--coding", "pcm:48000:stereo"});
    ASSERT_TRUE(WaitUntil([&] { return jack.Streaming() && pulse.Streaming(); }, kLimit))
        << "--- jack:\n"
        << jack.Report() << "--- pulse:\n"
        << pulse.Report();
    ASSERT_TRUE(WaitUntil([&] { return HasPorts(client); }, kLimit)) << jack.Report();
    TonePlayer tone;
    ASSERT_TRUE(tone.Start(client));
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(pulse.Stop());
    EXPECT_TRUE(jack.Stop());

    const Audio heard = ReadWav(pulse.Path("call-received.wav"));
    ASSERT_EQ(heard.rate, 48000) << pulse.Report();
    ASSERT_EQ(heard.channels, 2);
    // Three seconds from one after the tone came, by 50 ms windows. The
    // dummy JACK server and the sound server keep their own time; on a busy
    // machine the PulseAudio side runs short of audio now and then (gaps of
    // a few tens of ms, about twice a second), and the windows around each
    // gap measure low.
    const size_t first = test::FirstSound(heard.samples, 2);
    ASSERT_GT(heard.Frames(), first + 4 * 48000) << pulse.Report();
    for (int channel = 0; channel < 2; ++channel) {
        const test::ToneWindows w =
            test::MeasureToneWindows(heard.samples, 2, channel, first + 48000, 3 * 48000, 1000, 48000);
        EXPECT_NEAR(w.MedianFrequency(), 1000, 2) << channel;
        EXPECT_NEAR(w.MedianPeak(), 16384, 16384 * 0.03) << channel;
        EXPECT_GT(w.Share(16384, 1000, 0.03), 0.6) << channel;
    }
    // The other direction: the PulseAudio side's (silent) input reached the
    // JACK side's decoder.
    const Audio back = ReadWav(jack.Path("call-received.wav"));
    EXPECT_GT(back.Frames(), size_t{48000}) << jack.Report();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrel::calltest
