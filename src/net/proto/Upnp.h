// The texts of UPnP Internet gateway control: SSDP search, device description, SOAP actions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {

inline constexpr const char* kSsdpGroup = "239.255.255.250";
inline constexpr int kSsdpPort = 1900;
inline constexpr const char* kGatewayDeviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
inline constexpr const char* kWanIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
inline constexpr const char* kWanPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The SSDP search for Internet gateway devices (M-SEARCH, MX 3).
std::string BuildDiscoveryRequest();

enum class UrlSplit { kOk, kNotHttp, kNoAddress, kNoPort };
// Splits "http://host:port/document" (the scheme in lower or upper case):
// the host is the text up to the first ":" after the scheme, the port the
// number after it (above 0), the document the rest from the first "/"
// after the scheme. Outputs are set only for Ok.
UrlSplit SplitUrl(std::string_view url, std::string& host, int& port, std::string& document);

// The text between the first "<name>" at or after `from` and the next
// "</name>"; `from` moves past the end tag. False (from untouched) when
// there is none. Attributes and namespaces in tags are not handled.
bool FindElement(std::string_view text, std::string_view name, size_t& from, std::string& value);

// The first WANIPConnection:1 or WANPPPConnection:1 service of a device
// description: its type and control URL, made absolute with host and port
// when it is a path ("/" put in front when missing). False when there is
// none.
bool FindConnectionService(std::string_view description, const std::string& host, int port,
                           std::string& serviceType, std::string& controlUrl);

// A SOAP 1.1 request body for `action` of `serviceType` with the arguments
// in order (name, value).
std::string BuildSoapBody(std::string_view action, std::string_view serviceType,
                          const std::vector<std::pair<std::string, std::string>>& arguments);

}  // namespace kestrel
