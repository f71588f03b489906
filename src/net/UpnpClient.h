// CUpnpClient: finds UPnP Internet gateway devices and calls their port-mapping actions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/Socket.h"
#include "net/proto/HttpMessage.h"

namespace kestrel {

// One gateway device that answered discovery.
struct GatewayInfo {
    std::string Host;
    std::string Location;  // its description URL
    int Port = 0;
    std::string ServiceType;
    std::string ControlUrl;
};

// SSDP discovery of Internet gateway devices (multicast and, with a single
// route, straight to its gateway), their description over HTTP, and the
// AddPortMapping, DeletePortMapping and GetSpecificPortMappingEntry SOAP
// actions of their WANIPConnection or WANPPPConnection service. Every step
// writes to the log text it was given. The operations block for their
// bounded waits (a connect about 1 to 5 s, an answer at most 5 s): they run
// on a service thread, which alone uses an object.
class CUpnpClient {
public:
    // ErrorCode values of our own (others are the gateway's UPnP codes).
    enum : int {
        kNoDescription = 10,  // gateway description not found
        kBadUrl = 11,         // URL not splittable
        kNoControl = 12,      // connecting or sending to the control URL failed
        kNoStatus = 20,       // no status code in the answer
        kNoAnswer = 30,       // no complete answer
    };

    explicit CUpnpClient(std::string& log) : log_(log) {}

    // Opens the discovery sockets (a direct one towards directGateway when
    // it is not empty) and sends the search. False, with the reason logged,
    // when a socket cannot be opened or the search not sent.
    bool StartDiscovery(const std::string& directGateway);
    bool IsDiscovering() const { return unicast_.GetState() != SocketState::kClosed; }
    // Handles the next answer that has arrived. True ("done") when the
    // device at expectedGateway answered, or timeoutMs have passed since
    // the sockets were opened.
    bool HandleNextAnswer(const std::string& expectedGateway, uint32_t timeoutMs);
    void CloseDiscovery();

    // Fetches a device description and finds its connection service.
    bool FetchDescription(const std::string& location, GatewayInfo& info);
    // AddPortMapping through the device at gatewayAddress (or, when it did
    // not answer, through previousLocation's); the device becomes Mapping().
    bool MapThroughGateway(const std::string& gatewayAddress, const std::string& localAddress, int port,
                           int lease, const std::string& previousLocation);

    bool AddPortMapping(const GatewayInfo& gateway, int port, const std::string& localAddress, int lease);
    bool DeletePortMapping(const GatewayInfo& gateway, int port);
    bool GetSpecificPortMappingEntry(const GatewayInfo& gateway, int port, std::string& internalClient);

    int ErrorCode() const { return errorCode_; }
    bool DeviceAnswered() const { return deviceAnswered_; }
    const std::vector<GatewayInfo>& Gateways() const { return gateways_; }
    bool HasMapping() const { return !mapping_.ControlUrl.empty(); }
    const GatewayInfo& Mapping() const { return mapping_; }

private:
    // Logs the split; false (logged) when the URL does not split.
    bool Split(const std::string& url, std::string& host, int& port, std::string& document);
    bool Download(const std::string& host, int port, const std::string& document, CHttpMessage& answer);
    bool Action(const GatewayInfo& gateway, const char* action,
                const std::vector<std::pair<std::string, std::string>>& arguments, CHttpMessage& answer,
                bool logged);
    void Log(const std::string& text) { log_ += text; }

    std::string& log_;
    int errorCode_ = 0;
    bool deviceAnswered_ = false;
    uint32_t discoveryStart_ = 0;
    std::vector<GatewayInfo> gateways_;
    GatewayInfo mapping_;
    CSocket multicast_, unicast_, direct_;
};

}  // namespace kestrel
