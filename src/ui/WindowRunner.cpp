// RunWindow: the program's run with its window.
#include "ui/WindowRunner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QSvgRenderer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/CodecEngine.h"
#include "app/DirectCall.h"
#include "app/HeadlessAudio.h"
#include "app/HeadlessHost.h"
#include "app/Subsystems.h"
#include "base/BuildIdentity.h"
#include "diag/CrashHandler.h"
#include "platform/TerminationSignals.h"
#include "store/LanguageTable.h"
#include "store/Settings.h"
#include "ui/MainWindow.h"
#include "ui/UiResources.h"

namespace kestrel {
namespace {

// Prints the reason to stderr, then hands the whole run to the headless host with the same command
// line and remote factory, and returns its status.
int RunHeadless(const CStartupCommandLine& commandLine, RemoteControlFactory remoteFactory, const char* why) {
    std::fprintf(stderr, "kestrel: %s; running without a window\n", why);
    return CHeadlessHost(std::move(remoteFactory)).Run(commandLine);
}

// A variable counts only when it is set and non-empty, so DISPLAY="" is treated as no display.
bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// A 360×220 black picture: the logo in a 100-pixel square centred near the top, the product text
// in 20-pixel bold below it, and the version in 13-pixel text under that.
QPixmap SplashPicture() {
    QPixmap picture(360, 220);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    QSvgRenderer(QStringLiteral(":/kestrel/kestrel.svg")).render(&painter, QRectF(130, 30, 100, 100));
    painter.setPen(QColor(0xD0, 0xE0, 0xD0));
    QFont font = painter.font();
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 140, 360, 30), Qt::AlignCenter, QString::fromLatin1(kProductText));
    font.setPixelSize(13);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, 172, 360, 24), Qt::AlignCenter, QString::fromLatin1(kVersionText));
    return picture;
}

// KESTREL_SNAPSHOT="FILE@SECONDS[,FILE@SECONDS...]" saves a picture of the
// window at each of those times after it is shown (for the documentation's
// screenshots).
void TakeSnapshots(QWidget& window) {
    const char* spec = std::getenv("KESTREL_SNAPSHOT");
    if (!spec) return;
    for (const QString& item : QString::fromUtf8(spec).split(',', Qt::SkipEmptyParts)) {
        const qsizetype at = item.lastIndexOf('@');
        bool ok = false;
        const double seconds = at > 0 ? item.mid(at + 1).toDouble(&ok) : 0;
        if (!ok || seconds < 0) {
            std::fprintf(stderr, "kestrel: KESTREL_SNAPSHOT: \"%s\" is not FILE@SECONDS\n",
                         item.toUtf8().constData());
            continue;
        }
        const QString file = item.left(at);
        // The timer's context is the window, so a shot due after the window is gone never fires,
        // and the captured window reference is only used while it exists.
        QTimer::singleShot(static_cast<int>(seconds * 1000), &window, [&window, file] {
            if (!window.grab().save(file))
                std::fprintf(stderr, "kestrel: cannot write %s\n", file.toUtf8().constData());
        });
    }
}

}  // namespace

bool DisplayNamed() {
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("QT_QPA_PLATFORM");
}

int RunWindow(const CStartupCommandLine& commandLine, RemoteControlFactory remoteFactory) {
    // Without a named display, the direct-call and audio options are not parsed here; the headless
    // host gets the command line as it is.
    if (!DisplayNamed()) return RunHeadless(commandLine, std::move(remoteFactory), "no display");

    std::string error;
    HeadlessAudioOptions audioOptions;
    DirectCall call;
    // An option error ends the run with status 2 before any Qt object exists.
    if (!ParseDirectCall(commandLine.Options(), call, error) ||
        !ParseHeadlessAudio(commandLine.Options(), audioOptions, error)) {
        std::fprintf(stderr, "kestrel: %s (try 'kestrel --help')\n", error.c_str());
        return 2;
    }

    // A display that cannot be opened falls through to the offscreen
    // platform, which is taken as "no display" below.
    const bool platformChosen = Named("QT_QPA_PLATFORM");
    // Qt tries the listed platforms in order. Wayland comes first only when WAYLAND_DISPLAY is
    // set, and offscreen as the last choice lets QApplication start instead of failing.
    if (!platformChosen)
        setenv("QT_QPA_PLATFORM", Named("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    int argc = 1;
    char name[] = "kestrel";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    if (!platformChosen) {
        // The variable set above is removed again. When the user chose the platform, it is left
        // alone and an offscreen result is not taken as a missing display.
        unsetenv("QT_QPA_PLATFORM");
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            // The QApplication is destroyed before the headless host runs.
            app.reset();
            return RunHeadless(commandLine, std::move(remoteFactory), "the display cannot be opened");
        }
    }
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    QApplication::setQuitOnLastWindowClosed(true);
    // Must come before SplashPicture, which reads ":/kestrel/kestrel.svg" from these resources.
    InitUiResources();

    if (!CCrashHandler::Install()) std::fprintf(stderr, "kestrel: the crash handler cannot be installed\n");
    TerminationSignals terminations;

    // An audio preparation failure also returns 2, this time after the QApplication exists.
    CHeadlessAudio audio;
    if (!audio.Prepare(audioOptions, error)) {
        std::fprintf(stderr, "kestrel: %s\n", error.c_str());
        return 2;
    }

    std::unique_ptr<QSplashScreen> splash;
    SubsystemsConfig config;
    config.commandLineStartDelay = commandLine.StartDelay();
    config.iniPath = commandLine.Options().iniPath;
    // pause is true when the wait on the termination signals returns 0. A nonzero result is what
    // closes the window further down, so a signal during a start-up pause makes pause false.
    config.pause = [&terminations](uint32_t ms) { return terminations.Wait(static_cast<int>(ms)) == 0; };
    config.showError = [](int number, const char* text) {
        // A nonzero number looks the message up in section 17, with text as the fallback; number 0
        // shows the text as given. The caption is entry 0 of the same section.
        const char* shown = number != 0 ? Lookup(17, number, text) : text;
        QMessageBox::critical(nullptr, QString::fromUtf8(Lookup(17, 0, "Error...")),
                              QString::fromUtf8(shown));
    };
    config.endpoints = audio.Endpoints();
    config.recordingSink = audio.CallSink();
    {
        // The splash shows during start-up unless NoSplash is set.
        const CSettings settings;
        if (settings.GetMainNoSplash() == 0) {
            splash = std::make_unique<QSplashScreen>(SplashPicture());
            splash->show();
            QApplication::processEvents();
        }
    }

    auto subsystems = std::make_unique<CSubsystems>(std::move(config));
    // kAlreadyRunning and kAbandoned end with status 0, and any other failure ends with 1. A
    // splash that was shown is destroyed by its unique_ptr on return.
    if (!subsystems->InitSubsystems(kProductText)) {
        switch (subsystems->GetOutcome()) {
            case CSubsystems::Outcome::kAlreadyRunning:
            case CSubsystems::Outcome::kAbandoned:
                return 0;
            default:
                return 1;
        }
    }
    // The audio gets the engine only after start-up has succeeded, and is detached again before
    // the subsystems are reset.
    audio.SetEngine(&subsystems->Engine());
    // A report left by an earlier faulted run is announced once, after start-up.
    if (std::string report; CCrashHandler::TakePendingReport(report))
        QMessageBox::information(
            nullptr, QStringLiteral("Kestrel"),
            QStringLiteral("The last run ended with a fault; its report is %1. Please send it "
                           "with a few words on what happened.")
                .arg(QString::fromStdString(report)));

    int status = 0;
    {
        // The window is scoped so that it is destroyed before the subsystems it refers to are
        // reset.
        CMainWindow window(*subsystems, std::move(remoteFactory));
        // Only the kCall mode of the direct-call options sets a start-up call.
        if (call.mode == DirectCall::Mode::kCall) window.SetStartupCall(call.Destination());
        window.Start();
        if (splash) {
            // Closed at the window's first one-second tick.
            QObject::connect(&window, &CMainWindow::FirstSecond, splash.get(),
                             [&splash, &window] { splash->finish(&window); });
        }
        std::unique_ptr<QSocketNotifier> signalNotifier;
        if (terminations.IsValid()) {
            // The signal descriptor wakes the event loop. Wait(0) polls without blocking, and a
            // nonzero result closes the window, which ends exec through quitOnLastWindowClosed.
            signalNotifier = std::make_unique<QSocketNotifier>(terminations.Fd(), QSocketNotifier::Read);
            QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window,
                             [&terminations, &window] {
                                 if (terminations.Wait(0) != 0) window.close();
                             });
        }
        // The recordings the audio options ask for are written as they come.
        QTimer drain;
        // Every second, the recorded lines are printed to stdout and flushed.
        QObject::connect(&drain, &QTimer::timeout, [&audio] {
            for (const std::string& line : audio.Drain()) std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
        drain.start(1000);
        TakeSnapshots(window);
        status = QApplication::exec();
    }
    // The order matters: detach the engine, destroy the subsystems, then drain once more for lines
    // that came after the last tick. A failing Finish turns a status of 0 into 1 but keeps any
    // nonzero status.
    audio.SetEngine(nullptr);
    subsystems.reset();
    for (const std::string& line : audio.Drain()) std::printf("%s\n", line.c_str());
    if (!audio.Finish() && status == 0) status = 1;
    return status;
}

}  // namespace kestrel
