// EngineShared: what the connection engine's worker and its getters share, and the worker's interface.
#include "app/EngineShared.h"

#include "base/Trace.h"
#include "platform/PowerInhibit.h"
#include "platform/ThreadPriority.h"
#include "store/AppState.h"

namespace kestrel {

const char* EngineStateName(int32_t state) {
    // No default, so that -Wswitch reports a code added to the enumeration
    // without a name here.
    switch (static_cast<EngineState>(state)) {
        case StateNone:
            return "none";
        case StateIdle:
            return "idle";
        case StateCallFailed:
            return "call-failed";
        case StateLocalPlay:
            return "local-play";
        case StateLocalPause:
            return "local-pause";
        case StateCalling:
            return "calling";
        case StateConnected:
            return "connected";
        case StateMeasuring:
            return "measuring";
        case StateStreaming:
            return "streaming";
        case StateStreamingPlay:
            return "streaming-play";
        case StateStreamingPause:
            return "streaming-pause";
    }
    // Numbers that match no case in the switch above reach this and give "".
    return "";
}

const char* EngineCommandName(int32_t command) {
    // No default, so that -Wswitch reports a code added to the enumeration
    // without a name here.
    switch (static_cast<EngineCommand>(command)) {
        case CmdNone:
            return "none";
        case CmdConnectCoding:
            return "connect-coding";
        case CmdAttachWindow:
            return "attach-window";
        case CmdApplyAudioSettings:
            return "apply-audio-settings";
        case CmdSetOutputLevel:
            return "set-output-level";
        case CmdRestartAudio:
            return "restart-audio";
        case CmdReinitialise:
            return "reinitialise";
        case CmdRestartLink:
            return "restart-link";
        case CmdConnect:
            return "connect";
        case CmdListen:
            return "listen";
        case CmdAcceptMeasurement:
            return "accept-measurement";
        case CmdRepeatMeasurement:
            return "repeat-measurement";
        case CmdDisconnect:
            return "disconnect";
        case CmdPlay:
            return "play";
        case CmdPause:
            return "pause";
        case CmdStopPlay:
            return "stop-play";
        case CmdSetPlayFile:
            return "set-play-file";
        case CmdSetLibraryLevel:
            return "set-library-level";
        case CmdVoiceOverOn:
            return "voice-over-on";
        case CmdVoiceOverOff:
            return "voice-over-off";
        case CmdLiveRecordOn:
            return "live-record-on";
        case CmdLiveRecordOff:
            return "live-record-off";
        case CmdSuspendLinkOn:
            return "suspend-link-on";
        case CmdSuspendLinkOff:
            return "suspend-link-off";
    }
    // Numbers that match no case give "", as for states.
    return "";
}

StatePolicy PolicyOfState(int32_t state) {
    using P = StatePolicy::Priority;
    using W = StatePolicy::Power;
    // Idle-type states give normal priority and end the power inhibit. Playing, measuring and
    // streaming states raise the worker to time-critical and leave power as it is. Connected keeps
    // the priority but inhibits sleep. Calling falls to the default and changes neither. For
    // example, Idle → Connected → Streaming → Idle inhibits sleep at Connected, raises priority at
    // Streaming while the inhibit holds, then restores both at Idle.
    switch (state) {
        case StateNone:
        case StateIdle:
        case StateCallFailed:
            return {P::kNormal, W::kRestore};
        case StateLocalPlay:
        case StateLocalPause:
        case StateMeasuring:
        case StateStreaming:
        case StateStreamingPlay:
        case StateStreamingPause:
            return {P::kTimeCritical, W::kUnchanged};
        case StateConnected:
            return {P::kUnchanged, W::kInhibit};
        default:
            return {P::kUnchanged, W::kUnchanged};
    }
}

bool IsBusyState(int32_t state) {
    // LocalPause is not busy, but StreamingPause is. Calling and Connected are not busy either.
    switch (state) {
        case StateLocalPlay:
        case StateMeasuring:
        case StateStreaming:
        case StateStreamingPlay:
        case StateStreamingPause:
            return true;
        default:
            return false;
    }
}

void EngineShared::SetErrorText(const std::string& text) {
    // The text and coding records are guarded by recordMutex because getters read them from other
    // threads.
    std::lock_guard<std::mutex> lock(recordMutex);
    errorText = text;
}

void EngineShared::SetErrorCode(int32_t code) {
    // The code is stored and flagged pending without taking recordMutex, unlike the record
    // setters.
    errorCode = code;
    errorCodePending = true;
}

void EngineShared::SetReportedReceive(const CodingParams& coding) {
    std::lock_guard<std::mutex> lock(recordMutex);
    reportedReceive = coding;
}

void EngineShared::SetReportedTransmit(const CodingParams& coding) {
    std::lock_guard<std::mutex> lock(recordMutex);
    reportedTransmit = coding;
}

void EngineShared::SetRemoteInfo(const PhonebookEntry& info) {
    std::lock_guard<std::mutex> lock(recordMutex);
    remoteInfo = info;
}

void EngineShared::SetRemoteVersion(const VersionRecord& record) {
    std::lock_guard<std::mutex> lock(recordMutex);
    remoteVersion = record;
    // Also copied into the application-wide state, where readers outside the engine find it.
    GetAppState().remoteVersion = record;
}

std::string EngineShared::PlayFile() const {
    std::lock_guard<std::mutex> lock(recordMutex);
    // Returns a copy made under the lock, so the caller keeps a stable value even if playFile
    // changes afterwards.
    return playFile;
}

void EngineShared::ApplyPolicy(int32_t newState) {
    const StatePolicy policy = PolicyOfState(newState);
    // Priority is touched only when scheduling changes are enabled and the policy asks for a
    // change. The trace records the text SetCurrentThreadPriority returns.
    if (changeScheduling && policy.priority != StatePolicy::Priority::kUnchanged) {
        std::string what = SetCurrentThreadPriority(policy.priority == StatePolicy::Priority::kTimeCritical
                                                        ? ThreadPriorityLevel::kTimeCritical
                                                        : ThreadPriorityLevel::kNormal);
        Trace("CCodecEngine.SetState: %d %s, worker %s\n", newState, EngineStateName(newState), what.c_str());
    }
    // Without a power object nothing is requested. Otherwise kInhibit requests the inhibit, and
    // kRestore passes false to release it.
    if (power && policy.power != StatePolicy::Power::kUnchanged)
        power->Request(policy.power == StatePolicy::Power::kInhibit);
}

}  // namespace kestrel
