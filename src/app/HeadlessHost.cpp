// CHeadlessHost: runs the program without a window until Ctrl+C or SIGTERM.
#include "app/HeadlessHost.h"

#include <poll.h>

#include <algorithm>
#include <memory>

#include <cstdio>

#include "app/CodecEngine.h"
#include "app/DirectoryUpkeep.h"
#include "app/HeadlessAudio.h"
#include "app/HeadlessReport.h"
#include "app/Subsystems.h"
#include "base/BuildIdentity.h"
#include "base/Trace.h"
#include "diag/CrashHandler.h"
#include "net/ErrorText.h"
#include "platform/Clock.h"
#include "platform/TerminationSignals.h"
#include "platform/Timeout.h"
#include "store/AppState.h"
#include "store/DestinationKind.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

constexpr uint32_t kStatusPeriodMs = 1000;

void PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

// Returns 2 when the command line cannot be parsed or the audio cannot be prepared, 1 when
// signals, the engine or the stored port fail, and otherwise whatever the start-up outcome or
// audio.Finish decides.
int CHeadlessHost::Run(const CStartupCommandLine& commandLine) {
    std::string error;
    HeadlessAudioOptions audioOptions;
    // The two parsers share one error string; the second runs only when the first succeeded, so
    // the message printed is the first failure's.
    if (!ParseDirectCall(commandLine.Options(), call_, error) ||
        !ParseHeadlessAudio(commandLine.Options(), audioOptions, error)) {
        std::fprintf(stderr, "kestrel: %s (try 'kestrel --help')\n", error.c_str());
        return 2;
    }
    // From here on a fault leaves a report (the window installs the same).
    if (!CCrashHandler::Install()) std::fprintf(stderr, "kestrel: the crash handler cannot be installed\n");
    // Nothing further is started without it: the main loop and the start delay both wait on this
    // object for Ctrl+C or SIGTERM.
    TerminationSignals signals;
    if (!signals.IsValid()) {
        std::fprintf(stderr, "kestrel: cannot receive termination signals\n");
        return 1;
    }

    // Declared before the engine's owner: the devices and the recordings
    // outlive the engine.
    CHeadlessAudio audio;
    if (!audio.Prepare(audioOptions, error)) {
        std::fprintf(stderr, "kestrel: %s\n", error.c_str());
        return 2;
    }
    playItem_ = audioOptions.playItem;
    voiceOver_ = audioOptions.voiceOver;
    // An empty playLevel_ keeps PlayItem from setting a level, so the engine's own level stays.
    playLevel_ = audioOptions.playLevelGiven ? std::optional<int>(audioOptions.playLevel) : std::nullopt;

    SubsystemsConfig config;
    config.commandLineStartDelay = commandLine.StartDelay();
    config.iniPath = commandLine.Options().iniPath;
    // Returns true when the whole pause passed without a signal; a signal during the start delay
    // ends start-up, which then reports kAbandoned and exits with 0.
    config.pause = [&signals](uint32_t ms) { return signals.Wait(static_cast<int>(ms)) == 0; };
    // The first argument is not used; every start-up error becomes one "kestrel: ..." line on
    // standard error.
    config.showError = [](int, const char* text) { std::fprintf(stderr, "kestrel: %s\n", text); };
    config.endpoints = audio.Endpoints();
    config.recordingSink = audio.CallSink();

    // Held through a unique_ptr so the subsystems can be destroyed at the end before the last
    // audio lines are drained and audio.Finish runs.
    auto owner = std::make_unique<CSubsystems>(std::move(config));
    CSubsystems& subsystems = *owner;
    if (!subsystems.InitSubsystems(kProductText)) {
        // A second instance and an interrupted start delay end with 0; any other failed start-up
        // ends with 1.
        switch (subsystems.GetOutcome()) {
            case CSubsystems::Outcome::kAlreadyRunning:
            case CSubsystems::Outcome::kAbandoned:
                return 0;
            default:
                return 1;
        }
    }
    // Told only by the instance that runs (a second one ends silently).
    if (std::string report; CCrashHandler::TakePendingReport(report))
        std::fprintf(stderr,
                     "kestrel: the last run ended with a fault; its report is %s: please send it with a few "
                     "words on what happened\n",
                     report.c_str());
    // Only the listen mode stores a port; a call mode keeps the stored ones.
    if (call_.mode == DirectCall::Mode::kListen) {
        // The port a listening codec takes is the one it listened on last.
        // The engine's connection manager read the old one when it was
        // made, so it is made again (and listens) with the new one.
        // The user's chosen port too, which the port-mapping step maps and
        // tests (without it the step would let the system choose one).
        if (!subsystems.Registry().SetINetLastPortNumber(call_.port) ||
            !subsystems.Registry().SetINetPortNumber(call_.port)) {
            std::fprintf(stderr, "kestrel: cannot store the listening port: %s\n",
                         subsystems.Registry().LastError().c_str());
            return 1;
        }
        if (!subsystems.Engine().RestartLink()) {
            std::fprintf(stderr, "kestrel: the engine does not answer\n");
            return 1;
        }
    }

    CCodecEngine& engine = subsystems.Engine();
    audio.SetEngine(&engine);
    // The zero of every "event" and "status" line's elapsed seconds.
    startTime_ = TimeGetTime();
    // Any failure here ends the run with 1 before anything is printed on standard output.
    if (!engine.AttachWindow(nullptr)) {
        std::fprintf(stderr, "kestrel: the engine does not answer\n");
        return 1;
    }
    std::printf("%s %s running without a window; Ctrl+C or SIGTERM stops it.\n", kProductText, kVersionText);
    std::fflush(stdout);
    // Valid while the subsystems live, which covers every directory lookup made inside the loop.
    phonebook_ = &subsystems.Phonebook();
    CDirectoryUpkeep& upkeep = subsystems.Directory();
    directory_.Attach(upkeep.Service());
    upkeep.SetReachabilityHandler([this](const ReachabilityOutcome& outcome) { OnReachability(outcome); });
    if (commandLine.Options().registerEntry) {
        // Example: with --listen on 5004 the entry is registered with 5004; otherwise with the
        // port stored from the last listening.
        const int port = call_.mode == DirectCall::Mode::kListen
                             ? call_.port
                             : subsystems.Registry().GetINetLastPortNumber();
        // A first registration starts the directory's upkeep again, as the
        // window does when the own entry is activated from its dialog.
        directory_.Start(true, port, [&upkeep](uint32_t) { upkeep.Start(); });
    }
    // Set only now and cleared again before the subsystems go, so remote-control requests always
    // find a live engine.
    engine_ = &engine;
    if (remoteFactory_) {
        RemoteControlNotice notice;
        remote_ = remoteFactory_(subsystems.Settings(), *this, notice);
        if (!notice.warning.empty()) std::fprintf(stderr, "kestrel: %s\n", notice.warning.c_str());
        // Prints "remote-control " followed by the handler's listening text, or "off", or "off: "
        // and the reason when no handler was made.
        PrintLine("remote-control " + (remote_              ? notice.listening
                                       : notice.off.empty() ? std::string("off")
                                                            : "off: " + notice.off));
        nextRemotePoll_ = startTime_ + CRemoteControl::kRemotePollMs;
    }

    uint32_t nextStatus = startTime_ + kStatusPeriodMs;
    int signo = 0;
    // Each round drains audio and engine events, runs due lookups, redials, status lines and
    // remote polls, then sleeps in poll until the next deadline or any descriptor wakes it.
    for (;;) {
        for (const std::string& line : audio.Drain()) PrintLine(line);
        EngineEvent event;
        while (engine.Events().Take(event)) OnEvent(engine, event, TimeGetTime());
        uint32_t now = TimeGetTime();
        LookUpDueContact(engine, upkeep, now);
        // Times are compared through the signed difference so the 32-bit millisecond clock may
        // wrap: with now 0x00000010 and redialAt_ 0xFFFFFFF0 the difference is 32, so the redial
        // is due.
        if (redialPending_ && static_cast<int32_t>(now - redialAt_) >= 0) {
            redialPending_ = false;
            PlaceCall(engine);
        }
        if (static_cast<int32_t>(now - nextStatus) >= 0) {
            PrintStatus(engine, now);
            nextStatus += kStatusPeriodMs;
            // After a stall, report from now on rather than in a burst.
            if (static_cast<int32_t>(now - nextStatus) >= 0) nextStatus = now + kStatusPeriodMs;
        }
        if (remote_ && static_cast<int32_t>(now - nextRemotePoll_) >= 0) {
            PollRemote(engine, now);
            nextRemotePoll_ = now + CRemoteControl::kRemotePollMs;
        }
        // The sleep is the nearest deadline: with the status due in 400 ms, the remote poll in 150
        // ms and a redial overdue by 5 ms, the overdue redial clamps to 0 and the wait is 0.
        int32_t wait = static_cast<int32_t>(nextStatus - now);
        if (remote_) wait = std::min<int32_t>(wait, static_cast<int32_t>(nextRemotePoll_ - now));
        if (redialPending_)
            wait = std::min<int32_t>(wait, std::max<int32_t>(0, static_cast<int32_t>(redialAt_ - now)));
        if (contactDue_)
            wait = std::min<int32_t>(wait, std::max<int32_t>(0, static_cast<int32_t>(contactDueBy_ - now)));
        pollfd fds[4] = {{signals.Fd(), POLLIN, 0},
                         {engine.Events().Fd(), POLLIN, 0},
                         {upkeep.Fd(), POLLIN, 0},
                         {upkeep.ChannelFd(), POLLIN, 0}};
        // A negative timeout would make poll wait without limit, so the wait is clamped to 0.
        poll(fds, 4, std::max<int32_t>(wait, 0));
        // Only a nonzero signal number from Wait ends the loop; a wake-up without one carries on.
        if (fds[0].revents != 0 && (signo = signals.Wait(0)) != 0) break;
        // The flag is true only while the engine is idle and no directory call is due, being
        // looked up, placed or redialled.
        upkeep.Poll(state_ == StateIdle && !contactDue_ && !lookupPending_ && !outgoingCall_ &&
                    !redialPending_);
        // The upkeep may just have learnt the public address, so a due lookup need not wait for
        // the next round.
        LookUpDueContact(engine, upkeep, TimeGetTime());
        // The transport is made again to listen as the port-mapping step
        // decided, between calls only.
        if (linkRestartPending_ && state_ == StateIdle && !stopping_) {
            linkRestartPending_ = false;
            engine.RestartLink();
        }
        // Runs the registration refresh and the directory's completions, including LookUpContact's
        // found and failed callbacks.
        directory_.Poll();
    }
    Trace("CHeadlessHost.Run: signal %d, shutting down\n", signo);
    // Waits only when a call exists and Disconnect was accepted; otherwise shutdown goes straight
    // on.
    if (engine.IsInCall() && engine.Disconnect()) {
        // As the window does on closing: give the hang-up time to reach the
        // other side before the engine stops.
        // Its events are still reported, but nothing more is started.
        stopping_ = true;
        // At most kCloseWaitMs (2000 ms) in 20 ms sleeps, about a hundred rounds, reporting the
        // events that the hang-up produces.
        CTimeout limit;
        limit.Start(kCloseWaitMs);
        EngineEvent event;
        while (engine.IsInCall() && !limit.Expired()) {
            while (engine.Events().Take(event)) OnEvent(engine, event, TimeGetTime());
            SleepMs(20);
        }
        while (engine.Events().Take(event)) OnEvent(engine, event, TimeGetTime());
    }
    // Torn down in order: the remote control, which may still call into engine_, then the engine
    // pointers, then the subsystems, and only then the audio's last lines and result.
    remote_.reset();
    engine_ = nullptr;
    audio.SetEngine(nullptr);
    owner.reset();
    for (const std::string& line : audio.Drain()) PrintLine(line);
    return audio.Finish() ? 0 : 1;
}

// A due directory call is looked up once: when the public address is known, when no channel can
// ever learn it, or when contactDueBy_ (3000 ms after the call became due) has passed.
void CHeadlessHost::LookUpDueContact(CCodecEngine& engine, const CDirectoryUpkeep& upkeep, uint32_t now) {
    // A contact behind the same router is called at its address inside the
    // network, which takes knowing our own public address: the upkeep's
    // channel learns it soon after start-up. Without a channel (no
    // directory id, no server) there is nothing to wait for.
    if (!contactDue_) return;
    const bool known = !GetAppState().publicAddress.Get().empty();
    // Counts only after the upkeep has started, so a channel that is merely not yet open is still
    // waited for.
    const bool noChannel = upkeep.HasStarted() && upkeep.ChannelFd() < 0;
    if (!known && !noChannel && static_cast<int32_t>(now - contactDueBy_) < 0) return;
    // Cleared before the request so the lookup is made once; lookupPending_ keeps the upkeep's
    // idle flag false until a callback clears it.
    contactDue_ = false;
    lookupPending_ = true;
    directory_.LookUpContact(
        call_.entry, *phonebook_,
        [this, &engine](const std::string& host, int port) {
            lookupPending_ = false;
            call_.host = host;
            call_.port = port;
            PlaceCall(engine);
        },
        [this] { lookupPending_ = false; });
}

// Keeps the destination in current_ so a later idle state can see its AutoReconnect and a
// measurement its coding rate.
void CHeadlessHost::PlaceCall(CCodecEngine& engine) {
    current_ = call_.Destination();
    // outgoingCall_ is set only when the engine took the call; a refused one prints to standard
    // error and leaves it as it was.
    if (engine.Connect(current_)) {
        outgoingCall_ = true;
        PrintLine("call " + call_.host + ":" + std::to_string(call_.port) + " " + FormatCoding(call_.coding));
    } else {
        std::fprintf(stderr, "kestrel: the call to %s:%d cannot be placed\n", call_.host.c_str(), call_.port);
    }
}

// Every event is printed before it is acted on, including those that arrive while shutting down.
void CHeadlessHost::OnEvent(CCodecEngine& engine, const EngineEvent& event, uint32_t now) {
    PrintLine(FormatEventLine(event, now - startTime_));
    switch (event.message) {
        case WM_ENGINE_STATE: {
            state_ = static_cast<int32_t>(event.wParam);
            if (remote_) remote_->OnStateChanged(state_);
            // Leaving the measuring state drops a bandwidth decision that was still awaited.
            if (state_ != StateMeasuring) awaitingDecision_ = false;
            if (stopping_) break;
            PlayItem(engine);
            // Everything below is the idle state's handling: the end of a call or the engine
            // becoming ready.
            if (state_ != StateIdle) break;
            played_ = false;
            receiving_ = false;
            // A dropped call whose destination reconnects is placed again kRedialDelayMs (1000 ms)
            // later; outgoingCall_ stays true and no error is reported.
            if (outgoingCall_ && current_.AutoReconnect != 0) {
                redialPending_ = true;
                redialAt_ = now + kRedialDelayMs;
                break;
            }
            if (outgoingCall_) {
                std::string text;
                if (engine.TakeErrorText(text)) std::fprintf(stderr, "kestrel: %s\n", text.c_str());
                int32_t code = 0;
                if (engine.TakeErrorCode(code)) {
                    // lParam carries the destination kind; 0 is read as an Internet call.
                    ComposeErrorText(event.lParam != 0 ? static_cast<int>(event.lParam) : int{DK_INTERNET},
                                     code, text);
                    std::fprintf(stderr, "kestrel: call ended (%d): %s\n", code, text.c_str());
                    // Standard output gets only "error <code>"; the text goes to standard error.
                    PrintLine("error " + std::to_string(code));
                    if (remote_)
                        remote_->OnConnectionEnded(
                            event.lParam != 0 ? static_cast<int32_t>(event.lParam) : int32_t{DK_INTERNET},
                            code, text);
                }
                outgoingCall_ = false;
            }
            // Ready: listen as the window's start-up does (a call placed
            // before any listening would bind a fixed port), then call.
            if (!listening_) {
                listening_ = true;
                engine.Listen();
            }
            // callPlaced_ makes the command line's call a one-off; later idle states never place
            // it again.
            if (call_.mode == DirectCall::Mode::kCall && !callPlaced_) {
                callPlaced_ = true;
                if (call_.host.empty()) {
                    // A directory contact: looked up once this codec's
                    // public address is known (LookUpDueContact).
                    contactDue_ = true;
                    contactDueBy_ = now + kPublicAddressWaitMs;
                } else {
                    PlaceCall(engine);
                }
            }
            break;
        }
        case WM_ENGINE_RX_STATUS:
            // receiving_ is set only for that one status value; any other clears it, so PlayItem
            // waits.
            receiving_ = event.wParam == 32;
            if (!stopping_) PlayItem(engine);
            break;
        case WM_ENGINE_REMOTE_INFO:
            if (remote_) remote_->OnDestinationChanged(engine.GetRemoteInfo());
            break;
        case WM_ENGINE_RX_CODING:
            PrintLine("rx-coding " + FormatCoding(engine.GetReceiveCoding()));
            if (remote_) remote_->OnDecoderChanged(engine.GetReceiveCoding());
            break;
        case WM_ENGINE_TX_CODING:
            PrintLine("tx-coding " + FormatCoding(engine.GetTransmitCoding()));
            if (remote_) remote_->OnEncoderChanged(engine.GetTransmitCoding());
            break;
        case WM_ENGINE_REMOTE_VERSION: {
            VersionRecord v = engine.GetRemoteVersion();
            if (remote_) remote_->OnRemoteIdentity(v);
            PrintLine("remote-version \"" + v.UserNameText() + "\" \"" + v.ProductText() + "\" \"" +
                      v.EditionText() + "\" " + std::to_string(v.ProtocolVersion));
            // A nonzero lParam on our own call ends it at once; AutoReconnect is cleared so the
            // coming idle state reports the error instead of redialling.
            if (outgoingCall_ && event.lParam != 0) {
                std::string text;
                ComposeErrorText(DK_INTERNET, static_cast<int>(event.lParam), text);
                engine.Disconnect();
                current_.AutoReconnect = 0;
                std::fprintf(stderr, "kestrel: %s\n", text.c_str());
            }
            break;
        }
        case WM_ENGINE_MEASURED: {
            int32_t rx = -1, tx = -1;
            engine.GetLinkStatistics(&rx, &tx, nullptr, nullptr);
            // A negative statistic counts as a failed measurement and hangs up.
            if (rx < 0 || tx < 0) {
                engine.Disconnect();
                break;
            }
            // The link must carry the coding rate plus a tenth: for 128000 bit/s, 128000 + 12800 =
            // 140800.
            const int32_t needed = current_.Coding.CodingRate + current_.Coding.CodingRate / 10;
            if ((rx < needed || tx < needed) && remote_ && remote_->HasController()) {
                // The control application decides, as a user would in the
                // window's bandwidth warning.
                remote_->SendBandwidthInfo(needed, std::min(rx, tx));
                awaitingDecision_ = true;
                // PollRemote hangs up if no decision arrives by then, kBandwidthDecisionMs (30000
                // ms) later.
                decisionUntil_ = now + kBandwidthDecisionMs;
                break;
            }
            if (rx < needed || tx < needed)
                std::fprintf(stderr,
                             "kestrel: the link may be too slow for the coding (%d and %d bit/s measured)\n",
                             rx, tx);
            // Without a control application a slow link is only warned about and the call goes on.
            engine.AcceptMeasurement();
            break;
        }
        default:
            break;
    }
}

// Starts the item at most once per call: played_ is cleared on each idle state, and both sides
// must be streaming and decoding.
void CHeadlessHost::PlayItem(CCodecEngine& engine) {
    // Once the other side's coding has come, it decodes what is sent.
    if (playItem_.empty() || played_ || state_ != StateStreaming || !receiving_) return;
    played_ = true;
    // The steps stop at the first refusal; played_ is already set, so the item is not tried again
    // in this call.
    if (!engine.SetPlayFile(playItem_) || !engine.SetVoiceOver(voiceOver_) ||
        (playLevel_ && !engine.SetLibraryLevel(*playLevel_)) || !engine.Play())
        std::fprintf(stderr, "kestrel: the engine did not take the library item\n");
}

void CHeadlessHost::PollRemote(CCodecEngine& engine, uint32_t now) {
    // While a decision is awaited the handler's regular Poll is not run.
    if (!awaitingDecision_) {
        remote_->Poll();
        return;
    }
    const uint32_t decision = remote_->TakeBandwidthDecision();
    // 0 means no decision yet, which waits until decisionUntil_ and then counts as a disconnect.
    if (decision == 0 && static_cast<int32_t>(now - decisionUntil_) < 0) return;
    awaitingDecision_ = false;
    // Continue accepts, disconnect or a timeout hangs up, and any other answer measures again.
    if (decision == CRemoteControl::kRemoteContinue)
        engine.AcceptMeasurement();
    else if (decision != 0 && decision != CRemoteControl::kRemoteDisconnect)
        engine.RepeatMeasurement();
    else
        OnRemoteStopConnection();
}

void CHeadlessHost::OnRemoteMakeConnection() {
    // As the window: only an idle engine takes a call from the remote
    // control, and it stops a pending redial first.
    if (state_ != StateIdle || stopping_) return;
    redialPending_ = false;
    // The destination comes from the remote control's settings, limited by what the engine can do.
    current_ = RemoteConnectionEntry(*remote_, engine_->GetCapabilities());
    const std::string where = current_.Kind == DK_INTERNET ? PhonebookEntry::Text(current_.InetAddress) +
                                                                 ":" + std::to_string(current_.InetPort)
                                                           : PhonebookEntry::Text(current_.Address);
    if (!engine_->Connect(current_)) {
        std::fprintf(stderr, "kestrel: the remote control's call to %s cannot be placed\n", where.c_str());
        // Cleared so a failed request leaves no destination whose AutoReconnect could cause a
        // redial.
        current_ = PhonebookEntry::Blank();
        return;
    }
    outgoingCall_ = true;
    PrintLine("call " + where + " " + FormatCoding(current_.Coding));
}

void CHeadlessHost::OnRemoteStopConnection() {
    // As the user's Stop: the call's end is no error to report.
    engine_->Disconnect();
    // Clearing both keeps the coming idle state from redialling or printing an error.
    current_.AutoReconnect = 0;
    outgoingCall_ = false;
    redialPending_ = false;
}

// Remade at once, whatever the engine is doing.
void CHeadlessHost::OnRemoteAnswerChanged() {
    engine_->RestartLink();
}

void CHeadlessHost::OnReachability(const ReachabilityOutcome& outcome) {
    // Example: "reachability port 5004 unreachable"; port 0 is printed as it is, and the warning
    // then names no port.
    PrintLine("reachability port " + std::to_string(outcome.port) +
              (outcome.notReachable ? " unreachable" : " reachable"));
    if (outcome.notReachable) {
        std::string warning = outcome.port != 0 ? " WARNING: Unable to receive Internet calls on port " +
                                                      std::to_string(outcome.port)
                                                : std::string(" WARNING: Unable to receive Internet calls");
        if (!outcome.text.empty()) warning += " (" + outcome.text + ")";
        std::fprintf(stderr, "kestrel:%s\n", warning.c_str());
    }
    // The main loop carries this out once the engine is idle and shutdown has not begun.
    linkRestartPending_ = true;
}

void CHeadlessHost::PrintStatus(CCodecEngine& engine, uint32_t now) {
    StatusSnapshot s;
    s.elapsedMs = now - startTime_;
    s.state = engine.GetState();
    s.transmit = engine.GetTransmitCoding();
    s.receive = engine.GetReceiveCoding();
    // The receive rate is read first, then the send rate.
    engine.GetLinkStatistics(&s.receiveRate, &s.sendRate, nullptr, nullptr);
    engine.GetBufferFill(s.receiveFill, s.sendFree);
    // true selects the transmit peaks, false the receive ones.
    engine.GetPeakLevels(true, s.transmitPeak[0], s.transmitPeak[1]);
    engine.GetPeakLevels(false, s.receivePeak[0], s.receivePeak[1]);
    s.loss = engine.GetLossCounts();
    s.playoutDelayTenths = engine.GetPlayoutDelayTenths();
    s.playoutRatioPpm = engine.GetPlayoutRatioPpm();
    s.cpuLoad = cpuMeter_.Read();
    PrintLine(FormatStatusLine(s));
}

}  // namespace kestrel
