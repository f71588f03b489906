// CDirectoryServer: the Shared Directory's TCP side on port 3435.
#include "DirectoryServer.h"

#include "net/ErrorText.h"
#include "net/ServiceKey.h"
#include "net/proto/DirectoryText.h"
#include "platform/Clock.h"
#include "store/DestinationKind.h"

namespace kestrel {

// One accepted socket, from its request to its answer. The receiver's decrypt callback holds a
// reference to the server's decrypt_ context, so a connection must not outlive the server that
// made it.
struct CDirectoryServer::Connection {
    Connection(int fdIn, Ipv4Endpoint peerIn, uint32_t openedIn, const AesContext& decrypt)
        : fd(fdIn), peer(peerIn), opened(openedIn), receiver([&decrypt](uint8_t* blocks, size_t size) {
              return AesDecryptBlocks(blocks, size, decrypt);
          }) {}
    int fd;
    Ipv4Endpoint peer;
    // Milliseconds from TimeGetTime at accept; Poll closes the connection once ConnectionMs have
    // passed since, and its unsigned subtraction gives the right age even across a wrap of the
    // clock.
    uint32_t opened;
    CDirectoryReceiver receiver;
    // Every answer to the request is enciphered and queued here before the first send; sent counts
    // the bytes of it that have already gone out.
    std::vector<uint8_t> out;  // enciphered answers
    size_t sent = 0;
    // Set once a request has been read; from then on Poll waits for writability instead of
    // readability, and no second request is read.
    bool answering = false;
};

CDirectoryServer::CDirectoryServer(DirectoryServerConfig config, CDirectoryRequests& requests)
    : config_(std::move(config)), requests_(requests) {}

CDirectoryServer::~CDirectoryServer() {
    for (const auto& connection : connections_) SocketClose(connection->fd);
    if (listener_ >= 0) SocketClose(listener_);
}

bool CDirectoryServer::Open(std::string& error) {
    const uint32_t address = ParseDottedQuad(config_.Address.c_str());
    if (address == 0xFFFFFFFFu) {
        error = "not an IPv4 address: " + config_.Address;
        return false;
    }
    if (!DeriveServiceKey(config_.DirectoryKeyWord, config_.VersionServerHost, encrypt_, decrypt_)) {
        error = "the directory key cannot be made";
        return false;
    }
    const int fd = SocketCreate(true);
    if (fd < 0) {
        ComposeErrorText(DK_INTERNET, -fd, error);
        return false;
    }
    // Each step runs only while all before it returned 0; the first negative result is a negated
    // error code for ComposeErrorText, and the socket is closed. listener_ is set only when every
    // step succeeded.
    int rc = SocketSetNonBlocking(fd);
    if (rc == 0) rc = SocketSetReuseAddress(fd);
    if (rc == 0) rc = SocketBindAddress(fd, {address, static_cast<uint16_t>(config_.Port)});
    if (rc == 0) rc = SocketListen(fd, 128);
    if (rc == 0) rc = SocketGetSockName(fd, local_);
    if (rc < 0) {
        std::string reason;
        ComposeErrorText(DK_INTERNET, -rc, reason);
        error =
            "cannot listen on TCP " + config_.Address + ":" + std::to_string(config_.Port) + ": " + reason;
        SocketClose(fd);
        return false;
    }
    listener_ = fd;
    return true;
}

void CDirectoryServer::Poll(int timeoutMs) {
    // Items go in a fixed order: the listener if open, the watched descriptors, then one per
    // connection at index first + i, which the loop after the wait relies on.
    items_.clear();
    if (listener_ >= 0) items_.push_back({listener_, true, false, 0});
    for (const int fd : watched_) items_.push_back({fd, true, false, 0});
    const size_t first = items_.size();
    for (const auto& connection : connections_) {
        items_.push_back({connection->fd, !connection->answering, connection->answering, 0});
    }
    // The oldest connection's deadline bounds the wait.
    const uint32_t now = TimeGetTime();
    for (const auto& connection : connections_) {
        const uint32_t age = now - connection->opened;
        // Example: with ConnectionMs 10000, a connection 7000 ms old leaves 3000, so Poll(5000)
        // waits at most 3000; an overdue connection makes the wait 0.
        const int left = age >= config_.ConnectionMs ? 0 : static_cast<int>(config_.ConnectionMs - age);
        if (left < timeoutMs) timeoutMs = left;
    }
    SocketWaitMany(items_.data(), items_.size(), timeoutMs);

    // Connections first (by index, from the back, as Close moves the last
    // one into a closed one's place), then new ones.
    const uint32_t later = TimeGetTime();
    for (size_t i = connections_.size(); i-- > 0;) {
        Connection& connection = *connections_[i];
        const int ready = items_[first + i].ready;
        bool keep = true;
        if (ready & (kSocketReadable | kSocketError))
            keep = connection.answering ? Write(connection) : Read(connection);
        if (keep && (ready & kSocketWritable)) keep = Write(connection);
        if (keep && later - connection.opened >= config_.ConnectionMs) keep = false;
        if (!keep) {
            // Dropped counts closes before a request was read and closes with part of the answer
            // unsent; a fully sent answer closes without counting.
            if (!connection.answering || connection.sent < connection.out.size()) ++counters_.Dropped;
            Close(i);
        }
    }
    if (listener_ >= 0 && (items_[0].ready & kSocketReadable)) Accept();
}

void CDirectoryServer::Accept() {
    // A bounded batch, so a flood of connections cannot starve the others.
    for (int batch = 0; batch < 64; ++batch) {
        Ipv4Endpoint peer;
        const int fd = SocketAccept(listener_, peer);
        // Any negative result from the accept ends the batch.
        if (fd < 0) return;
        // operator[] makes a zero count for a new address; a refused connection erases it again,
        // so the map keeps only addresses with something open.
        size_t& fromPeer = perAddress_[peer.address];
        if (connections_.size() >= config_.MaxConnections || fromPeer >= config_.MaxPerAddress) {
            if (fromPeer == 0) perAddress_.erase(peer.address);
            ++counters_.Refused;
            SocketClose(fd);
            continue;
        }
        ++fromPeer;
        ++counters_.Accepted;
        connections_.push_back(std::make_unique<Connection>(fd, peer, TimeGetTime(), decrypt_));
    }
}

bool CDirectoryServer::Read(Connection& connection) {
    uint8_t buffer[CDirectoryReceiver::kBufferBytes];
    const size_t room = connection.receiver.FreeSpace();
    if (room == 0) return false;  // too much text without a complete request
    const int got = SocketRecv(connection.fd, buffer, room);
    if (got == -WSAEWOULDBLOCK) return true;
    if (got <= 0) return false;  // closed before a complete request, or an error
    connection.receiver.Feed(buffer, static_cast<size_t>(got));
    // Without a complete message the connection stays open unless the receiver reports it Stuck.
    if (!connection.receiver.HasMessage()) return !connection.receiver.Stuck();

    const DirectoryEntry request = ParseDirectoryText(connection.receiver.Message());
    // Each answer is filled to whole cipher blocks by FrameFilled and enciphered on its own, then
    // appended in order; if enciphering fails the connection is dropped.
    for (const CDirectoryText& answer : requests_.Answer(request, FormatIpv4(connection.peer.address))) {
        std::vector<uint8_t> bytes = answer.FrameFilled();
        if (!AesEncryptBlocks(bytes.data(), bytes.size(), encrypt_)) return false;
        connection.out.insert(connection.out.end(), bytes.begin(), bytes.end());
    }
    connection.answering = true;
    ++counters_.Answered;
    // Tries to send at once; later writable Polls send the rest.
    return Write(connection);
}

bool CDirectoryServer::Write(Connection& connection) {
    while (connection.sent < connection.out.size()) {
        const int sent = SocketSend(connection.fd, connection.out.data() + connection.sent,
                                    connection.out.size() - connection.sent);
        // Would-block keeps the connection for the next writable Poll.
        if (sent == -WSAEWOULDBLOCK) return true;
        if (sent <= 0) return false;
        connection.sent += static_cast<size_t>(sent);
    }
    return false;  // all sent: the connection is done
}

void CDirectoryServer::Close(size_t index) {
    Connection& connection = *connections_[index];
    SocketClose(connection.fd);
    const auto fromPeer = perAddress_.find(connection.peer.address);
    // The peer's count goes down and its entry is erased at zero; the last connection then moves
    // into this index, which reorders the vector and is why Poll walks it from the back.
    if (fromPeer != perAddress_.end() && --fromPeer->second == 0) perAddress_.erase(fromPeer);
    connections_[index] = std::move(connections_.back());
    connections_.pop_back();
}

}  // namespace kestrel
