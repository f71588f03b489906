// CUpnpClient: finds UPnP Internet gateway devices and calls their port-mapping actions.
#include "net/UpnpClient.h"

#include <cstdio>
#include <cstdlib>

#include "base/BuildIdentity.h"
#include "net/proto/Upnp.h"
#include "platform/Clock.h"
#include "platform/Timeout.h"

namespace kestrel {
namespace {

// Time limit for each wait on an HTTP answer in Download and Action: 5000 ms, counted from the
// start of that wait.
constexpr uint32_t kAnswerMs = 5000;

// Writes the format with up to two numbers into a 160-byte buffer; snprintf cuts longer text short
// instead of writing past the buffer.
std::string Format(const char* format, long a, long b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Starts a TCP connection; false when the socket cannot be made.
bool StartTcp(CSocket& socket, const std::string& host, int port) {
    // Connect is tried only when Create succeeded. A true result need not mean connected yet,
    // which is why every caller follows with WaitConnected.
    return socket.Create(true) && socket.Connect(host, port, 64);
}

// Tests `tries` times, 50 ms apart, whether a connection is up. False when
// it failed.
bool WaitConnected(CSocket& socket, int tries) {
    // Each try waits up to 50 ms, so Download's 101 tries bound the wait at about 5 s and Action's
    // 20 at about 1 s. The loop ends as soon as the socket is connected.
    for (int i = 0; i < tries && !socket.IsConnected(); ++i) {
        if (socket.GetState() == SocketState::kClosed) return false;
        socket.WaitWritable(50);
    }
    // When the tries run out while the socket is still connecting, this still returns true because
    // the socket is not closed; Download therefore checks IsConnected as well.
    return socket.GetState() != SocketState::kClosed;
}

// Sends all of text, repeating a partial write up to 40 more times with a
// pause of pauseMs after each attempt.
bool SendAll(CSocket& socket, const std::string& text, uint32_t pauseMs) {
    size_t sent = 0;
    // Attempts 0 to 40 make 41 in all. An attempt made while the socket is still connecting sends
    // nothing, but it counts and is followed by a pause.
    for (int attempt = 0; attempt <= 40 && sent < text.size(); ++attempt) {
        if (!socket.IsConnected()) {
            if (socket.GetState() == SocketState::kClosed) return false;
        } else {
            // Send may take only part of the text; a positive n moves the offset on, and zero or a
            // negative n leaves it where it was.
            const int n = socket.Send(text.data() + sent, static_cast<int>(text.size() - sent));
            if (n > 0) sent += static_cast<size_t>(n);
            if (socket.GetState() == SocketState::kClosed) return false;
        }
        // The pause comes after every unfinished attempt, the last one included. With 50 ms pauses
        // the wait is at most 41 × 50 = 2050 ms, and with 100 ms pauses at most 4100 ms.
        if (sent < text.size()) SleepMs(pauseMs);
    }
    return sent == text.size();
}

// Without a Content-Length header this is false, so ReceiveHttp reads on until the peer closes.
// With "Content-Length: 120" and 80 body bytes it is false and reading goes on. At kCapacity - 1
// bytes the message is taken as finished because it cannot grow further. A value atol cannot
// convert gives 0, which counts as complete at once.
bool BodyComplete(const CHttpMessage& answer) {
    const std::string length = answer.Header("Content-Length");
    if (length.empty()) return false;
    const long expected = std::atol(length.c_str());
    return static_cast<long>(answer.Body().size()) >= expected ||
           answer.Size() >= CHttpMessage::kCapacity - 1;
}

// Reads an answer until its header is complete (whole: and its body is as
// long as its Content-Length, or the peer has closed when it gives none),
// within ms, looking every 100 ms at most.
bool ReceiveHttp(CSocket& socket, CHttpMessage& answer, uint32_t ms, bool whole) {
    // The timer covers the whole call, including every 100 ms readability wait.
    CTimeout limit;
    limit.Start(ms);
    char buffer[4096];
    for (;;) {
        // The check comes before any read, so when answer already holds enough (Action's second
        // call on the same answer) this returns without reading.
        const bool header = answer.HeaderEnd() != std::string::npos;
        if (header && (!whole || BodyComplete(answer))) return true;
        if (limit.Expired()) return false;
        // No data within 100 ms: loop back so the time limit is checked again.
        if (!socket.WaitReadable(100)) continue;
        const int got = socket.Receive(buffer, sizeof buffer);
        if (got > 0) {
            answer.Append(std::string_view(buffer, static_cast<size_t>(got)));
            continue;
        }
        // Readable with nothing to read: the peer closed (or the socket failed).
        return header && answer.Header("Content-Length").empty();
    }
}

}  // namespace

// Closing first lets the method be called again: every socket is reopened. Any failure while
// opening closes the sockets opened so far.
bool CUpnpClient::StartDiscovery(const std::string& directGateway) {
    CloseDiscovery();
    Log("\nStarting discovery\n");
    if (!multicast_.Create(false)) {
        Log("StartDiscovery: unable to open MC socket\n");
        return false;
    }
    // The multicast socket joins the SSDP group to receive announcements. The unicast socket below
    // is connected to that group and carries the search.
    if (!multicast_.ListenMC(kSsdpGroup, kSsdpPort)) {
        Log("StartDiscovery: unable to listen to multicast address\n");
        CloseDiscovery();
        return false;
    }
    if (!unicast_.Create(false)) {
        Log("StartDiscovery: unable to open unicast socket\n");
        CloseDiscovery();
        return false;
    }
    if (!unicast_.Connect(kSsdpGroup, kSsdpPort, 64)) {
        Log("StartDiscovery: unable to connect to multicast address\n");
        CloseDiscovery();
        return false;
    }
    // The direct socket exists only when a gateway address is given; otherwise it stays closed,
    // and HandleNextAnswer and the send below skip it.
    if (!directGateway.empty()) {
        if (!direct_.Create(false)) {
            Log("StartDiscovery: unable to open direct socket\n");
            CloseDiscovery();
            return false;
        }
        if (!direct_.Connect(directGateway, kSsdpPort, 64)) {
            Log("StartDiscovery: unable to connect to direct address\n");
            CloseDiscovery();
            return false;
        }
    }
    // discoveryStart_ is the starting point for the timeout in HandleNextAnswer.
    discoveryStart_ = TimeGetTime();
    Log(Format("Discovery sockets opened at system clock %d\n", static_cast<long>(discoveryStart_)));
    Log("Sending discovery packet\n");
    if (!unicast_.IsConnected()) {
        Log("StartDiscovery: Uni socket not connected!\n");
        return false;
    }
    const std::string request = BuildDiscoveryRequest();
    // A datagram sent only in part counts as a failure.
    if (unicast_.Send(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
        Log("StartDiscovery: Unable to send uni discovery request!\n");
        return false;
    }
    uint32_t now = TimeGetTime();
    Log(Format("Discovery packet sent at system clock %d (%d ms)\n", static_cast<long>(now),
               static_cast<long>(now - discoveryStart_)));
    // A failure on the direct socket is only logged; the unicast search has already gone out, so
    // discovery still counts as started.
    if (direct_.GetState() != SocketState::kClosed) {
        if (!direct_.IsConnected() || direct_.Send(request.data(), static_cast<int>(request.size())) !=
                                          static_cast<int>(request.size())) {
            Log("StartDiscovery: Unable to send direct discovery request!\n");
        } else {
            now = TimeGetTime();
            Log(Format("Direct discovery packet sent at system clock %d (%d ms)\n", static_cast<long>(now),
                       static_cast<long>(now - discoveryStart_)));
        }
    }
    return true;
}

void CUpnpClient::CloseDiscovery() {
    multicast_.Close();
    unicast_.Close();
    direct_.Close();
}

// False means "call again". Each call handles at most one datagram: the first one found on the
// multicast, unicast and direct sockets, in that order, with closed sockets skipped.
bool CUpnpClient::HandleNextAnswer(const std::string& expectedGateway, uint32_t timeoutMs) {
    char datagram[CHttpMessage::kCapacity];
    int got = 0;
    for (CSocket* socket : {&multicast_, &unicast_, &direct_}) {
        if (socket->GetState() == SocketState::kClosed) continue;
        // got keeps the result of the last socket tried, so when nothing arrived it is 0 or
        // negative and answer below stays empty.
        got = socket->Receive(datagram, sizeof datagram - 1);
        if (got > 0) break;
    }
    CHttpMessage answer;
    if (got > 0) answer.Append(std::string_view(datagram, static_cast<size_t>(got)));
    const uint32_t elapsed = TimeGetTime() - discoveryStart_;
    // With no datagram, or one without a complete header, the call is done only once the timeout
    // has passed. Example: timeoutMs 3000 and elapsed 3001 logs the timeout and returns true.
    if (answer.HeaderEnd() == std::string::npos) {
        if (elapsed <= timeoutMs) return false;
        Log(Format("Discovery timeout at %d ms:\n", static_cast<long>(elapsed)));
        return true;
    }
    Log(Format("Received a reply after %d ms:\n", static_cast<long>(elapsed)));
    Log(answer.Dump());
    if (answer.Text().rfind("M-SEARCH", 0) == 0) return false;  // another client's search
    const std::string location = answer.Header("location");
    // Search answers carry the device type in "st", NOTIFY announcements in "nt"; only the gateway
    // device type goes on.
    std::string type = answer.Header("st");
    if (type.empty()) type = answer.Header("nt");
    if (type != kGatewayDeviceType) return false;
    // This is set before the description is fetched, so MapThroughGateway's check passes even when
    // every fetch fails.
    deviceAnswered_ = true;
    GatewayInfo info;
    if (!FetchDescription(location, info)) return false;
    bool known = false;
    // A device already listed under the same host is replaced by the new description instead of
    // being added twice.
    for (GatewayInfo& gateway : gateways_) {
        if (gateway.Host != info.Host) continue;
        gateway = info;
        known = true;
    }
    if (!known) {
        gateways_.push_back(info);
        Log("\nUPnP found a possible gateway at: " + info.Host + "\n\n");
    }
    // Compares the host text taken from the location URL with expectedGateway; only a match ends
    // discovery early.
    if (info.Host != expectedGateway) return false;
    Log("Found the gateway configured on the network - no need to wait for more devices!\n");
    return true;
}

// Returns true only for UrlSplit::kOk; each other result logs its own reason.
bool CUpnpClient::Split(const std::string& url, std::string& host, int& port, std::string& document) {
    Log("Splitting URL: " + url + "\n");
    switch (SplitUrl(url, host, port, document)) {
        case UrlSplit::kNotHttp:
            Log("ERROR: Unable to split: only http supported\n");
            return false;
        case UrlSplit::kNoAddress:
            Log("ERROR: Unable to split: no address\n");
            return false;
        case UrlSplit::kNoPort:
            Log("ERROR: Unable to split: no port number\n");
            return false;
        case UrlSplit::kOk:
            break;
    }
    Log("Found address: " + host + "\nFound portnumber: " + std::to_string(port) +
        "\nFound document: " + document + "\n");
    return true;
}

bool CUpnpClient::Download(const std::string& host, int port, const std::string& document,
                           CHttpMessage& answer) {
    char line[600];
    std::snprintf(line, sizeof line, "SOAPTransfer: Connecting to: %s port %d to download %s\n", host.c_str(),
                  port, document.c_str());
    Log(line);
    CSocket socket;
    if (!StartTcp(socket, host, port)) {
        Log("ERROR: SOAPTransfer: Unable to connect socket!\n");
        return false;
    }
    // IsConnected is checked as well because WaitConnected returns true for a socket that is still
    // connecting when its tries run out.
    if (!WaitConnected(socket, 101) || !socket.IsConnected()) {
        Log("ERROR: SOAPTransfer: Unable to connect to device!\n");
        return false;
    }
    const std::string request =
        "GET " + document + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n";
    if (!SendAll(socket, request, 50)) {
        Log("ERROR: SOAPTransfer: Unable to send download request!\n");
        return false;
    }
    // whole is true: the description needs the full body, not just the header.
    if (!ReceiveHttp(socket, answer, kAnswerMs, true)) {
        Log("ERROR: SOAPTransfer: Unable to receive header!\n");
        return false;
    }
    Log(answer.Dump());
    return true;
}

bool CUpnpClient::FetchDescription(const std::string& location, GatewayInfo& info) {
    std::string host, document;
    int port = 0;
    if (!Split(location, host, port, document)) return false;
    // Host, Location and Port are filled before the download, so on failure info keeps them with
    // an empty ServiceType and ControlUrl.
    info = GatewayInfo{host, location, port, {}, {}};
    CHttpMessage answer;
    if (!Download(host, port, document, answer)) return false;
    const std::string_view body = answer.Body();
    // Whatever comes before "<root" is skipped; a body without it passes an empty view to
    // FindConnectionService.
    const size_t root = body.find("<root");
    const std::string_view description =
        root == std::string_view::npos ? std::string_view() : body.substr(root);
    return FindConnectionService(description, host, port, info.ServiceType, info.ControlUrl);
}

bool CUpnpClient::MapThroughGateway(const std::string& gatewayAddress, const std::string& localAddress,
                                    int port, int lease, const std::string& previousLocation) {
    // Without any gateway answer this fails at once, even when previousLocation is given.
    if (!deviceAnswered_) {
        Log("ERROR: No gateway answered!\n");
        return false;
    }
    Log("\nMapping gateway: " + gatewayAddress);
    GatewayInfo device;
    bool found = false;
    for (const GatewayInfo& gateway : gateways_) {
        if (gateway.Host != gatewayAddress) continue;
        device = gateway;
        found = true;
        break;
    }
    // Only a gateway missing from the discovered list falls back to previousLocation; both
    // failures on that path set kNoDescription.
    if (!found) {
        Log("ERROR: Gateway not on list of responses!\n");
        if (previousLocation.empty()) {
            errorCode_ = kNoDescription;
            return false;
        }
        Log("Trying previously used gateway:" + previousLocation);
        if (!FetchDescription(previousLocation, device)) {
            errorCode_ = kNoDescription;
            return false;
        }
    }
    // When AddPortMapping fails, errorCode_ holds the code that Action set.
    if (!AddPortMapping(device, port, localAddress, lease)) return false;
    // Action has split ControlUrl by now, so it is not empty and HasMapping reads true from here
    // on.
    mapping_ = device;
    return true;
}

bool CUpnpClient::AddPortMapping(const GatewayInfo& gateway, int port, const std::string& localAddress,
                                 int lease) {
    CHttpMessage answer;
    // The external and internal ports are the same. An empty NewRemoteHost is sent as the remote
    // host, and logged is true, so only this action writes its exchange to the log.
    return Action(gateway, "AddPortMapping",
                  {{"NewRemoteHost", ""},
                   {"NewExternalPort", std::to_string(port)},
                   {"NewProtocol", "UDP"},
                   {"NewInternalPort", std::to_string(port)},
                   {"NewInternalClient", localAddress},
                   {"NewEnabled", "1"},
                   {"NewPortMappingDescription", kProductText},
                   {"NewLeaseDuration", std::to_string(lease)}},
                  answer, true);
}

bool CUpnpClient::DeletePortMapping(const GatewayInfo& gateway, int port) {
    CHttpMessage answer;
    // logged is false: the exchange goes to a discarded string, and the answer is not looked at.
    return Action(gateway, "DeletePortMapping",
                  {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(port)}, {"NewProtocol", "UDP"}},
                  answer, false);
}

bool CUpnpClient::GetSpecificPortMappingEntry(const GatewayInfo& gateway, int port,
                                              std::string& internalClient) {
    CHttpMessage answer;
    if (!Action(gateway, "GetSpecificPortMappingEntry",
                {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(port)}, {"NewProtocol", "UDP"}},
                answer, false)) {
        return false;
    }
    size_t at = 0;
    internalClient.clear();
    // Returns true even when NewInternalClient is not in the body; internalClient then stays
    // empty.
    FindElement(answer.Body(), "NewInternalClient", at, internalClient);
    return true;
}

bool CUpnpClient::Action(const GatewayInfo& gateway, const char* action,
                         const std::vector<std::pair<std::string, std::string>>& arguments,
                         CHttpMessage& answer, bool logged) {
    // Clearing first means a successful call leaves ErrorCode() at 0.
    errorCode_ = 0;
    std::string discard;
    // When not logged, the messages are still built but go into a local string that is dropped.
    std::string& log = logged ? log_ : discard;
    std::string host, path;
    int port = 0;
    if (SplitUrl(gateway.ControlUrl, host, port, path) != UrlSplit::kOk) {
        errorCode_ = kBadUrl;
        log += "Splitting URL: " + gateway.ControlUrl + "\nERROR: Unable to split the control URL\n";
        return false;
    }
    const std::string body = BuildSoapBody(action, gateway.ServiceType, arguments);
    CHttpMessage request;
    request.StartRequest("POST " + path + " HTTP/1.1");
    request.AddHeader("HOST", host + ":" + std::to_string(port));
    request.AddHeader("SOAPACTION", "\"" + gateway.ServiceType + "#" + action + "\"");
    request.AddHeader("CONTENT-TYPE", "text/xml ; charset=\"utf-8\"");
    // The Content-Length counts the SOAP body only; the CRLF appended after it is sent beyond that
    // count.
    request.AddHeader("Content-Length", static_cast<long>(body.size()));
    request.Append("\r\n");
    request.Append(body);
    request.Append("\r\n");

    CSocket socket;
    // 20 tries give the control connection about 1 s.
    if (!StartTcp(socket, host, port) || !WaitConnected(socket, 20)) {
        log += "ERROR: Unable to connect to control interface!\n";
        errorCode_ = kNoControl;
        return false;
    }
    log += "Sending the following header to the control interface:\n" + request.Dump();
    if (!SendAll(socket, request.Text(), 100)) {
        log += "ERROR: Unable to send header!\n";
        errorCode_ = kNoControl;
        return false;
    }
    // The first read stops at the header, which is enough to get the status code.
    if (!ReceiveHttp(socket, answer, kAnswerMs, false)) {
        log += "ERROR: Unable to receive header!\n";
        errorCode_ = kNoAnswer;
        return false;
    }
    log += "\nReceived from the gateway:\n" + answer.Dump();
    const int status = answer.StatusCode();
    if (status < 0) {
        log += "ERROR: Unable to get result code!\n";
        errorCode_ = kNoStatus;
        return false;
    }
    // The second read goes on filling the same answer. On status 200 its result is ignored; an
    // error status needs the whole body to read the fault's errorCode.
    const bool whole = ReceiveHttp(socket, answer, kAnswerMs, true);
    if (status == 200) return true;
    if (!whole) {
        log += "ERROR: Unable to get complete result!\n";
        errorCode_ = kNoAnswer;
        return false;
    }
    log += "\nReceived the following error reply from the gateway:\n" + std::string(answer.Body());
    std::string code;
    size_t at = 0;
    FindElement(answer.Body(), "errorCode", at, code);
    // A fault whose errorCode element holds 501 sets errorCode_ to 501. Without that element code
    // stays empty and atoi gives 0, so the call fails with ErrorCode() 0.
    errorCode_ = std::atoi(code.c_str());
    return false;
}

}  // namespace kestrel
