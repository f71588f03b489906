// Port mapping on UPnP gateways in network namespaces made by the test: a
// real one (miniupnpd routing between a LAN and a "public" side), and a
// stand-in that refuses every lease.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/PortMapper.h"
#include "net/Socket.h"
#include "store/RegistryKey.h"
#include "support/GatewayLab.h"

namespace kestrel {
namespace {

using test::GatewayTest;
using test::kClient;
using test::kRouter;
using test::NetLab;

// The mapper runs inside the client namespace so that discovery and mapping reach the router from
// the LAN side. Results are saved into locals and checked after lab_.In returns.
TEST_F(GatewayTest, AMappedPortIsVerifiedRenewedAndDeletedAndCarriesDatagramsFromOutside) {
    ASSERT_TRUE(StartMiniupnpd(true)) << Path("miniupnpd.log");
    CRegistryKey registry(Path("registry.ini"));
    ASSERT_TRUE(registry.Open());
    // The mapper saves the gateway it finds into this registry, which is checked at the end.
    CPortMapper mapper(registry);
    bool mapped = false, valid = false, renewed = false, arrived = false, deleted = false, validAfter = true;
    std::string rulesMapped, rulesDeleted;
    ASSERT_TRUE(lab_.In(c_, [&] {
        mapper.StartDiscovery();
        mapped = mapper.MapPort(5004, false);
        // Without a mapping the remaining steps are skipped, and the assert on mapped below prints
        // the status and log.
        if (!mapped) return;
        valid = mapper.IsMappingValid();
        renewed = mapper.RenewMapping();
        // The router's rules are captured while the mapping exists, to check that it has a DNAT
        // entry toward the client's port.
        rulesMapped = RouterRules();
        // A datagram from outside to the router's public address reaches
        // the codec's port.
        CSocket socket;
        if (socket.Create(false) && socket.Listen(5004)) {
            // The sender runs in the public namespace and sends to the router's outside address,
            // so the datagram can reach the listening socket only through the mapping.
            lab_.In(p_, [] {
                CSocket sender;
                if (sender.Create(false) && sender.Connect("5.5.5.1", 5004, 64) && sender.IsConnected())
                    sender.Send("hello", 5);
            });
            char buffer[16];
            // Waits up to three seconds for the forwarded datagram, and exactly five bytes must
            // arrive.
            arrived = socket.WaitReadable(3000) && socket.Receive(buffer, sizeof buffer) == 5;
        }
        // Deletes through the Upnp object with the same gateway and port, so IsMappingValid can
        // then be checked to report false.
        deleted = mapper.Upnp().DeletePortMapping(mapper.Upnp().Mapping(), 5004);
        validAfter = mapper.IsMappingValid();
        rulesDeleted = RouterRules();
    }));
    ASSERT_TRUE(mapped) << mapper.Status() << mapper.Log();
    EXPECT_EQ(mapper.Status(), "Port mapped OK.");
    EXPECT_EQ(mapper.MappedPort(), 5004);
    EXPECT_EQ(mapper.MappedAddress(), kClient);
    EXPECT_TRUE(mapper.MappingVerified());
    EXPECT_EQ(mapper.Lease(), CPortMapper::kLeaseSeconds);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(renewed);
    EXPECT_NE(rulesMapped.find("dnat ip to 192.168.77.2:5004"), std::string::npos) << rulesMapped;
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(validAfter);
    EXPECT_EQ(rulesDeleted.find("192.168.77.2:5004"), std::string::npos) << rulesDeleted;

    // The log must show each step in turn: the adapter, discovery, the reply, picking the
    // configured gateway, the control request and success.
    const std::string& log = mapper.Log();
    for (const char* text :
         {"\nAdapter Desc: \t", "\nStarting discovery\n", "Sending discovery packet\n",
          "Received a reply after ", "\nUPnP found a possible gateway at: 192.168.77.1\n\n",
          "Found the gateway configured on the network - no need to wait for more devices!\n",
          "\nMapping gateway: 192.168.77.1", "Sending the following header to the control",
          "\n\nMapping was fine!\n\n"}) {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
    // Both the gateway address and its description location are saved to the registry.
    EXPECT_EQ(registry.GetGatewayAddress(), kRouter);
    EXPECT_EQ(registry.GetGatewayLocation().rfind("http://192.168.77.1:", 0), 0u)
        << registry.GetGatewayLocation();
}

// Another LAN host holds 5003 and 5007, so a plain request for 5003 fails with the gateway's error
// code in the status, while a ranged request ends on 5008. The mapper's earlier mapping of 5010
// must also be gone from the rules.
TEST_F(GatewayTest, APortInConflictMovesThroughTheRangeOnlyWhenAskedTo) {
    ASSERT_TRUE(StartMiniupnpd(false)) << Path("miniupnpd.log");
    CRegistryKey registry(Path("registry.ini"));
    ASSERT_TRUE(registry.Open());
    CPortMapper mapper(registry);
    bool taken = false, single = true, ranged = false;
    std::string single_status, rules;
    ASSERT_TRUE(lab_.In(c_, [&] {
        // Another computer of the LAN holds 5003 and 5007.
        mapper.StartDiscovery();
        // The first mapping also yields the gateway used to add the other host's mappings.
        if (!mapper.MapPort(5010, false)) return;
        const GatewayInfo gateway = mapper.Upnp().Mapping();
        // Both mappings must succeed, or the conflict checks below would prove nothing.
        taken = mapper.Upnp().AddPortMapping(gateway, 5003, "192.168.77.3", 0) &&
                mapper.Upnp().AddPortMapping(gateway, 5007, "192.168.77.3", 0);
        single = mapper.MapPort(5003, false);
        single_status = mapper.Status();
        ranged = mapper.MapPort(5003, true);
        rules = RouterRules();
    }));
    ASSERT_TRUE(taken) << mapper.Log();
    EXPECT_FALSE(single);
    EXPECT_EQ(single_status, "Port mapping error: 718");
    EXPECT_NE(mapper.Log().find("\n\nUnable to map a port!\n\n"), std::string::npos);
    ASSERT_TRUE(ranged) << mapper.Log();
    EXPECT_EQ(mapper.MappedPort(), 5008);
    // The earlier mapping of this codec (5010) was given back.
    EXPECT_NE(rules.find("192.168.77.2:5008"), std::string::npos) << rules;
    EXPECT_EQ(rules.find("192.168.77.2:5010"), std::string::npos) << rules;
}

// A gateway that answers discovery and serves a description whose control
// URL lacks its leading slash, and refuses every AddPortMapping with 725
// (only permanent leases), noting the leases asked for.
class RefusingGateway {
public:
    // Only stores the namespace name; Serve enters it on the server thread.
    explicit RefusingGateway(std::string ns) : ns_(std::move(ns)) {}
    // Setting stop_ ends Serve's poll loop within its 50 ms timeout, so the join does not hang.
    ~RefusingGateway() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits up to 250 × 20 ms = 5 s for Serve to finish setting up, and returns false if setup
    // failed or took longer.
    bool Start() {
        thread_ = std::thread([this] { Serve(); });
        for (int i = 0; i < 250 && !ready_ && !failed_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ready_;
    }
    // Returns a copy taken under the mutex, because Answer appends to the list from the server
    // thread.
    std::vector<std::string> Leases() {
        std::lock_guard<std::mutex> lock(mutex_);
        return leases_;
    }
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }

private:
    void Serve() {
        // Entering happens on the server thread, so the sockets made below belong to the router's
        // namespace.
        if (!NetLab::Enter(ns_)) {
            failed_ = true;
            return;
        }
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        // Port 1900 on any address, joined to the discovery multicast group on the router's
        // interface, receives the M-SEARCH requests.
        any.sin_port = htons(1900);
        ip_mreqn group{};
        group.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
        group.imr_address.s_addr = inet_addr(kRouter);
        sockaddr_in http{};
        http.sin_family = AF_INET;
        http.sin_addr.s_addr = inet_addr(kRouter);
        socklen_t size = sizeof http;
        // The HTTP socket binds to port 0 on the router address, so getsockname returns the port
        // the system chose, which then goes into the LOCATION header.
        if (bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            setsockopt(udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0 ||
            bind(tcp, reinterpret_cast<sockaddr*>(&http), sizeof http) != 0 || listen(tcp, 4) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&http), &size) != 0) {
            failed_ = true;
            close(udp);
            close(tcp);
            return;
        }
        const std::string location =
            "http://" + std::string(kRouter) + ":" + std::to_string(ntohs(http.sin_port));
        // ready_ is set only after every bind, join and listen has succeeded, so Start returns
        // true only for a gateway that can answer.
        ready_ = true;
        while (!stop_) {
            pollfd fds[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents != 0) {
                char datagram[2048];
                sockaddr_in from{};
                socklen_t fromSize = sizeof from;
                const ssize_t n = recvfrom(udp, datagram, sizeof datagram, 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromSize);
                // Only datagrams starting with M-SEARCH get an answer, and it points at the
                // description on the chosen HTTP port.
                if (n > 0 && std::string(datagram, static_cast<size_t>(n)).rfind("M-SEARCH", 0) == 0) {
                    const std::string answer =
                        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                        "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: " +
                        location + "/desc.xml\r\n\r\n";
                    sendto(udp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           fromSize);
                }
            }
            if (fds[1].revents != 0) {
                const int connection = accept(tcp, nullptr, nullptr);
                // Connections are answered one at a time on this thread.
                if (connection >= 0) Answer(connection);
            }
        }
        close(udp);
        close(tcp);
    }
    void Answer(int connection) {
        std::string request;
        char buffer[4096];
        // Reads for at most 100 polls of 20 ms. A quiet poll ends the read once the headers are
        // complete and the request is either a GET or a body with its closing Envelope tag.
        for (int i = 0; i < 100; ++i) {
            pollfd fd = {connection, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) {
                if (request.find("\r\n\r\n") != std::string::npos &&
                    (request.rfind("GET", 0) == 0 || request.find("</s:Envelope>") != std::string::npos)) {
                    break;
                }
                continue;
            }
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string body, status = "200 OK";
        // The description's controlURL has no leading slash, so the test can check that the
        // mapper's POST path gains one.
        if (request.rfind("GET /desc.xml", 0) == 0) {
            body =
                "<?xml version=\"1.0\"?><root><device><serviceList><service><serviceType>"
                "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>ctl/IPConn</"
                "controlURL>"
                "</service></serviceList></device></root>";
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The first line of each control request is kept, so the test can check the path.
                paths_.push_back(request.substr(0, request.find("\r\n")));
                const size_t at = request.find("<NewLeaseDuration>");
                if (at != std::string::npos) {
                    // 18 is the length of the opening NewLeaseDuration tag, so from points at the
                    // first character of the lease value.
                    const size_t from = at + 18;
                    leases_.push_back(request.substr(from, request.find('<', from) - from));
                }
            }
            // Every control request, whatever its lease, is refused with a fault carrying error
            // 725.
            status = "500 Internal Server Error";
            body =
                "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>725</errorCode>"
                "<errorDescription>OnlyPermanentLeasesSupported</errorDescription></UPnPError></detail>"
                "</s:Fault></s:Body></s:Envelope>";
        }
        const std::string answer =
            "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
        // process.
        send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(connection);
    }

    std::string ns_;
    std::thread thread_;
    // These are atomic because Start polls ready_ and failed_, and the destructor sets stop_, from
    // a thread other than the server's.
    std::atomic<bool> stop_{false}, ready_{false}, failed_{false};
    std::mutex mutex_;
    std::vector<std::string> leases_, paths_;
};

// The mapper first asks for its usual lease and, after the 725 refusal, retries once with 0. When
// both are refused, the mapping fails with lease 0 and no gateway is saved in the registry.
TEST_F(GatewayTest, AGatewayThatRefusesALeaseIsAskedForAPermanentOneOnce) {
    RefusingGateway gateway(r_);
    ASSERT_TRUE(gateway.Start());
    CRegistryKey registry(Path("registry.ini"));
    ASSERT_TRUE(registry.Open());
    CPortMapper mapper(registry);
    bool mapped = true;
    ASSERT_TRUE(lab_.In(c_, [&] {
        mapper.StartDiscovery();
        mapped = mapper.MapPort(5004, false);
    }));
    EXPECT_FALSE(mapped);
    EXPECT_EQ(gateway.Leases(), (std::vector<std::string>{"63072000", "0"})) << mapper.Log();
    // The control URL was made absolute with its slash.
    for (const std::string& line : gateway.Paths()) EXPECT_EQ(line, "POST /ctl/IPConn HTTP/1.1");
    EXPECT_EQ(mapper.Status(), "Port mapping error: 725");
    EXPECT_EQ(mapper.Lease(), 0);
    EXPECT_NE(mapper.Log().find("\n\nTried with leasetime of zero and still not accepted!\n\n"),
              std::string::npos)
        << mapper.Log();
    EXPECT_TRUE(registry.GetGatewayAddress().empty());
}

}  // namespace
}  // namespace kestrel
