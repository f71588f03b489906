// Two headless Kestrels and kestrel-directory on loopback: one registers,
// the other calls it by its directory id.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CallRig.h"
#include "store/DestinationKind.h"
#include "store/Phonebook.h"

namespace kestrel::calltest {
namespace {

class DirectoryCallTest : public CallTest {
protected:
    // Starts the directory on free ports of 127.0.0.2 (a codec never takes
    // the directory server's datagrams for a caller's, and the codecs are
    // on 127.0.0.1); its TCP port.
    int StartDirectory() {
        std::ofstream(Path("directory.ini")) << "[Servers]\nVersionServer=127.0.0.1\n";
        if (!directory_.Start(KESTREL_DIRECTORY_EXE,
                              {"--address", "127.0.0.2", "--port", "0", "--database", Path("directory.db"),
                               "--ini", Path("directory.ini")},
                              dir_.string(), {}, Path("directory.out"), Path("directory.err"))) {
            return 0;
        }
        int port = 0;
        WaitUntil(
            [&] {
                const std::string out = ReadFile(Path("directory.out"));
                const size_t at = out.find("listening on 127.0.0.2:");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                port = std::atoi(out.c_str() + at + 23);
                return true;
            },
            kLimit);
        return port;
    }
    void TearDown() override {
        if (directory_.Pid() > 0 && !directory_.HasEnded()) {
            kill(directory_.Pid(), SIGTERM);
            directory_.WaitFor(kLimit);
        }
        CallTest::TearDown();
    }
    static std::string ServersIni(int port) {
        // No UPnP gateway search: these tests stay on loopback.
        return "[Servers]\nDirectoryServer=127.0.0.2\nVersionServer=127.0.0.1\nDirectoryPort=" +
               std::to_string(port) + "\n[INet]\nPortMapping=0\n";
    }
    // The id from the "directory-registered ID" line; 0 before it.
    static uint32_t RegisteredId(const Side& side) {
        const std::string out = side.Out();
        const size_t at = out.find("\ndirectory-registered ");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + 22)));
    }
    // Starts a side with these arguments and waits for its registration;
    // the id it got, 0 if none came before the limit.
    static uint32_t StartRegistered(Side& side, const std::vector<std::string>& args) {
        side.Start(args);
        WaitUntil([&] { return RegisteredId(side) != 0 || side.Child().HasEnded(); }, kLimit);
        return RegisteredId(side);
    }

    ChildProcess directory_;
};

TEST_F(DirectoryCallTest, ACodecCallsARegisteredContactByItsIdAndAudioFlowsBothWays) {
    const int directory = StartDirectory();
    ASSERT_GT(directory, 0) << ReadFile(Path("directory.err"));
    Side studio(dir_, "studio"), reporter(dir_, "reporter");
    studio.Ini(ServersIni(directory));
    reporter.Ini(ServersIni(directory));

    const uint32_t id = StartRegistered(studio, {"--listen", std::to_string(port_), "--register"});
    ASSERT_NE(id, 0u) << studio.Report();

    // The reporter registers too (another id), and calls the studio's.
    reporter.Start({"--register", "--call-entry", std::to_string(id)});
    RunCall(studio, reporter, std::chrono::milliseconds(1500));
    EXPECT_TRUE(reporter.HasLine("call 127.0.0.1:" + std::to_string(port_))) << reporter.Report();
    EXPECT_NE(RegisteredId(reporter), 0u) << reporter.Report();
    EXPECT_NE(RegisteredId(reporter), id);
    HangUp(reporter, studio);
    // Each side recorded the other's tone.
    for (const Side* side : {&studio, &reporter}) {
        const Audio received = ReadWav(side->Path("call-received.wav"));
        EXPECT_TRUE(std::any_of(received.samples.begin(), received.samples.end(), [](int16_t s) {
            return s > 1000;
        })) << side->Report();
    }
}

// A phonebook entry linked to a directory contact is called by its name at
// the contact's current address, which the entry keeps; at start the
// phonebook takes the contacts' current names.
TEST_F(DirectoryCallTest, APhonebookEntryIsCalledByNameAtItsContactsCurrentAddress) {
    const int directory = StartDirectory();
    ASSERT_GT(directory, 0) << ReadFile(Path("directory.err"));
    Side studio(dir_, "studio"), reporter(dir_, "reporter");
    studio.Ini(ServersIni(directory));
    reporter.Ini(ServersIni(directory));

    const uint32_t id = StartRegistered(studio, {"--listen", std::to_string(port_), "--register"});
    ASSERT_NE(id, 0u) << studio.Report();
    // The reporter's own id comes first: without one it fetches no contacts.
    ASSERT_NE(StartRegistered(reporter, {"--register"}), 0u) << reporter.Report();
    ASSERT_TRUE(reporter.Stop());

    // Two entries for the studio's contact: the one called is named as the
    // contact ("Kestrel", the name a registration gives) and holds a stale
    // address; the other has an old name.
    const std::string book = reporter.Path("work/My Phonebook.Pb");
    uint32_t called = 0;
    {
        CPhonebook phonebook;
        phonebook.SetFile(book);
        PhonebookEntry entry = PhonebookEntry::Blank();
        entry.Kind = DK_INTERNET;
        entry.DirectoryId = static_cast<int32_t>(id);
        PhonebookEntry::SetText(entry.InetAddress, "192.0.2.1");
        entry.InetPort = 5007;
        PhonebookEntry::SetText(entry.Name, "Kestrel");
        called = phonebook.Add(entry);
        PhonebookEntry::SetText(entry.Name, "Old studio name");
        phonebook.Add(entry);
        ASSERT_TRUE(phonebook.Save()) << phonebook.LastError();
    }

    // The same codec (its folder, settings and registry) started again.
    Side again(dir_, "reporter");
    again.Ini(ServersIni(directory));
    again.Start({"--call-entry", "Kestrel"});
    RunCall(studio, again, std::chrono::milliseconds(1000));
    EXPECT_TRUE(again.HasLine("call 127.0.0.1:" + std::to_string(port_))) << again.Report();
    HangUp(again, studio);

    CPhonebook phonebook;
    phonebook.SetFile(book);
    ASSERT_TRUE(phonebook.Load(true));
    ASSERT_EQ(phonebook.Entries().size(), 2u);
    for (const PhonebookEntry& entry : phonebook.Entries()) {
        EXPECT_EQ(PhonebookEntry::Text(entry.Name), "Kestrel");
        if (entry.EntryId != called) continue;
        EXPECT_EQ(PhonebookEntry::Text(entry.InetAddress), "127.0.0.1");
        EXPECT_EQ(entry.InetPort, port_);
    }
}

TEST_F(DirectoryCallTest, AnUnknownContactIsReportedAndNothingIsCalled) {
    const int directory = StartDirectory();
    ASSERT_GT(directory, 0) << ReadFile(Path("directory.err"));
    Side reporter(dir_, "reporter");
    reporter.Ini(ServersIni(directory));
    reporter.Start({"--call-entry", "4242"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return reporter.Err().find("Unable to connect") != std::string::npos ||
                   reporter.Child().HasEnded();
        },
        kLimit))
        << reporter.Report();
    EXPECT_FALSE(reporter.HasLine("call ")) << reporter.Report();
    EXPECT_TRUE(reporter.Stop());
}

}  // namespace
}  // namespace kestrel::calltest
