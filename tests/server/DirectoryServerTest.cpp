#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DirectoryServerRig.h"
#include "net/DirectoryMessage.h"
#include "net/ServiceKey.h"
#include "net/Socket.h"
#include "platform/SocketApi.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A server over a database in a temporary folder, and the codecs' key.
class DirectoryServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        rig_ = std::make_unique<test::DirectoryServerRig>(dir_);
        ASSERT_TRUE(DeriveServiceKey("Skua", "127.0.0.1", encrypt_, decrypt_));
    }
    void TearDown() override { rig_.reset(); }

    // One request and its answers up to (and with) the one that ends it:
    // "result" = "done" for a stream, else the first.
    bool Exchange(const DirectoryEntry& request, std::vector<DirectoryEntry>& answers, bool stream = false) {
        CSocket socket;
        if (!test::ConnectLoopback(socket, rig_->Port())) return false;
        CDirectoryMessage message(encrypt_, decrypt_);
        CDirectoryText text;
        text.AddEntry(request);
        if (!message.Send(socket, text)) return false;
        answers.clear();
        while (message.Receive(socket)) {
            answers.push_back(message.Fields());
            message.Pop();
            const auto result = answers.back().find("result");
            if (!stream || (result != answers.back().end() && result->second == "done")) return true;
        }
        return false;
    }

    uint32_t Register(const std::string& name) {
        std::vector<DirectoryEntry> answers;
        if (!Exchange({{"command", "setentry"}, {"entry", "0"}, {"name", name}, {"useinet", "1"}}, answers)) {
            return 0;
        }
        uint32_t id = 0;
        ParseDirectoryId(answers[0]["entry"], id);
        return id;
    }

    // A raw connection from a chosen loopback address (host byte order).
    static int RawConnect(uint32_t from, int port) {
        const int fd = SocketCreate(true);
        if (fd < 0) return -1;
        if (SocketBindAddress(fd, {from, 0}) < 0 ||
            SocketConnect(fd, {0x7F000001, static_cast<uint16_t>(port)}) < 0) {
            SocketClose(fd);
            return -1;
        }
        return fd;
    }
    // Reads until the server closes the connection (true) or limitMs passes.
    static bool ClosedByServer(int fd, int limitMs, size_t* received = nullptr) {
        uint8_t buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        size_t total = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (SocketWait(fd, true, false, 50) == 0) continue;
            const int n = SocketRecv(fd, buffer, sizeof buffer);
            if (n > 0) {
                total += static_cast<size_t>(n);
                continue;
            }
            if (received != nullptr) *received = total;
            return n == 0 || n == -WSAECONNRESET;
        }
        return false;
    }

    test::TempFolder folder_{"kestrel-dirserver"};
    fs::path dir_;
    std::unique_ptr<test::DirectoryServerRig> rig_;
    AesContext encrypt_, decrypt_;
};

// A search streams one message per entry; names of every length modulo 16
// make the messages end at every offset of a cipher block.
TEST_F(DirectoryServerTest, StreamedSearchOfEveryMessageLength) {
    ASSERT_TRUE(rig_->Start());
    std::vector<std::string> names;
    for (int length = 1; length <= 40; ++length) {
        names.push_back("Studio" + std::string(length, 'x'));
        ASSERT_NE(Register(names.back()), 0u) << length;
    }
    std::vector<DirectoryEntry> answers;
    ASSERT_TRUE(Exchange({{"command", "search"}, {"search", "studio"}, {"field", "name"}, {"type", "inet"}},
                         answers, true));
    ASSERT_EQ(answers.size(), names.size() + 1);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(answers[i]["response"], "searchresult");
        EXPECT_EQ(EntryOfDirectoryAnswer(answers[i]).at("name"), names[i]);
        EXPECT_EQ(EntryOfDirectoryAnswer(answers[i]).count("_pad"), 0u);
    }
    EXPECT_EQ(answers.back()["result"], "done");
}

TEST_F(DirectoryServerTest, BadInputIsDroppedAndOthersAreStillAnswered) {
    DirectoryServerConfig config;
    config.ConnectionMs = 1000;
    config.MaxPerAddress = 16;
    ASSERT_TRUE(rig_->Start(config));
    const uint32_t id = Register("Survivor");
    ASSERT_NE(id, 0u);
    auto stillAnswers = [&] {
        std::vector<DirectoryEntry> answers;
        return Exchange({{"command", "getentry"}, {"entry", std::to_string(id)}}, answers) &&
               answers[0]["name"] == "Survivor";
    };

    // Random bytes: closed without an answer.
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        const int fd = RawConnect(0x7F000003, rig_->Port());
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> junk(1 + random() % 3000);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        SocketSend(fd, junk.data(), junk.size());
        size_t received = 1;
        EXPECT_TRUE(ClosedByServer(fd, 5000, &received));
        EXPECT_EQ(received, 0u);
        SocketClose(fd);
    }
    // A request that never ends: closed once the buffer is full.
    {
        const int fd = RawConnect(0x7F000003, rig_->Port());
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> endless(8192, 'x');
        AesEncryptBlocks(endless.data(), endless.size(), encrypt_);
        SocketSend(fd, endless.data(), endless.size());
        EXPECT_TRUE(ClosedByServer(fd, 5000));
        SocketClose(fd);
    }
    // 200 connections from one address that send nothing: most are refused
    // at once, the rest closed when their time is up; meanwhile another
    // address is answered.
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        const int fd = RawConnect(0x7F000002, rig_->Port());
        if (fd >= 0) silent.push_back(fd);
    }
    EXPECT_EQ(silent.size(), 200u);
    EXPECT_TRUE(stillAnswers());
    int closed = 0;
    for (const int fd : silent) {
        if (ClosedByServer(fd, 5000)) ++closed;
        SocketClose(fd);
    }
    EXPECT_EQ(closed, 200);
    rig_->Stop();
    // Connections time out while others are made, so how many were refused
    // depends on the pace; some must have been.
    EXPECT_GT(rig_->Server().GetCounters().Refused, 0u);
    EXPECT_EQ(rig_->Server().ConnectionCount(), 0u);
}

TEST(DirectoryStore, EntriesAreKeptAcrossRestartsAndANewerSchemaIsRefused) {
    test::TempFolder folder("kestrel-dirstore");
    ASSERT_TRUE(folder.Made());
    const fs::path dir = folder.Path();
    const std::string path = (dir / "directory.db").string();
    std::string error;
    uint32_t id = 0;
    std::string secret;
    {
        CDirectoryStore store;
        ASSERT_TRUE(store.Open(path, error)) << error;
        ASSERT_TRUE(store.CreateEntry({{"name", "Kept"}}, id, secret));
    }
    {
        CDirectoryStore store;
        ASSERT_TRUE(store.Open(path, error)) << error;
        DirectoryEntry entry;
        ASSERT_TRUE(store.GetEntry(id, entry));
        EXPECT_EQ(entry.at("name"), "Kept");
        EXPECT_TRUE(store.CheckSecret(id, secret));
        EXPECT_FALSE(store.CheckSecret(id, secret.substr(1) + "0"));
        // The database holds a digest of the secret, never the secret.
        EXPECT_TRUE(store.CreateEntry({}, id, secret));
    }
    {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::ifstream wal(path + "-wal", std::ios::binary);
        const std::string walBytes((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(secret), std::string::npos);
        EXPECT_EQ(walBytes.find(secret), std::string::npos);
    }
    {
        CDirectoryStore store;
        ASSERT_TRUE(store.Open(path, error)) << error;
        EXPECT_EQ(store.EntryCount(), 2u);
    }
    // A file from a newer server is left alone.
    const std::string newer = (dir / "newer.db").string();
    {
        CDirectoryStore store;
        ASSERT_TRUE(store.Open(newer, error)) << error;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    CDirectoryStore store;
    EXPECT_FALSE(store.Open(newer, error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel
