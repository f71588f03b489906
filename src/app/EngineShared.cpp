// EngineShared: what the connection engine's worker and its getters share, and the worker's interface.
#include "app/EngineShared.h"

#include "base/Trace.h"
#include "platform/PowerInhibit.h"
#include "platform/ThreadPriority.h"
#include "store/AppState.h"

namespace kestrel {

StatePolicy PolicyOfState(int32_t state) {
    using P = StatePolicy::Priority;
    using W = StatePolicy::Power;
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
    std::lock_guard<std::mutex> lock(recordMutex);
    errorText = text;
}

void EngineShared::SetErrorCode(int32_t code) {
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
    GetAppState().remoteVersion = record;
}

std::string EngineShared::PlayFile() const {
    std::lock_guard<std::mutex> lock(recordMutex);
    return playFile;
}

void EngineShared::ApplyPolicy(int32_t newState) {
    const StatePolicy policy = PolicyOfState(newState);
    if (changeScheduling && policy.priority != StatePolicy::Priority::kUnchanged) {
        std::string what = SetCurrentThreadPriority(policy.priority == StatePolicy::Priority::kTimeCritical
                                                        ? ThreadPriorityLevel::kTimeCritical
                                                        : ThreadPriorityLevel::kNormal);
        Trace("CCodecEngine.SetState: %d, worker %s\n", newState, what.c_str());
    }
    if (power && policy.power != StatePolicy::Power::kUnchanged)
        power->Request(policy.power == StatePolicy::Power::kInhibit);
}

}  // namespace kestrel
