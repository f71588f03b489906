// Fuzz target: what a UPnP gateway or the routing table hands us: HTTP
// answers (header, status, body), device descriptions, URLs, route tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/proto/HttpMessage.h"
#include "net/proto/Upnp.h"
#include "platform/NetworkInterfaces.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CHttpMessage answer;
    answer.Append(text);
    // However long the input, appending it must leave the message below kCapacity.
    if (answer.Size() >= CHttpMessage::kCapacity) std::abort();
    answer.StatusCode();
    for (const char* name : {"location", "st", "nt", "Content-Length"}) {
        // Each looked-up header value, with the names in mixed case, must be at most 255
        // characters.
        if (answer.Header(name).size() > 255) std::abort();
    }
    std::string type, control;
    // A found control URL must start with "http" or "HTTP", since rfind at position 0 tests for a
    // prefix.
    if (FindConnectionService(answer.Body(), "192.168.1.1", 5000, type, control) &&
        control.rfind("http", 0) != 0 && control.rfind("HTTP", 0) != 0) {
        std::abort();
    }
    std::string host, document;
    int port = 0;
    // A successful split must give a port from 1 to 65535 and a document that starts with '/'.
    if (SplitUrl(text, host, port, document) == UrlSplit::kOk &&
        (port <= 0 || port > 65535 || document[0] != '/'))
        std::abort();
    ParseRouteGateways(text);
    return 0;
}
