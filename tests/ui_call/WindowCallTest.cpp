// The window against the real engine with virtual sound devices and a second,
// headless Kestrel: connect, streaming, levels moving, the status strip, a
// dropped outgoing call reconnected, none after Stop. With
// KESTREL_SCREENSHOT_DIR set it also saves pictures of the window, idle and
// in the call, into that folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/CodecEngine.h"
#include "app/HeadlessAudio.h"
#include "app/StartupCommandLine.h"
#include "app/Subsystems.h"
#include "codec/CodingParams.h"
#include "integration/Process.h"
#include "store/DestinationKind.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "support/FontconfigLeaks.h"
#include "ui/InetPage.h"
#include "ui/LibraryPanel.h"
#include "ui/MainWindow.h"
#include "ui/UiResources.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;

// Generous: the machine may be loaded. A passing run never waits them out.
constexpr int kLimitMs = 40000;

int FreePort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Runs the event loop until condition holds or ms pass.
bool Until(const std::function<bool()>& condition, int ms = kLimitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Pause(int ms) {
    Until([] { return false; }, ms);
}

// The headless Kestrel at the other end: answers on port with a 1 kHz tone.
class Peer {
public:
    Peer(fs::path dir, int port) : dir_(std::move(dir)), port_(port) {
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        std::ofstream(dir_ / "KestrelFree.Ini") << "[Main]\nIDString=Studio B\nNoSplash=1\n[RIP]\nEnable=0\n";
    }
    ~Peer() { Stop(); }
    // Returns once the peer has a state: idle (listening), or already in
    // the call of a caller that was waiting for it.
    bool Start() {
        child_ = std::make_unique<ChildProcess>();
        const std::vector<std::string> args = {"--headless",
                                               "--ini",
                                               Path("KestrelFree.Ini"),
                                               "--registry",
                                               Path("registry.ini"),
                                               "--audio",
                                               "virtual",
                                               "--input",
                                               "sine:1000",
                                               "--listen",
                                               std::to_string(port_)};
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + Path("run"), "HOME=" + dir_.string(),
                                              "XDG_CONFIG_HOME=" + Path("config")};
        if (!child_->Start(KESTREL_EXE, args, dir_.string(), env, Path("out"), Path("err"))) return false;
        return Until(
            [this] { return ReadFile(Path("out")).find("1035 WM_ENGINE_STATE ") != std::string::npos; });
    }
    void Kill() {
        if (!child_) return;
        kill(child_->Pid(), SIGKILL);
        child_->WaitFor(std::chrono::seconds(10));
        child_.reset();
    }
    void Stop() {
        if (!child_) return;
        kill(child_->Pid(), SIGTERM);
        if (!child_->WaitFor(std::chrono::seconds(10))) kill(child_->Pid(), SIGKILL);
        child_.reset();
    }
    std::string Report() const {
        return "--- peer stdout:\n" + ReadFile(Path("out")) + "--- peer stderr:\n" + ReadFile(Path("err"));
    }

private:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
    int port_;
    std::unique_ptr<ChildProcess> child_;
};

class WindowCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "kestrel_window_call_tests";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
            InitUiResources();
        }
        std::string templ = (fs::temp_directory_path() / "kestrel-window-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        peerPort_ = FreePort(SOCK_DGRAM);
        ASSERT_GT(peerPort_, 0);
        CRegistryKey::SetStorePath((dir_ / "registry.ini").string());
    }
    void TearDown() override {
        CRegistryKey::SetStorePath("");
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // The window's settings, its phonebook with the peer as "Studio B" (the
    // automatic reconnection on), and where it listens itself.
    void Prepare() {
        const int nobody = FreePort(SOCK_STREAM);
        std::ofstream(dir_ / "KestrelFree.Ini")
            << "[Main]\nIDString=Studio A\nNoSplash=1\nPhoneFile=" << (dir_ / "book.Pb").string()
            << "\n[Servers]\nDirectoryServer=127.0.0.1\nDirectoryPort=" << nobody << "\n[RIP]\nEnable=0\n"
            << "[Recording]\nLocation=" << (dir_ / "Recordings").string() << "\n";
        PhonebookEntry e = PhonebookEntry::Blank();
        PhonebookEntry::SetText(e.Name, "Studio B");
        e.Kind = DK_INTERNET;
        PhonebookEntry::SetText(e.InetAddress, "127.0.0.1");
        e.InetPort = peerPort_;
        e.Coding.CodingType = CT_PCM;
        e.Coding.Samplerate = 48000;
        e.Coding.DeviceMode = DM_STEREO;
        e.Coding.CodingRate = 48000 * 32;
        e.AutoReconnect = 1;
        e.RedialKind = DK_INTERNET;
        PhonebookEntry::SetText(e.RedialName, "Studio B");
        CPhonebook book;
        book.SetFile((dir_ / "book.Pb").string());
        const uint32_t id = book.Add(e);
        book.FindById(id)->RedialEntryId = id;
        ASSERT_TRUE(book.Save());
        CRegistryKey registry;
        ASSERT_TRUE(registry.Open());
        registry.SetINetSelection(static_cast<int>(id));
        registry.SetINetLastPortNumber(FreePort(SOCK_DGRAM));
    }

    // A library of one item, seconds of a constant value in both channels,
    // with the panel shown.
    void AddLibrary(int seconds) {
        fs::create_directories(dir_ / "Library");
        std::vector<int16_t> samples(static_cast<size_t>(48000 * 2 * seconds), 8000);
        std::ofstream(dir_ / "Library" / "0001 Tone.spcm", std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * 2));
        CSettings settings((dir_ / "KestrelFree.Ini").string());
        settings.SetLibraryLocation((dir_ / "Library").string());
        settings.SetMainLibrary(1);
    }

    // The window's subsystems with virtual sound devices (a 440 Hz input).
    void StartSubsystems(CHeadlessAudio& audio, std::unique_ptr<CSubsystems>& subsystems) {
        StartupOptions options;
        options.audio = "virtual";
        options.input = "sine:440";
        options.iniPath = (dir_ / "KestrelFree.Ini").string();
        HeadlessAudioOptions audioOptions;
        std::string error;
        ASSERT_TRUE(ParseHeadlessAudio(options, audioOptions, error)) << error;
        ASSERT_TRUE(audio.Prepare(audioOptions, error)) << error;
        SubsystemsConfig config;
        config.iniPath = (dir_ / "KestrelFree.Ini").string();
        config.runtimeDir = (dir_ / "run").string();
        config.endpoints = audio.Endpoints();
        config.recordingSink = audio.CallSink();
        subsystems = std::make_unique<CSubsystems>(std::move(config));
        ASSERT_TRUE(subsystems->InitSubsystems("Kestrel Marlin FREE"));
    }

    void Snapshot(CMainWindow& window, const char* name) {
        const char* folder = std::getenv("KESTREL_SCREENSHOT_DIR");
        if (!folder || !*folder) return;
        EXPECT_TRUE(window.grab().save(QString::fromUtf8(folder) + "/" + name));
    }

    fs::path dir_;
    int peerPort_ = 0;
};

TEST_F(WindowCallTest, ScriptedCallConnectsStreamsReconnectsAndStops) {
    Prepare();
    Peer peer(dir_ / "peer", peerPort_);
    ASSERT_TRUE(peer.Start()) << peer.Report();

    AddLibrary(3);
    CHeadlessAudio audio;
    std::unique_ptr<CSubsystems> started;
    ASSERT_NO_FATAL_FAILURE(StartSubsystems(audio, started));
    CSubsystems& subsystems = *started;

    {
        CMainWindow window(subsystems);
        window.resize(900, 480);
        window.Start();
        CInetPage& page = window.Page();
        ASSERT_TRUE(Until([&] { return window.LastState() == 16; }));
        EXPECT_TRUE(window.StatusText().startsWith("Ready")) << window.StatusText().toStdString();
        // The devices the settings choose, by the names the sound server gives.
        EXPECT_EQ(page.InputName(), "Virtual Input");
        EXPECT_EQ(page.OutputName(), "Virtual Output");
        ASSERT_EQ(page.List().count(), 1);
        EXPECT_EQ(page.List().item(0)->text(), "Studio B");
        ASSERT_TRUE(Until([&] { return page.ConnectButton().isEnabled(); }, 2000));
        EXPECT_FALSE(page.Meter().IsOn());
        Pause(300);
        Snapshot(window, "window-idle.png");

        // Connect: the call runs both ways.
        page.ConnectButton().click();
        ASSERT_TRUE(Until([&] { return window.LastState() == 50; })) << peer.Report();
        EXPECT_TRUE(window.OutgoingCall());
        EXPECT_EQ(page.NameLine(), "Name: Studio B");
        EXPECT_EQ(page.AddressLine(), "Addr: 127.0.0.1");
        EXPECT_EQ(page.PortLine(), QStringLiteral("Port: %1").arg(peerPort_));
        EXPECT_FALSE(page.AddButton().isEnabled());
        EXPECT_FALSE(page.Search().isEnabled());
        EXPECT_TRUE(page.ConnectButton().isEnabled());
        EXPECT_FALSE(window.MenuTitle(TopMenu::kSettings)->isEnabled());
        ASSERT_TRUE(
            Until([&] { return page.ReceiveLamp().Shown() == 2 && page.TransmitLamp().Shown() == 2; }));
        EXPECT_TRUE(page.ReceiveType().startsWith("PCM")) << page.ReceiveType().toStdString();
        EXPECT_TRUE(page.TransmitType().startsWith("PCM")) << page.TransmitType().toStdString();
        EXPECT_TRUE(page.Meter().IsOn());
        // The tones move the meters both ways.
        int rxPeak = 0, txPeak = 0;
        ASSERT_TRUE(Until([&] {
            rxPeak = std::max(rxPeak, page.Meter().Bar(0).level);
            txPeak = std::max(txPeak, page.Meter().Bar(2).level);
            return rxPeak > 3000 && txPeak > 3000;
        })) << rxPeak
            << " " << txPeak;
        // Type 1 keeps no delay buffer: no fill to show.
        EXPECT_EQ(window.ExtraText(), "");
        ASSERT_TRUE(Until([&] { return window.StatusText() == "Connected (Internet) to: Studio B"; }))
            << window.StatusText().toStdString();
        EXPECT_FALSE(window.StatusIsWarning());
        // The link statistics come after a few seconds: 48 kHz stereo PCM
        // needs about 1.5 Mbit/s each way.
        ASSERT_TRUE(Until([&] { return window.ReceiveRate().startsWith("RX:"); }, 15000));
        EXPECT_TRUE(window.ReceiveRate().endsWith("kbps")) << window.ReceiveRate().toStdString();
        EXPECT_TRUE(window.SendRate().startsWith("TX:1")) << window.SendRate().toStdString();
        Pause(500);
        Snapshot(window, "window-call.png");

        // A library item played into the call, then stopped: the call goes on.
        ASSERT_TRUE(window.Action(kCmdPlay)->isEnabled());
        window.Action(kCmdPlay)->trigger();
        ASSERT_TRUE(Until([&] { return window.LastState() == 58; }, 5000)) << window.LastState();
        EXPECT_FALSE(window.Action(kCmdPlay)->isEnabled());
        EXPECT_TRUE(window.Library().StopButton().isEnabled());
        ASSERT_TRUE(Until([&] { return window.LibraryPosition() != "0:00.0"; }, 5000));
        window.Library().StopButton().click();
        ASSERT_TRUE(Until([&] { return window.LastState() == 50; }, 5000)) << window.LastState();

        // The record button records the call from now until it is pressed again.
        CCodecEngine& engine = subsystems.Engine();
        ASSERT_TRUE(page.RecordButton().isEnabled());
        EXPECT_FALSE(engine.IsLiveRecording());
        page.RecordButton().click();
        ASSERT_TRUE(Until([&] { return engine.IsLiveRecording(); }, 5000));
        Pause(2200);  // two status ticks: the button stays on with the recording
        EXPECT_TRUE(page.RecordButton().GetCheck());
        page.RecordButton().click();
        ASSERT_TRUE(Until([&] { return !engine.IsLiveRecording(); }, 5000));
        EXPECT_FALSE(page.RecordButton().GetCheck());
        size_t recordings = 0;
        for (const auto& file : fs::directory_iterator(dir_ / "Recordings"))
            if (file.path().extension() == ".wav" && fs::file_size(file.path()) > 44) ++recordings;
        EXPECT_GE(recordings, 1u);

        // The peer goes away: the call drops and is placed again.
        peer.Kill();
        ASSERT_TRUE(Until([&] { return window.LastState() == 16; }));
        ASSERT_TRUE(Until([&] { return window.LastState() == 32; }, 5000)) << "no reconnection";
        ASSERT_TRUE(peer.Start()) << peer.Report();
        ASSERT_TRUE(Until([&] { return window.LastState() == 50; })) << peer.Report();

        // Stop ends the call for good.
        page.ConnectButton().click();
        ASSERT_TRUE(Until([&] { return window.LastState() == 16; }));
        Pause(2500);
        EXPECT_EQ(window.LastState(), 16);
        EXPECT_FALSE(window.OutgoingCall());
        EXPECT_EQ(page.ConnectButton().text(), "Connect");
        EXPECT_FALSE(page.Meter().IsOn());
        EXPECT_TRUE(window.StatusText().startsWith("Ready")) << window.StatusText().toStdString();
        window.close();
    }
    peer.Stop();
}

TEST_F(WindowCallTest, LibraryPanelPlaysLocallyWithItsTimesMenusAndMeter) {
    Prepare();
    AddLibrary(4);
    {
        // The 32nd start: the automatic version check is due.
        CRegistryKey registry;
        ASSERT_TRUE(registry.Open());
        registry.SetMaturity(32);
        registry.SetStarted(static_cast<uint32_t>(std::time(nullptr)));
        // No entry of this codec in the directory.
        registry.SetDirActive(false);
    }
    CHeadlessAudio audio;
    std::unique_ptr<CSubsystems> subsystems;
    ASSERT_NO_FATAL_FAILURE(StartSubsystems(audio, subsystems));
    {
        CMainWindow window(*subsystems);
        window.resize(900, 480);
        window.Start();
        EXPECT_TRUE(window.UpdateCheckPending());
        EXPECT_EQ(subsystems->Registry().GetMaturity(), 33);
        ASSERT_TRUE(Until([&] { return window.LastState() == 16; }));
        ASSERT_TRUE(window.LibraryShown());
        CLibraryPanel& library = window.Library();
        ASSERT_EQ(library.List().count(), 1);
        EXPECT_EQ(library.List().item(0)->text(), " 1\tTone");
        EXPECT_TRUE(window.Action(kCmdPlay)->isEnabled());
        EXPECT_FALSE(window.Action(kCmdStop)->isEnabled());
        EXPECT_FALSE(library.StopButton().isEnabled());

        // The directory is not active for this codec: its menu title
        // flashes, drawn otherwise than plain.
        const QImage plain = window.menuBar()->grab().toImage();
        ASSERT_TRUE(Until([&] { return window.DirectoryMenuFlashing(); }, 5000));
        EXPECT_NE(window.menuBar()->grab().toImage(), plain);

        // Local play: the output's levels show as sent, the times run, the
        // remaining time turns red in the last three seconds.
        window.Action(kCmdPlay)->trigger();
        ASSERT_TRUE(Until([&] { return window.LastState() == 21; }, 5000)) << window.LastState();
        EXPECT_TRUE(window.StatusText().startsWith("Playing")) << window.StatusText().toStdString();
        EXPECT_FALSE(window.Action(kCmdPlay)->isEnabled());
        EXPECT_TRUE(window.Action(kCmdPause)->isEnabled());
        EXPECT_TRUE(library.StopButton().isEnabled());
        EXPECT_FALSE(window.Action(kCmdShowLibrary)->isEnabled());
        EXPECT_FALSE(window.LibraryRemainingIsShort());
        int sent = 0, received = 0;
        ASSERT_TRUE(Until([&] {
            sent = std::max(sent, window.Page().Meter().Bar(2).level);
            received = std::max(received, window.Page().Meter().Bar(0).level);
            return window.LibraryRemainingIsShort();
        })) << window.LibraryRemaining().toStdString();
        EXPECT_GT(sent, 3000);
        EXPECT_EQ(received, 0);
        EXPECT_NE(window.LibraryPosition(), "0:00.0");
        window.Action(kCmdStop)->trigger();
        ASSERT_TRUE(Until([&] { return window.LastState() == 16; }, 5000)) << window.LastState();

        // Ctrl+1 ... Ctrl+9 and Ctrl+0 select the first ten entries; nothing
        // happens for an entry that is not there.
        std::ofstream(dir_ / "Library" / "0002 Ident.mpcm") << std::string(9600, '\0');
        library.Refresh();
        EXPECT_EQ(window.Action(kCmdSelectItemFirst)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
        EXPECT_EQ(window.Action(kCmdSelectItemLast)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
        struct Select {
            int command;
            int number;
        } selects[] = {{kCmdSelectItemFirst + 1, 2}, {kCmdSelectItemFirst + 2, 2}, {kCmdSelectItemFirst, 1}};
        for (const Select& step : selects) {
            window.Action(step.command)->trigger();
            EXPECT_EQ(library.SelectedNumber(), step.number) << step.command;
        }
        // Files may be dropped on the window while the panel is shown.
        EXPECT_TRUE(window.acceptDrops());

        // F2 hides the panel; its commands go grey.
        const int wide = window.width();
        window.Action(kCmdShowLibrary)->trigger();
        EXPECT_FALSE(window.LibraryShown());
        EXPECT_FALSE(window.acceptDrops());
        EXPECT_FALSE(library.isVisible());
        EXPECT_LT(window.width(), wide);
        EXPECT_FALSE(window.Action(kCmdPlay)->isEnabled());
        EXPECT_TRUE(window.Action(kCmdShowLibrary)->isEnabled());
        window.close();
    }
    EXPECT_EQ(CSettings((dir_ / "KestrelFree.Ini").string()).GetMainLibrary(), 0);
}

}  // namespace
}  // namespace kestrel
