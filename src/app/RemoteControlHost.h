// CRemoteControlHost: what the remote-control handler asks of the window or the headless host that holds it.
#pragma once

namespace kestrel {

// Implemented by the holder (the window, the headless host); called by the
// remote-control handler from inside its Poll, on the UI thread. Each
// request is carried out before it returns; none reports a result to the
// control application (it sees the engine's states instead).
class CRemoteControlHost {
public:
    virtual ~CRemoteControlHost() = default;
    // Connect to the handler's destination with its encoder, only while the
    // engine is idle; ignored in any other state.
    virtual void OnRemoteMakeConnection() = 0;
    // End the current connection as the user's Stop command does.
    virtual void OnRemoteStopConnection() = 0;
    // The answer settings changed: restart the link so they take effect.
    virtual void OnRemoteAnswerChanged() = 0;
};

}  // namespace kestrel
