// CReachabilityTest: whether datagrams from outside reach a UDP port of this codec.
#pragma once

#include <string>

#include "net/Socket.h"
#include "net/crypto/AesContext.h"

namespace kestrel {

// Asks the rendezvous service (the directory server, port 3435) to send a
// 256-byte datagram back: to a port it names (a mapped port, tested from
// another socket), or to the port the request came from (a pinhole the
// codec's own datagram opened in its router). Status gathers one line of
// findings, Log the steps. Each exchange waits about 0.6 s for the answer,
// up to five times per test: a service thread alone uses an object.
class CReachabilityTest {
public:
    static constexpr int kExchanges = 5;

    CReachabilityTest(std::string server, int serverPort, std::string keyWord, std::string versionServer);

    // An answer arrived on port for a request sent from another socket.
    bool TestMappedPort(int port);
    // port above 0: an answer arrived on port for a request sent from it;
    // 0 or less: on a port the system chose, answered to where it came from.
    bool TestPinhole(int port);

    const std::string& Status() const { return status_; }
    const std::string& Log() const { return log_; }
    void ClearReport() {
        status_.clear();
        log_.clear();
    }

private:
    bool Exchange(int port, bool sendFromSame, bool answerToSource);

    std::string server_;
    int serverPort_;
    std::string keyWord_;
    std::string versionServer_;
    std::string status_;
    std::string log_;
};

}  // namespace kestrel
