/*
 * Runs the kestrel-directory program as a child process in a private folder and checks it only
 * from outside, through exit codes, output files, sockets and signals. Start launches it with the
 * test folder as its working folder and sends stdout and stderr to tag.out and tag.err.
 * StartServer adds a loopback address and port 0, then reads back the port the server prints. The
 * tests cover help and bad options, an encrypted UDP exchange that still works after junk
 * datagrams, refusal of a port already in use, a clean exit on SIGTERM, and a TCP entry kept in
 * the database across a restart.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Process.h"
#include "net/DirectoryMessage.h"
#include "net/LinkTestSupport.h"
#include "net/ServiceKey.h"
#include "net/Socket.h"
#include "net/proto/Rendezvous.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrel::test::Bytes;
using kestrel::test::RawUdp;
using testing::ChildProcess;
using testing::ExitCode;
using testing::ReadFile;
using testing::WaitUntil;

class DirectoryProcess : public testing::PrivateFolderTest {
protected:
    void Start(ChildProcess& child, const std::string& tag, const std::vector<std::string>& args) {
        // No extra environment is passed, and relative paths such as dir.db resolve inside the
        // test folder.
        ASSERT_TRUE(child.Start(KESTREL_DIRECTORY_EXE, args, dir_.string(), {}, Path(tag + ".out"),
                                Path(tag + ".err")));
    }

    // Starts the server on a free loopback port; its port.
    int StartServer(ChildProcess& server, const std::string& tag, std::vector<std::string> args) {
        args.insert(args.end(), {"--address", "127.0.0.1", "--port", "0"});
        Start(server, tag, args);
        int port = 0;
        WaitUntil(
            [&] {
                const std::string out = ReadFile(Path(tag + ".out"));
                const size_t at = out.find("listening on 127.0.0.1:");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                port = std::atoi(out.c_str() + at + 23);
                return true;
            },
            30s);
        // The result of WaitUntil is ignored here, so the port stays 0 when the line never
        // appears; callers assert that it is not 0.
        return port;
    }
};

TEST_F(DirectoryProcess, HelpAndBadOptions) {
    // The out and err fields are substrings to find. An empty one always matches, because find("")
    // returns 0.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* out;
        const char* err;
    };
    // Help exits with 0, malformed command lines with 2, and a settings file that cannot be read
    // with 1.
    const Case cases[] = {
        {"help", {"--help"}, 0, "Usage: kestrel-directory", ""},
        {"unknown option", {"--bogus"}, 2, "", "unknown option: --bogus"},
        {"port out of range", {"--port", "70000"}, 2, "", "bad value for --port"},
        {"address not dotted", {"--address=localhost"}, 2, "", "bad value for --address"},
        {"missing value", {"--ini"}, 2, "", "--ini needs a value"},
        {"settings file missing", {"--ini", "/nonexistent/k.ini", "--port", "0"}, 1, "", "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        Start(child, "run", c.args);
        EXPECT_EQ(ExitCode(child.WaitFor(30s)), c.exitCode);
        const std::string out = ReadFile(Path("run.out"));
        const std::string err = ReadFile(Path("run.err"));
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        // Only the help output must name every option that the program accepts.
        if (c.exitCode == 0) {
            for (const char* option :
                 {"--address", "--port", "--ini", "--max-users", "--database", "--new-version"}) {
                EXPECT_NE(out.find(option), std::string::npos) << option;
            }
        }
    }
}

TEST_F(DirectoryProcess, ServesOnLoopbackSurvivesGarbageAndEndsOnSigterm) {
    {
        std::ofstream ini(Path("server.ini"));
        // The client below derives its key from the same two values, the key word and the version
        // server address, so both sides share a key.
        ini << "[Servers]\r\nServerKeyWord=Wren\r\nVersionServer=127.0.0.1\r\n";
    }
    ChildProcess server;
    Start(server, "server", {"--address", "127.0.0.1", "--port", "0", "--ini", Path("server.ini")});
    int port = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = ReadFile(Path("server.out"));
            const size_t at = out.find("listening on 127.0.0.1:");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
            port = std::atoi(out.c_str() + at + 23);
            return true;
        },
        30s))
        << ReadFile(Path("server.err"));
    const Ipv4Endpoint service{test::kLoopback, static_cast<uint16_t>(port)};

    AesContext encrypt, decrypt;
    ASSERT_TRUE(DeriveServiceKey("Wren", "127.0.0.1", encrypt, decrypt));
    RawUdp client;
    // The datagram is encrypted in place, sent, and the answer awaited. Only whole 16-byte blocks
    // of the answer are decrypted: a 37-byte answer has its first 32 bytes decrypted and its last
    // 5 left as received. The result is empty when no answer arrives.
    auto exchange = [&](Bytes plain) -> std::optional<Bytes> {
        AesEncryptBlocks(plain.data(), plain.size(), encrypt);
        client.SendTo(plain, service);
        auto answer = client.Receive(10000);
        if (answer) AesDecryptBlocks(answer->data(), answer->size() / 16 * 16, decrypt);
        return answer;
    };
    auto greetingAnswered = [&] {
        Bytes greeting(kPublicAddressBytes);
        BuildPublicAddressGreeting(greeting.data());
        auto answer = exchange(greeting);
        return answer && answer->size() == kPublicAddressBytes &&
               ParsePublicAddressAnswer(answer->data()) == "127.0.0.1";
    };
    EXPECT_TRUE(greetingAnswered());
    Bytes registration(kRegistrationBytes);
    // The answer must match the value 5 given in the registration. On loopback nothing changes the
    // port, so the public port reported must equal the client's own UDP port.
    BuildRegistration(5, registration.data());
    auto answer = exchange(registration);
    ASSERT_TRUE(answer.has_value());
    uint16_t publicPort = 0;
    ASSERT_TRUE(ParseRegistrationAnswer(answer->data(), 5, publicPort));
    EXPECT_EQ(publicPort, client.Port());

    // Garbage, oversized datagrams and a flood: dropped, and it still serves.
    std::mt19937 random(5);
    // 65507 bytes is the largest UDP payload that IPv4 allows.
    client.SendTo(Bytes(65507, 0xA1), service);
    for (int i = 0; i < 5000; ++i) {
        // Each junk datagram is 0 to 1199 bytes long, with random content.
        Bytes junk(random() % 1200);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        client.SendTo(junk, service);
    }
    // WaitUntil repeats the whole greeting exchange, so a greeting left unanswered during the
    // flood does not by itself fail the test.
    EXPECT_TRUE(WaitUntil([&] { return greetingAnswered(); }, 30s));
    EXPECT_FALSE(server.HasEnded());

    // A second server cannot take the same port.
    ChildProcess second;
    // A second server given the port the first one holds must exit with 1 and say the port is
    // already in use.
    Start(second, "second", {"--address", "127.0.0.1", "--port", std::to_string(port)});
    EXPECT_EQ(ExitCode(second.WaitFor(30s)), 1);
    EXPECT_NE(ReadFile(Path("second.err")).find("already in use"), std::string::npos)
        << ReadFile(Path("second.err"));

    // Even after the junk, the server must exit with 0 on SIGTERM and must have written nothing to
    // stderr.
    ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
    EXPECT_EQ(ExitCode(server.WaitFor(30s)), 0);
    EXPECT_EQ(ReadFile(Path("server.err")), "");
}

// The TCP side: a registration is kept in the database across a restart.
TEST_F(DirectoryProcess, EntriesOutliveARestart) {
    AesContext encrypt, decrypt;
    // No --ini is given to these servers; the client derives its key from these two values.
    ASSERT_TRUE(DeriveServiceKey("Skua", "localhost", encrypt, decrypt));
    // Connects, then polls up to 100 times with WaitWritable(50) until the socket is connected or
    // closed. An empty entry is returned on any failure, so the assertions that follow fail
    // cleanly instead of hanging.
    auto exchange = [&](int port, const DirectoryEntry& request) {
        CSocket socket;
        DirectoryEntry answer;
        if (!socket.Create(true) || !socket.Connect("127.0.0.1", port, 64)) return answer;
        for (int i = 0; i < 100 && !socket.IsConnected() && socket.GetState() != SocketState::kClosed; ++i) {
            socket.WaitWritable(50);
        }
        CDirectoryMessage message(encrypt, decrypt);
        CDirectoryText text;
        text.AddEntry(request);
        if (message.Send(socket, text) && message.Receive(socket)) answer = message.Fields();
        return answer;
    };
    std::string id;
    {
        ChildProcess server;
        const int port = StartServer(server, "first", {"--database", "dir.db"});
        ASSERT_NE(port, 0) << ReadFile(Path("first.err"));
        // The "entry" field of the answer holds the id that the second server is later asked for.
        const DirectoryEntry answer =
            exchange(port, {{"command", "setentry"}, {"entry", "0"}, {"name", "Kept"}});
        ASSERT_EQ(answer.count("entry"), 1u) << ReadFile(Path("first.err"));
        id = answer.at("entry");
        ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
        EXPECT_EQ(ExitCode(server.WaitFor(30s)), 0);
    }
    // The database path is relative, so the file lands in the test folder, which is the server's
    // working folder.
    EXPECT_TRUE(fs::exists(Path("dir.db")));
    ChildProcess server;
    const int port = StartServer(server, "second", {"--database", "dir.db"});
    ASSERT_NE(port, 0) << ReadFile(Path("second.err"));
    const DirectoryEntry answer = exchange(port, {{"command", "getentry"}, {"entry", id}});
    // A missing name reads as the empty string, so the check fails instead of at() throwing.
    EXPECT_EQ(answer.count("name") ? answer.at("name") : "", "Kept");
    ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
    EXPECT_EQ(ExitCode(server.WaitFor(30s)), 0);
}

}  // namespace
}  // namespace kestrel
