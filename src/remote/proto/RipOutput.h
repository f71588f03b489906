// CRipOutput: what the remote-control message layer needs from the object that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel {

// The requests the message layer hands to the window (or the headless
// host) that holds it, numbered as the window messages they stand for.
enum RipWindowMessage : uint32_t {
    WM_RIP_MAKECONNECTION = 0x446,  // connect to the held destination with the held encoder, when idle
    WM_RIP_STOPCONNECTION = 0x447,  // end the current connection as the user's Stop does
    WM_RIP_ANSWERCHANGED = 0x448,   // the answer settings changed: restart the link
};

// Implemented by the remote-control handler over its socket; test
// stand-ins record what they are given. All on the thread that runs the
// message layer (the UI thread).
class CRipOutput {
public:
    virtual ~CRipOutput() = default;
    // Writes one message (header, then body when size is above 0) to the
    // control application. False when there is none or the connection
    // broke (it is then closed).
    virtual bool SendMessage(uint32_t command, const uint8_t* body, size_t size) = 0;
    // Hands a WM_RIP_* request to the holder, which carries it out before
    // returning.
    virtual void SendWindowMessage(uint32_t message) = 0;
    // One line of the trace log, without its line end. Never fails.
    virtual void Trace(std::string_view text) = 0;
};

}  // namespace kestrel
