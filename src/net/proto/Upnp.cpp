// The texts of UPnP Internet gateway control: SSDP search, device description, SOAP actions.
#include "net/proto/Upnp.h"

#include <cctype>

namespace kestrel {

// The request ends with the empty line HTTP needs. MX 3 lets devices spread their answers over up
// to three seconds.
std::string BuildDiscoveryRequest() {
    return std::string("M-SEARCH * HTTP/1.1\r\n") + "HOST: " + kSsdpGroup + ":" + std::to_string(kSsdpPort) +
           "\r\nST: " + kGatewayDeviceType + "\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n";
}

UrlSplit SplitUrl(std::string_view url, std::string& host, int& port, std::string& document) {
    constexpr std::string_view kLower = "http://", kUpper = "HTTP://";
    if (url.substr(0, kLower.size()) != kLower && url.substr(0, kUpper.size()) != kUpper)
        return UrlSplit::kNotHttp;
    // Both schemes are seven characters, so one offset serves either spelling.
    const std::string_view rest = url.substr(kLower.size());
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return UrlSplit::kNoAddress;
    long number = 0;
    size_t i = colon + 1;
    for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) && number <= 65535; ++i)
        number = number * 10 + (rest[i] - '0');
    const size_t slash = rest.find('/');
    if (number <= 0 || number > 65535 || slash == std::string_view::npos || slash < colon)
        return UrlSplit::kNoPort;
    host = std::string(rest.substr(0, colon));
    port = static_cast<int>(number);
    document = std::string(rest.substr(slash));
    return UrlSplit::kOk;
}

// The tags are matched literally, so "<service>" never matches the start of "<serviceType>".
bool FindElement(std::string_view text, std::string_view name, size_t& from, std::string& value) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = text.find(open, from);
    if (start == std::string_view::npos) return false;
    const size_t end = text.find(close, start + open.size());
    if (end == std::string_view::npos) return false;
    value = std::string(text.substr(start + open.size(), end - start - open.size()));
    // Moving from past the end tag lets a caller loop over successive elements of the same name.
    from = end + close.size();
    return true;
}

bool FindConnectionService(std::string_view description, const std::string& host, int port,
                           std::string& serviceType, std::string& controlUrl) {
    size_t at = 0;
    std::string service;
    while (FindElement(description, "service", at, service)) {
        std::string type, control;
        size_t in = 0;
        // Each search restarts at 0 in the service's own text, so serviceType and controlURL are
        // found in either order. A service missing either one is skipped.
        if (!FindElement(service, "serviceType", in, type)) continue;
        in = 0;
        if (!FindElement(service, "controlURL", in, control)) continue;
        if (type != kWanIpService && type != kWanPppService) continue;
        if (control.rfind("http://", 0) != 0 && control.rfind("HTTP://", 0) != 0) {
            if (control.empty() || control[0] != '/') control.insert(control.begin(), '/');
            control = "http://" + host + ":" + std::to_string(port) + control;
        }
        serviceType = type;
        controlUrl = control;
        return true;
    }
    return false;
}

std::string BuildSoapBody(std::string_view action, std::string_view serviceType,
                          const std::vector<std::pair<std::string, std::string>>& arguments) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
        "<s:Body>\r\n";
    body += "<u:" + std::string(action) + " xmlns:u=\"" + std::string(serviceType) + "\">\r\n";
    // Names and values go in as given, so callers must pass text that is already valid inside an
    // XML element.
    for (const auto& [name, value] : arguments) body += "<" + name + ">" + value + "</" + name + ">";
    body += "</u:" + std::string(action) + ">";
    body += "\r\n</s:Body>\r\n</s:Envelope>\r\n";
    return body;
}

}  // namespace kestrel
