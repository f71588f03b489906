// The texts of UPnP gateway control: URLs, descriptions, SOAP bodies, HTTP answers.
#include <gtest/gtest.h>

#include <string>

#include "net/proto/HttpMessage.h"
#include "net/proto/Upnp.h"

namespace kestrel {
namespace {

// SplitUrl accepts the scheme only as "http" or "HTTP"; mixed case or https give kNotHttp. It
// needs an explicit host, a port from 1 to 65535 and a path; a missing path reports kNoPort.
TEST(UpnpUrl, SplitsHostPortAndDocument) {
    struct Case {
        const char* url;
        UrlSplit result;
        const char* host;
        int port;
        const char* document;
    } cases[] = {
        {"http://192.168.1.1:5000/rootDesc.xml", UrlSplit::kOk, "192.168.1.1", 5000, "/rootDesc.xml"},
        {"HTTP://10.0.0.138:80/ctl/IPConn", UrlSplit::kOk, "10.0.0.138", 80, "/ctl/IPConn"},
        {"https://192.168.1.1:5000/desc.xml", UrlSplit::kNotHttp, "", 0, ""},
        {"Http://192.168.1.1:5000/desc.xml", UrlSplit::kNotHttp, "", 0, ""},
        // A host without a port has no ":" after the scheme.
        {"http://192.168.1.1/desc.xml", UrlSplit::kNoAddress, "", 0, ""},
        {"http://:5000/desc.xml", UrlSplit::kNoAddress, "", 0, ""},
        {"http://192.168.1.1:0/desc.xml", UrlSplit::kNoPort, "", 0, ""},
        {"http://192.168.1.1:/desc.xml", UrlSplit::kNoPort, "", 0, ""},
        {"http://192.168.1.1:5000", UrlSplit::kNoPort, "", 0, ""},
        {"http://192.168.1.1:99999/x", UrlSplit::kNoPort, "", 0, ""},
    };
    for (const Case& c : cases) {
        std::string host, document;
        int port = 0;
        // Failing cases expect the empty strings and port 0 set just above, so a failed split
        // leaves its outputs as they were.
        EXPECT_EQ(SplitUrl(c.url, host, port, document), c.result) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(document, c.document) << c.url;
    }
}

// Builds a minimal device description around the given service entries. Each Service entry carries
// a type, a fixed serviceId and a control URL.
std::string Description(const std::string& services) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><serviceList>" +
           services + "</serviceList></device></root>";
}

std::string Service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><serviceId>x</serviceId><controlURL>" + control +
           "</controlURL></service>";
}

// FindConnectionService takes the first entry whose type is kWanIpService or kWanPppService,
// skipping other services. It makes a relative control URL absolute with the given host and port,
// with or without a leading slash, and keeps an absolute one as it is. A version-2 type, an empty
// list, or a bare entry without a control URL finds nothing, and the outputs stay empty.
TEST(UpnpDescription, TheFirstConnectionServiceGivesAnAbsoluteControlUrl) {
    struct Case {
        std::string description;
        bool found;
        const char* type;
        const char* control;
    } cases[] = {
        {Description(Service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/ctl/L3F") +
                     Service(kWanIpService, "/ctl/IPConn")),
         true, kWanIpService, "http://192.168.1.1:5000/ctl/IPConn"},
        // Without its leading slash the path gives the same URL.
        {Description(Service(kWanIpService, "ctl/IPConn")), true, kWanIpService,
         "http://192.168.1.1:5000/ctl/IPConn"},
        {Description(Service(kWanPppService, "http://192.168.1.254:49000/ppp") +
                     Service(kWanIpService, "/ip")),
         true, kWanPppService, "http://192.168.1.254:49000/ppp"},
        // Version 2 of the service is not the one asked for.
        {Description(Service("urn:schemas-upnp-org:service:WANIPConnection:2", "/ctl/IPConn")), false, "",
         ""},
        {Description(""), false, "", ""},
        {"<service><serviceType>" + std::string(kWanIpService) + "</serviceType>", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string type, control;
        EXPECT_EQ(FindConnectionService(c.description, "192.168.1.1", 5000, type, control), c.found)
            << c.description;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(control, c.control);
    }
}

// The body wraps one u:-prefixed action element, namespaced by the service type, inside s:Body.
// Arguments are written as elements in the order given; an empty value becomes an empty element
// pair.
TEST(UpnpSoap, BodyHoldsTheActionAndItsArgumentsInOrder) {
    const std::string body =
        BuildSoapBody("DeletePortMapping", kWanIpService,
                      {{"NewRemoteHost", ""}, {"NewExternalPort", "5007"}, {"NewProtocol", "UDP"}});
    // rfind with position 0 can only match at the start, so this checks that the body begins with
    // the declaration and the Envelope tag.
    EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope ", 0), 0u) << body;
    const std::string inner =
        "<u:DeletePortMapping xmlns:u=\"" + std::string(kWanIpService) +
        "\">\r\n<NewRemoteHost></NewRemoteHost><NewExternalPort>5007</NewExternalPort>"
        "<NewProtocol>UDP</NewProtocol></u:DeletePortMapping>\r\n</s:Body>\r\n</s:Envelope>\r\n";
    EXPECT_NE(body.find("<s:Body>\r\n" + inner), std::string::npos) << body;
}

TEST(UpnpDiscovery, SearchesForGatewayDevices) {
    EXPECT_EQ(BuildDiscoveryRequest(),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
              "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
              "MAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n");
}

// Header lookup ignores the case of names and matches whole names only, so "Length" does not find
// CONTENT-LENGTH. Leading spaces of a value are dropped, and a value is cut to 255 characters. The
// body is everything after the blank line.
TEST(HttpMessage, HeadersStatusAndBodyOfAnAnswer) {
    CHttpMessage answer;
    answer.Append("HTTP/1.1 500 Internal Server Error\r\nCONTENT-LENGTH: 5\r\nX-Long: " +
                  std::string(300, 'v') + "\r\nLocation:   http://h:1/d\r\n\r\nhello");
    EXPECT_EQ(answer.StatusCode(), 500);
    EXPECT_EQ(answer.Header("content-length"), "5");
    EXPECT_EQ(answer.Header("location"), "http://h:1/d");
    EXPECT_EQ(answer.Header("X-Long").size(), 255u);
    EXPECT_EQ(answer.Header("Length"), "");
    EXPECT_EQ(answer.Body(), "hello");

    // Line feeds alone end the header too; a header named in the body is not one.
    CHttpMessage bare;
    // A lowercase "http/1.0" status line is accepted. The body starts right after the first empty
    // line, so the later "ST: y" stays body text.
    bare.Append("http/1.0 200 OK\nST: x\n\nST: y\n");
    EXPECT_EQ(bare.StatusCode(), 200);
    EXPECT_EQ(bare.Header("st"), "x");
    EXPECT_EQ(bare.Body(), "ST: y\n");

    // StatusCode gives -1 for an HTTP/2 line, a request line, a status line without a number, and
    // empty text.
    for (const char* text :
         {"HTTP/2 200 OK\r\n\r\n", "NOTIFY * HTTP/1.1\r\n\r\n", "HTTP/1.1 OK\r\n\r\n", ""}) {
        CHttpMessage other;
        other.Append(text);
        EXPECT_EQ(other.StatusCode(), -1) << text;
    }
    // Until the blank line arrives, HeaderEnd is npos and Body is empty, so callers can tell a
    // partial answer apart.
    CHttpMessage partial;
    partial.Append("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n");
    EXPECT_EQ(partial.HeaderEnd(), std::string::npos);
    EXPECT_EQ(partial.Body(), "");
}

TEST(HttpMessage, RequestsStayWithinTheirCapacity) {
    CHttpMessage request;
    ASSERT_TRUE(request.StartRequest("POST /ctl HTTP/1.1"));
    // A numeric header value is written in decimal, and each line ends with CRLF.
    EXPECT_TRUE(request.AddHeader("Content-Length", 12L));
    EXPECT_EQ(request.Text(), "POST /ctl HTTP/1.1\r\nContent-Length: 12\r\n");
    // A failed Append still fills the text up to kCapacity - 1 bytes.
    EXPECT_FALSE(request.Append(std::string(CHttpMessage::kCapacity, 'x')));
    EXPECT_EQ(request.Size(), CHttpMessage::kCapacity - 1);
    const std::string before = request.Text();
    // Once the message is full, AddHeader fails without changing the text.
    EXPECT_FALSE(request.AddHeader("HOST", "h"));
    EXPECT_EQ(request.Text(), before);
}

}  // namespace
}  // namespace kestrel
