// CDirectoryServer: the Shared Directory's TCP side on port 3435.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirectoryRequests.h"
#include "net/crypto/AesContext.h"
#include "net/proto/DirectoryReceiver.h"
#include "platform/SocketApi.h"

namespace kestrel {

struct DirectoryServerConfig {
    std::string Address = "0.0.0.0";  // dotted IPv4 address to listen on
    int Port = 3435;                  // 0: a port the system chooses
    // The key: the directory key word followed by the version server's
    // first address, as the codecs make it.
    std::string DirectoryKeyWord = "Skua";
    std::string VersionServerHost = "localhost";
    size_t MaxConnections = 512;    // open at once, from everyone
    size_t MaxPerAddress = 16;      // open at once, from one address
    uint32_t ConnectionMs = 10000;  // a connection is closed this long after it was accepted
};

// Accepts connections, reads one enciphered request from each, answers it
// through CDirectoryRequests and closes. Connections beyond the bounds are
// closed at once; a connection that sends no complete request, or too much,
// or does not take its answer in time is closed. Each answer message is
// filled to whole cipher blocks with a filler line.
//
// One thread drives an object; Poll waits for its sockets (and for the
// descriptors given to Watch) with a bounded timeout.
class CDirectoryServer {
public:
    CDirectoryServer(DirectoryServerConfig config, CDirectoryRequests& requests);
    ~CDirectoryServer();
    CDirectoryServer(const CDirectoryServer&) = delete;
    CDirectoryServer& operator=(const CDirectoryServer&) = delete;

    // Makes the key and starts listening. False with a reason in error.
    bool Open(std::string& error);
    Ipv4Endpoint GetLocalEndpoint() const { return local_; }
    // Another descriptor whose readability ends Poll's wait.
    void Watch(int fd) { watched_.push_back(fd); }

    // Waits up to timeoutMs for any socket, then accepts, reads, answers
    // and closes what is due. Never blocks longer.
    void Poll(int timeoutMs);

    size_t ConnectionCount() const { return connections_.size(); }
    struct Counters {
        uint64_t Accepted = 0;
        uint64_t Refused = 0;   // over a bound
        uint64_t Answered = 0;  // requests answered
        uint64_t Dropped = 0;   // closed without an answer
    };
    const Counters& GetCounters() const { return counters_; }

private:
    struct Connection;
    void Accept();
    // False when the connection is done with.
    bool Read(Connection& connection);
    bool Write(Connection& connection);
    void Close(size_t index);

    DirectoryServerConfig config_;
    CDirectoryRequests& requests_;
    int listener_ = -1;
    Ipv4Endpoint local_;
    AesContext encrypt_;
    AesContext decrypt_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::unordered_map<uint32_t, size_t> perAddress_;
    std::vector<int> watched_;
    std::vector<SocketWaitItem> items_;
    Counters counters_;
};

}  // namespace kestrel
