// CReachabilityTest: whether datagrams from outside reach a UDP port of this codec.
#include "net/ReachabilityTest.h"

#include <utility>

#include "net/ServiceKey.h"
#include "net/proto/Rendezvous.h"
#include "platform/Clock.h"

namespace kestrel {

CReachabilityTest::CReachabilityTest(std::string server, int serverPort, std::string keyWord,
                                     std::string versionServer)
    : server_(std::move(server)),
      serverPort_(serverPort),
      keyWord_(std::move(keyWord)),
      versionServer_(std::move(versionServer)) {}

bool CReachabilityTest::Exchange(int port, bool sendFromSame, bool answerToSource) {
    // New sockets are made for each exchange, and their destructors close them on every return.
    CSocket listener;
    if (!listener.Create(false)) {
        log_ += "ERROR: Unable to listen for test packet!\n";
        return false;
    }
    // With a port, the listener is bound to it. Without one, it stays unbound so the system picks
    // a port at its first send, and an answer can only go back to the request's source.
    if (port > 0) {
        if (!listener.Listen(port)) {
            log_ += "ERROR: Unable to listen for test packet!\n";
            return false;
        }
    } else {
        answerToSource = true;
    }
    CSocket other;
    // Sending from the listener itself tests a pinhole opened by the outgoing datagram; sending
    // from a second socket tests that the port is reachable without one.
    CSocket& sender = sendFromSame ? listener : other;
    log_ += "Sending test packet\n";
    if ((!sendFromSame && !other.Create(false)) || !sender.Connect(server_, serverPort_, 64)) {
        log_ += "ERROR: Unable to start sending test packet!\n";
        return false;
    }
    if (!sender.IsConnected()) {
        log_ += "ERROR: Socket problem!\n";
        return false;
    }
    uint8_t packet[kRegistrationBytes];
    // The request carries 0xFFFF when the answer should go to the source port, and otherwise the
    // port number to answer to.
    BuildReachabilityTest(answerToSource ? 0xFFFF : static_cast<uint16_t>(port), packet);
    AesContext encrypt, decrypt;
    // The key is derived again for each exchange, so the version server's name is resolved anew
    // each time.
    if (!DeriveServiceKey(keyWord_, versionServer_, encrypt, decrypt) ||
        !AesEncryptBlocks(packet, sizeof packet, encrypt) ||
        sender.Send(packet, sizeof packet) != static_cast<int>(sizeof packet)) {
        log_ += "ERROR: Unable to send test packet!\n";
        return false;
    }
    log_ += "Test packet sent\n";
    uint8_t answer[1024];
    // The listener waits six times for 100 ms, about 0.6 s in all. Only a datagram of exactly the
    // request size counts as the answer; anything else is consumed and the waiting goes on.
    for (int look = 0; look < 6; ++look) {
        listener.WaitReadable(100);
        if (listener.Receive(answer, sizeof answer) == static_cast<int>(kRegistrationBytes)) {
            log_ += "Test packet received!\n";
            return true;
        }
    }
    log_ += "Timeout waiting for test packet!\n";
    return false;
}

bool CReachabilityTest::TestMappedPort(int port) {
    log_ += "\nTesting mapped port -\n";
    // Up to kExchanges attempts are made, each with new sockets, and the first answer ends the
    // test.
    for (int i = 0; i < kExchanges; ++i) {
        if (Exchange(port, false, false)) {
            // Findings are appended with a leading space, so several tests build one status line.
            status_ += " Mapping response received.";
            return true;
        }
    }
    status_ += " No mapping response received.";
    return false;
}

bool CReachabilityTest::TestPinhole(int port) {
    log_ += port > 0 ? "\nTesting pinhole on specified port -\n"
                     : "\nTesting pinhole bouncing on random OS port -\n";
    for (int i = 0; i < kExchanges; ++i) {
        // With port 0 or less, the answer must go to the source, because the listener's port is
        // only chosen when it sends.
        if (Exchange(port, true, port <= 0)) {
            status_ += " Relay response received.";
            return true;
        }
    }
    status_ += " No relay response received.";
    return false;
}

}  // namespace kestrel
