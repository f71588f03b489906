// A directory server on a free loopback port, polled by a thread of its own,
// over a database in a temporary folder; and a client's way to talk to it.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DirectoryRequests.h"
#include "DirectoryServer.h"
#include "DirectoryStore.h"
#include "net/DirectoryMessage.h"
#include "net/ServiceKey.h"
#include "net/Socket.h"
#include "support/TempFolder.h"

namespace kestrel::test {

// Connects a TCP socket to 127.0.0.1:port within about 5 s.
inline bool ConnectLoopback(CSocket& socket, int port) {
    if (!socket.Create(true) || !socket.Connect("127.0.0.1", port, 64)) return false;
    for (int i = 0; i < 100 && !socket.IsConnected(); ++i) {
        if (socket.GetState() == SocketState::kClosed) return false;
        socket.WaitWritable(50);
    }
    return socket.GetState() == SocketState::kConnected;
}

class DirectoryServerRig {
public:
    explicit DirectoryServerRig(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~DirectoryServerRig() { Stop(); }

    // The store and the server are the server thread's while it runs.
    bool Start(DirectoryServerConfig config = {}, DirectoryRequestsConfig requests = {}) {
        std::string error;
        if (!store_.Open((dir_ / "directory.db").string(), error)) return false;
        requests_ = std::make_unique<CDirectoryRequests>(store_, requests);
        config.Address = "127.0.0.1";
        config.Port = 0;
        config.DirectoryKeyWord = "Skua";
        config.VersionServerHost = "127.0.0.1";
        server_ = std::make_unique<CDirectoryServer>(config, *requests_);
        if (!server_->Open(error)) return false;
        port_ = server_->GetLocalEndpoint().port;
        thread_ = std::thread([this] {
            while (!stop_) server_->Poll(20);
        });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Port() const { return port_; }
    // Only once stopped.
    CDirectoryStore& Store() { return store_; }
    CDirectoryServer& Server() { return *server_; }

private:
    std::filesystem::path dir_;
    CDirectoryStore store_;
    std::unique_ptr<CDirectoryRequests> requests_;
    std::unique_ptr<CDirectoryServer> server_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kestrel::test
