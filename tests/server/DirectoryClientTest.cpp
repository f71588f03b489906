/*
 * Tests a directory client against a local server run by a rig, and against a scripted socket
 * server that sends fixed bytes. The fixture gives each test a temporary folder holding a registry
 * store and a settings file. A client built from them reads and writes its id and per-id secret
 * there, so clients made later in one test share that state and act like later runs of the
 * program. StartServer must come before any use of rig_->Port() or RegisterOther. The scripted
 * server and Enciphered build raw replies to check that bad answers make a request fail within a
 * bounded time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DirectoryServerRig.h"
#include "net/DirectoryClient.h"
#include "net/ServiceKey.h"
#include "net/VersionCheck.h"
#include "net/proto/DirectoryText.h"
#include "platform/SocketApi.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A client with its own registry store and settings file, talking to a
// server on loopback.
class DirectoryClientTest : public ::testing::Test {
protected:
    // A failed folder or registry open stops the test here. The settings file is only named, not
    // checked.
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        registry_ = std::make_unique<CRegistryKey>((dir_ / "registry.ini").string());
        ASSERT_TRUE(registry_->Open());
        settings_ = std::make_unique<CSettings>((dir_ / "KestrelFree.Ini").string());
    }
    // Stops the server after each test. If StartServer never ran, rig_ is null and reset does
    // nothing.
    void TearDown() override { rig_.reset(); }

    // Each call builds a new rig on the test folder. The requests argument sets the version text
    // and number the server offers.
    void StartServer(DirectoryRequestsConfig requests = {}) {
        rig_ = std::make_unique<test::DirectoryServerRig>(dir_);
        ASSERT_TRUE(rig_->Start({}, requests));
    }
    // Points all three server names at loopback with one port, so a single server answers every
    // kind of request.
    DirectoryClientConfig Config(int port) const {
        DirectoryClientConfig config;
        config.DirectoryServer = "127.0.0.1";
        config.UpdateServer = "127.0.0.1";
        config.VersionServer = "127.0.0.1";
        config.Port = port;
        return config;
    }
    // Every client made here shares the fixture's registry and settings. That is how a later
    // client finds the id and secret an earlier one stored.
    std::unique_ptr<CDirectoryClient> MakeClient(int port) {
        return std::make_unique<CDirectoryClient>(Config(port), *registry_, *settings_);
    }
    // Registers a user of another codec (a registry of its own).
    uint32_t RegisterOther(const DirectoryEntry& entry) {
        // others_ goes up between the two file names, so each call gets files apart from the
        // fixture's.
        CRegistryKey registry((dir_ / ("other" + std::to_string(others_++) + ".ini")).string());
        CSettings settings((dir_ / ("other" + std::to_string(others_) + ".Ini")).string());
        if (!registry.Open()) return 0;
        CDirectoryClient client(Config(rig_->Port()), registry, settings);
        // Returns 0 if the registry does not open or the store fails; otherwise it returns the id
        // the server assigned.
        return client.StoreOwnEntry(entry, false) ? client.MyId() : 0;
    }

    test::TempFolder folder_{"kestrel-dirclient"};
    fs::path dir_;
    std::unique_ptr<CRegistryKey> registry_;
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<test::DirectoryServerRig> rig_;
    int others_ = 0;
};

// The entry that tests store as this client's own.
const DirectoryEntry kOwn{{"name", "Studio One"}, {"email", "one@example.org"}, {"active", "1"},
                          {"useinet", "1"},       {"portnumber", "5007"},       {"location", "Bergen"}};

TEST_F(DirectoryClientTest, RegistersLoadsAndStoresTheOwnEntry) {
    StartServer({.NewVersionText = "V1.9a."});
    auto client = MakeClient(rig_->Port());
    EXPECT_EQ(client->MyId(), 0u);
    ASSERT_TRUE(client->StoreOwnEntry(kOwn, false));
    const uint32_t id = client->MyId();
    ASSERT_NE(id, 0u);
    // After registration the new id is written to both the registry and the settings, and a
    // 32-character secret is kept under "DirSecret-<id>".
    EXPECT_EQ(registry_->GetGlobalID(), static_cast<int>(id));
    EXPECT_EQ(settings_->GetINetGlobalID(), static_cast<int>(id));
    EXPECT_EQ(client->State(), CDirectoryClient::kStateConnected);
    std::string secret;
    EXPECT_TRUE(registry_->GetString("DirSecret-" + std::to_string(id), secret));
    EXPECT_EQ(secret.size(), 32u);

    // A new run loads it; a change is stored and read back by a third run.
    auto second = MakeClient(rig_->Port());
    DirectoryEntry loaded;
    ASSERT_TRUE(second->LoadOwnEntry(loaded));
    EXPECT_EQ(loaded.at("name"), "Studio One");
    // The loaded entry has a version field that kOwn never set, so it was filled in along the way.
    EXPECT_EQ(loaded.at("version"), "67590");
    EXPECT_TRUE(second->DirectoryActive());
    loaded["name"] = "Studio Two";
    ASSERT_TRUE(second->StoreOwnEntry(loaded, false));
    auto third = MakeClient(rig_->Port());
    ASSERT_TRUE(third->LoadOwnEntry(loaded));
    EXPECT_EQ(loaded.at("name"), "Studio Two");

    // Without the secret the entry cannot be changed.
    registry_->DeleteValue("DirSecret-" + std::to_string(id));
    auto thief = MakeClient(rig_->Port());
    DirectoryEntry stolen = loaded;
    stolen["name"] = "Taken";
    // With no secret left for the id, the forced store is refused. A fresh client then reads the
    // entry and sees the old name.
    EXPECT_FALSE(thief->StoreOwnEntry(stolen, true));
    DirectoryEntry check;
    ASSERT_TRUE(MakeClient(rig_->Port())->GetEntry(id, check, 1));
    EXPECT_EQ(check.at("name"), "Studio Two");
}

TEST_F(DirectoryClientTest, SearchGetEntryAndBulkFetch) {
    StartServer();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 26; ++i) {
        // Odd i are in Oslo and even i in Bergen; only i == 7 has "football" in its description.
        ids.push_back(RegisterOther({{"name", "Reporter " + std::to_string(i)},
                                     {"location", i % 2 ? "Oslo" : "Bergen"},
                                     {"description", i == 7 ? "football desk" : "news"},
                                     {"active", "1"},
                                     {"useinet", "1"}}));
        ASSERT_NE(ids.back(), 0u);
    }
    auto client = MakeClient(rig_->Port());
    struct Case {
        const char* field;
        const char* text;
        size_t count;
    };
    for (const Case& c :
         {Case{"name", "reporter 1", 11}, Case{"location", "oslo", 13}, Case{"description", "football", 1}}) {
        std::vector<DirectoryEntry> results;
        ASSERT_TRUE(client->Search(c.text, c.field, "inet", results)) << c.field;
        EXPECT_EQ(results.size(), c.count) << c.field;
        for (const DirectoryEntry& entry : results) EXPECT_TRUE(IsDirectoryEntryValid(entry));
    }

    DirectoryEntry entry;
    ASSERT_TRUE(client->GetEntry(ids[4], entry, 0));
    EXPECT_EQ(entry.at("name"), "Reporter 4");
    // An id no one registered makes GetEntry return false.
    EXPECT_FALSE(client->GetEntry(999999, entry, 0));

    // 26 unfetched ids: fetched in two requests, all cached.
    for (const uint32_t id : ids) client->AddCacheId(id);
    // An unknown id in the cache list does not make RefreshCache fail; it just never gets cached.
    client->AddCacheId(999999);
    ASSERT_TRUE(client->RefreshCache());
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(client->CachedEntry(ids[i], entry)) << i;
        EXPECT_EQ(entry.at("name"), "Reporter " + std::to_string(i));
    }
    EXPECT_FALSE(client->CachedEntry(999999, entry));
}

TEST_F(DirectoryClientTest, UpdateIpDebugUploadsAndTheVersionCheck) {
    StartServer({.NewVersionText = "V1.9a.", .NewVersionNumber = 67591});
    auto client = MakeClient(rig_->Port());
    ASSERT_TRUE(client->StoreOwnEntry(kOwn, false));
    client->SetNeedsPinhole(true);
    // With pinhole set, the stored entry gets connection "pinhole". The argument is 6001 plus
    // 0x10000, but only 6001 reaches portnumber.
    ASSERT_TRUE(client->UpdateIp(0x10000 + 6001));
    EXPECT_EQ(client->LocalAddress(), "127.0.0.1");

    // The newline at index 10 comes back from the store as '\b'.
    std::string withBreaks(3900, 'x');
    withBreaks[10] = '\n';
    ASSERT_TRUE(client->UploadDebug("Port mapping", "exactly one piece", withBreaks));
    ASSERT_TRUE(client->UploadDebug("Port mapping", "two pieces", std::string(3901, 'y')));
    // An empty upload still returns true but adds no text, as the count of two below shows.
    EXPECT_TRUE(client->UploadDebug("Port mapping", "nothing", ""));

    std::string offered;
    // A server number of 67591 gets the version text offered.
    ASSERT_TRUE(client->SendUpdate(offered, false));
    EXPECT_EQ(offered, "V1.9a.");

    const uint32_t id = client->MyId();
    // The rig is stopped first, then its store is read directly to see what the requests wrote.
    rig_->Stop();
    DirectoryEntry stored;
    ASSERT_TRUE(rig_->Store().GetEntry(id, stored));
    EXPECT_EQ(stored.at("ipaddress"), "127.0.0.1");
    EXPECT_EQ(stored.at("portnumber"), "6001");
    EXPECT_EQ(stored.at("connection"), "pinhole");
    EXPECT_EQ(stored.at("localip"), "127.0.0.1");
    const std::vector<std::string> texts = rig_->Store().DebugTexts(id);
    ASSERT_EQ(texts.size(), 2u);
    std::string expected = withBreaks;
    expected[10] = '\b';
    EXPECT_TRUE(texts[0] == expected);
    EXPECT_TRUE(texts[1] == std::string(3901, 'y'));
}

TEST_F(DirectoryClientTest, NoNewVersionFailsTheCheck) {
    StartServer({.NewVersionText = "V1.9a.", .NewVersionNumber = 67590});
    std::string offered = "unchanged";
    auto client = MakeClient(rig_->Port());
    // With 67590 offered the check fails, and offered keeps its old value.
    EXPECT_FALSE(client->SendUpdate(offered, false));
    EXPECT_EQ(offered, "unchanged");
    // No update is reported, and the last-warning value stays 0.
    const UpdateNotice notice = CheckForUpdates(*client, *registry_, 7, false);
    EXPECT_TRUE(notice.NoUpdates);
    EXPECT_EQ(registry_->GetLastWarn(), 0);
}

TEST_F(DirectoryClientTest, TheCheckOffersTheNewVersionAndCountsTheNotice) {
    StartServer({.NewVersionText = "V1.9a."});
    auto client = MakeClient(rig_->Port());
    const UpdateNotice notice = CheckForUpdates(*client, *registry_, 32, true);
    EXPECT_TRUE(notice.AskToDownload);
    EXPECT_EQ(notice.NewVersion, "V1.9a.");
    // The last-warning value becomes 33, one more than the 32 passed in. A later call with 40 then
    // gets no prompt.
    EXPECT_EQ(registry_->GetLastWarn(), 33);
    EXPECT_FALSE(CheckForUpdates(*client, *registry_, 40, true).AskToDownload);
}

// A stand-in server that answers every request with scripted bytes, then
// closes the connection (or keeps it open without a word).
class ScriptedServer {
public:
    // Binding port 0 lets the system pick a free port, read back before the thread starts so
    // Port() is valid at once.
    explicit ScriptedServer(std::vector<uint8_t> reply, bool keepOpen = false)
        : reply_(std::move(reply)), keepOpen_(keepOpen) {
        listener_ = SocketCreate(true);
        SocketSetReuseAddress(listener_);
        SocketBindAddress(listener_, {0x7F000001, 0});
        SocketListen(listener_, 8);
        Ipv4Endpoint local;
        SocketGetSockName(listener_, local);
        port_ = local.port;
        thread_ = std::thread([this] { Run(); });
    }
    // stop_ is set before the join so Run's loops end. The listener is closed only after the
    // thread that uses it has finished.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        SocketClose(listener_);
    }
    int Port() const { return port_; }

private:
    void Run() {
        // The listener is non-blocking so accept cannot hang. The 20 ms wait lets stop_ be checked
        // between connections.
        SocketSetNonBlocking(listener_);
        while (!stop_) {
            if (SocketWait(listener_, true, false, 20) == 0) continue;
            Ipv4Endpoint peer;
            const int fd = SocketAccept(listener_, peer);
            if (fd < 0) continue;
            uint8_t buffer[4096];
            // One receive after waiting up to a second takes in the request, and its content is
            // ignored.
            SocketWait(fd, true, false, 1000);
            SocketRecv(fd, buffer, sizeof buffer);  // the request, whatever it is
            size_t sent = 0;
            // Keeps sending after partial sends. After a failed or empty send it waits up to 20 ms
            // for the socket to be writable, and stop_ ends the loop.
            while (sent < reply_.size() && !stop_) {
                const int n = SocketSend(fd, reply_.data() + sent, reply_.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
                if (n <= 0) SocketWait(fd, false, true, 20);
            }
            while (keepOpen_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            SocketClose(fd);
        }
    }

    std::vector<uint8_t> reply_;
    bool keepOpen_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each message is zero-padded to whole 16-byte blocks and enciphered on its own with the key
// derived for "Skua" at loopback, then added to the reply. For example, a 35-byte message becomes
// 48 bytes. Only the encrypting context is used.
std::vector<uint8_t> Enciphered(const std::vector<std::string>& messages) {
    AesContext encrypt, decrypt;
    DeriveServiceKey("Skua", "127.0.0.1", encrypt, decrypt);
    std::vector<uint8_t> bytes;
    for (const std::string& message : messages) {
        std::vector<uint8_t> block(message.begin(), message.end());
        block.resize((block.size() + 15) / 16 * 16, 0);
        AesEncryptBlocks(block.data(), block.size(), encrypt);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

TEST_F(DirectoryClientTest, BadAnswersFailTheRequestCleanlyAndTheClientGoesOn) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool keepOpen;
    };
    // The cases cover a reply that closes at once, a reply that never comes, bytes that do not
    // decipher, a stream with no "done" result, a stream cut off mid-message, the wrong response
    // type, an oversized message and a short last block.
    const Case cases[] = {
        {"nothing", {}, false},
        {"silence", {}, true},
        {"garbage", std::vector<uint8_t>(300, 0xA5), false},
        {"stream without done", Enciphered({"response=searchresult\nid=5\nname=a\n\n"}), false},
        {"stream that stops mid-message", Enciphered({"response=searchresult\nid=5\nname=a\n\nresponse=sea"}),
         true},
        {"wrong response", Enciphered({"response=getentryresult\nresult=done\n\n"}), false},
        {"oversized message", Enciphered({std::string(6000, 'x') + "\n\n"}), true},
        {"truncated block",
         [] {
             std::vector<uint8_t> bytes = Enciphered({"response=searchresult\nresult=done\n\n"});
             // Dropping one byte leaves the last block short of 16.
             bytes.pop_back();
             return bytes;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.reply, c.keepOpen);
        auto client = MakeClient(server.Port());
        std::vector<DirectoryEntry> results;
        const auto start = std::chrono::steady_clock::now();
        // Search fails in every case.
        EXPECT_FALSE(client->Search("ab", "name", "inet", results));
        // The bounded waits: about 2 s for an answer that never completes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (std::string(c.name).starts_with("stream")) {
            // The stream cases keep the one entry parsed before the reply broke off, so a failed
            // search does not clear results.
            EXPECT_EQ(results.size(), 1u);
        }
    }
    // The same client against a sound server.
    StartServer();
    auto client = MakeClient(rig_->Port());
    ASSERT_TRUE(client->StoreOwnEntry(kOwn, false));
    std::vector<DirectoryEntry> results;
    // An empty mode still finds the one registered entry whose name contains "studio".
    EXPECT_TRUE(client->Search("studio", "name", "", results));
    EXPECT_EQ(results.size(), 1u);
}

}  // namespace
}  // namespace kestrel
