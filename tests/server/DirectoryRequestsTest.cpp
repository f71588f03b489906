/*
 * Drives CDirectoryRequests over an in-memory CDirectoryStore and reads each answer back as a
 * field map. The tests cover registration and its secret, field checks, malformed requests,
 * getentry and getbulk, search, updateip with the pinhole invitations it triggers, pieced debug
 * uploads, and version offers. The fixture captures every invitation callback in invitations_. It
 * also reads the store directly to confirm what a request did or did not store.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "DirectoryRequests.h"
#include "DirectoryStore.h"
#include "net/proto/DirectoryEntry.h"

namespace kestrel {
namespace {

// The requests over an in-memory store; answers read back as fields.
class DirectoryRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // ":memory:" gives each test a fresh, empty database, which is why entry counts start at
        // zero.
        ASSERT_TRUE(store_.Open(":memory:", error)) << error;
        MakeRequests({});
    }
    void MakeRequests(DirectoryRequestsConfig config) {
        // Replaces the handler, so a test can switch config mid-test. The lambda only records each
        // asker/contact pair so tests can inspect them.
        requests_ = std::make_unique<CDirectoryRequests>(
            store_, config, [this](const PinholeParty& asker, const PinholeParty& contact) {
                invitations_.emplace_back(asker, contact);
            });
    }

    std::vector<DirectoryEntry> Ask(const DirectoryEntry& request, const std::string& peer = "198.51.100.7") {
        std::vector<DirectoryEntry> answers;
        // Each CDirectoryText the handler returns becomes one field map, in order. Streamed
        // replies therefore end with their "done" answer last.
        for (const CDirectoryText& text : requests_->Answer(request, peer)) {
            answers.push_back(ParseDirectoryText(text.Lines()));
        }
        return answers;
    }
    DirectoryEntry AskOne(const DirectoryEntry& request, const std::string& peer = "198.51.100.7") {
        const std::vector<DirectoryEntry> answers = Ask(request, peer);
        EXPECT_EQ(answers.size(), 1u);
        // On no answer it returns an empty entry. Later at() calls then throw, and the test fails
        // rather than reading past the end.
        return answers.empty() ? DirectoryEntry{} : answers[0];
    }

    // A first registration: the new id and its secret.
    std::pair<uint32_t, std::string> Register(DirectoryEntry fields) {
        fields["command"] = "setentry";
        // Entry "0" asks for a new registration rather than a change to an existing one.
        fields["entry"] = "0";
        const DirectoryEntry answer = AskOne(fields);
        EXPECT_EQ(answer.at("response"), "setentryresult");
        uint32_t id = 0;
        EXPECT_TRUE(ParseDirectoryId(answer.at("entry"), id));
        EXPECT_NE(id, 0u);
        EXPECT_EQ(answer.count("secret"), 1u);
        return {id, answer.count("secret") ? answer.at("secret") : ""};
    }
    // Reads straight from the store, bypassing the request handler, so refused requests can be
    // shown to have stored nothing.
    DirectoryEntry Stored(uint32_t id) {
        DirectoryEntry entry;
        EXPECT_TRUE(store_.GetEntry(id, entry));
        return entry;
    }

    CDirectoryStore store_;
    std::unique_ptr<CDirectoryRequests> requests_;
    std::vector<std::pair<PinholeParty, PinholeParty>> invitations_;
};

TEST_F(DirectoryRequestsTest, FirstSetEntryRegistersAndGivesASecretThatLaterChangesNeed) {
    const auto [id, secret] = Register({{"name", "Studio A"}, {"email", "a@example.org"}, {"active", "1"}});
    // The secret handed out on registration is 32 characters long.
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(Stored(id).at("name"), "Studio A");
    const auto [other, otherSecret] = Register({{"name", "Studio B"}});
    EXPECT_NE(other, id);
    EXPECT_NE(otherSecret, secret);

    // With the secret: stored. Without it, or with another entry's: refused,
    // nothing stored.
    struct Case {
        const char* name;
        const char* secret;
        bool stored;
    };
    const Case cases[] = {{"own secret", secret.c_str(), true},
                          {"no secret", nullptr, false},
                          {"empty secret", "", false},
                          {"other entry's secret", otherSecret.c_str(), false},
                          {"secret with a changed digit", "x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own name. A stored name therefore shows exactly which request got
        // through.
        DirectoryEntry request{{"command", "setentry"}, {"entry", std::to_string(id)}, {"name", c.name}};
        if (c.secret != nullptr) request["secret"] = c.secret;
        const DirectoryEntry answer = AskOne(request);
        if (c.stored) {
            EXPECT_EQ(answer.at("response"), "setentryresult");
            EXPECT_EQ(answer.at("entry"), std::to_string(id));
            EXPECT_EQ(answer.count("secret"), 0u);
            EXPECT_EQ(Stored(id).at("name"), c.name);
        } else {
            EXPECT_EQ(answer.at("response"), "error");
            // A refused request must leave the previous case's name in place.
            EXPECT_NE(Stored(id).at("name"), c.name);
        }
    }
    // An id nobody registered cannot be claimed.
    const DirectoryEntry unknown =
        AskOne({{"command", "setentry"}, {"entry", "999"}, {"name", "x"}, {"secret", secret}});
    EXPECT_EQ(unknown.at("response"), "error");
    EXPECT_FALSE(store_.Exists(999));
    // Only the two registrations exist, so the refused claim on id 999 created nothing.
    EXPECT_EQ(store_.EntryCount(), 2u);
}

TEST_F(DirectoryRequestsTest, SetEntryChecksEveryFieldAndKeepsTheServersOwn) {
    const auto [id, secret] = Register({{"name", "Reporter"}});
    struct Case {
        const char* field;
        std::string value;
    };
    // Each case sends one bad field: an over-long name (65) or description (513), an out-of-range
    // flag or port, a malformed or hex dotted address, a non-numeric secid, or a control
    // character.
    const Case bad[] = {
        {"name", std::string(65, 'n')},
        {"description", std::string(513, 'd')},
        {"active", "2"},
        {"portnumber", "65536"},
        {"portnumber", "-1"},
        {"localip", "10.0.0.256"},
        {"localip", "10.0.0"},
        {"localip", "0x0A.0.0.1"},
        {"secid", "12a"},
        {"name", "bell\x07"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        const DirectoryEntry answer = AskOne(
            {{"command", "setentry"}, {"entry", std::to_string(id)}, {"secret", secret}, {c.field, c.value}});
        EXPECT_EQ(answer.at("response"), "error");
        // The name registered above is still there, so the bad request changed nothing.
        EXPECT_EQ(Stored(id).at("name"), "Reporter");
    }
    // Fields the server keeps, or does not know, are not taken from the user;
    // an empty value removes a field; a tab (a line break) is kept.
    const DirectoryEntry answer = AskOne({{"command", "setentry"},
                                          {"entry", std::to_string(id)},
                                          {"secret", secret},
                                          {"name", ""},
                                          {"description", "line one\tline two"},
                                          {"ipaddress", "203.0.113.9"},
                                          {"readonly", "1"},
                                          {"disabled", "banned"},
                                          {"favourite", "x"},
                                          {"portnumber", "5007"},
                                          {"version", "67590"}});
    EXPECT_EQ(answer.at("response"), "setentryresult");
    // The stored entry is compared whole. The empty name removed the field, and ipaddress,
    // readonly, disabled and favourite were dropped. The server adds id itself.
    EXPECT_EQ(Stored(id), (DirectoryEntry{{"id", std::to_string(id)},
                                          {"description", "line one\tline two"},
                                          {"portnumber", "5007"},
                                          {"version", "67590"}}));
}

TEST_F(DirectoryRequestsTest, MalformedRequestsAreRefused) {
    // Each case is refused: no or unknown command, missing, negative or over-32-bit id, a newline,
    // an invalid key, a 3901-character value, a search on email, or an empty search text.
    const std::vector<DirectoryEntry> bad = {
        {},
        {{"command", "dropall"}},
        {{"command", "getentry"}},
        {{"command", "getentry"}, {"entry", "-3"}},
        {{"command", "getentry"}, {"entry", "4294967296"}},
        {{"command", "getentry"}, {"entry", "1"}, {"name", "a\nb"}},
        {{"command", "getentry"}, {"entry", "1"}, {"bad key!", "x"}},
        {{"command", "getentry"}, {"entry", "1"}, {"name", std::string(3901, 'x')}},
        {{"command", "search"}, {"search", "x"}, {"field", "email"}},
        {{"command", "search"}, {"search", ""}, {"field", "name"}},
        {{"command", "updateip"}, {"entry", "1"}},
    };
    for (const DirectoryEntry& request : bad) {
        const DirectoryEntry answer = AskOne(request);
        // On failure the message names the command that was wrongly accepted.
        EXPECT_EQ(answer.at("response"), "error") << (request.count("command") ? request.at("command") : "");
        EXPECT_FALSE(answer.at("result").empty());
    }
    // No malformed request created an entry.
    EXPECT_EQ(store_.EntryCount(), 0u);
}

TEST_F(DirectoryRequestsTest, GetEntryAndGetBulk) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(Register({{"name", "User " + std::to_string(i)}}).first);

    const DirectoryEntry one =
        AskOne({{"command", "getentry"}, {"entry", std::to_string(ids[3])}, {"myid", "0"}});
    EXPECT_EQ(one.at("response"), "getentryresult");
    EXPECT_EQ(one.at("id"), std::to_string(ids[3]));
    EXPECT_EQ(one.at("name"), "User 3");
    EXPECT_EQ(one.count("secret"), 0u);
    // An unknown id is not an error. The answer is a getentryresult with no id field.
    const DirectoryEntry missing = AskOne({{"command", "getentry"}, {"entry", "77777"}});
    EXPECT_EQ(missing.at("response"), "getentryresult");
    EXPECT_EQ(missing.count("id"), 0u);

    // 26 ids as a client sends them: 25, then 1; an unknown id is skipped.
    for (const size_t first : {size_t{0}, size_t{25}}) {
        DirectoryEntry request{{"command", "getbulk"}, {"myid", "0"}, {"name", "me"}};
        const size_t count = first == 0 ? 25 : 1;
        for (size_t i = 0; i < count; ++i) request[std::to_string(i)] = std::to_string(ids[first + i]);
        // On the second round, key "0" holds ids[25] and key "1" an unknown id. That unknown id is
        // skipped, so 2 answers come back: one entry plus "done". The first round sends 25 ids and
        // gets 26 answers.
        if (first == 25) request["1"] = "77777";
        const std::vector<DirectoryEntry> answers = Ask(request);
        // Exactly one answer per known id plus the final "done" marker.
        ASSERT_EQ(answers.size(), count + 1);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(answers[i].at("response"), "getbulkresult");
            EXPECT_EQ(answers[i].at("id"), std::to_string(ids[first + i]));
        }
        EXPECT_EQ(answers.back().at("result"), "done");
    }
}

TEST_F(DirectoryRequestsTest, SearchByEachFieldSkipsInvisibleEntries) {
    Register(
        {{"name", "Radio North"}, {"location", "Bergen"}, {"description", "morning show"}, {"useinet", "1"}});
    Register({{"name", "Radio South"}, {"location", "Oslo"}, {"description", "sports desk"}});
    Register({{"name", "Hidden Radio"}, {"location", "Bergen"}, {"invisible", "1"}, {"useinet", "1"}});
    Register({{"name", "100% Music_"}, {"location", "Tromso"}});
    struct Case {
        const char* field;
        const char* text;
        const char* type;
        std::vector<std::string> names;
    };
    // "BERGEN" finding Bergen shows matching ignores case. "0%" and "_" match only the name that
    // literally contains them, so neither acts as a wildcard. Type "inet" keeps only useinet
    // entries, and Hidden Radio, being invisible, never appears.
    const Case cases[] = {
        {"name", "radio", "", {"Radio North", "Radio South"}},
        {"name", "radio", "inet", {"Radio North"}},
        {"location", "BERGEN", "", {"Radio North"}},
        {"description", "desk", "", {"Radio South"}},
        {"name", "0%", "", {"100% Music_"}},
        {"name", "_", "", {"100% Music_"}},
        {"name", "nobody", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ":" + c.text);
        const std::vector<DirectoryEntry> answers = Ask(
            {{"command", "search"}, {"search", c.text}, {"field", c.field}, {"type", c.type}, {"myid", "0"}});
        ASSERT_FALSE(answers.empty());
        // A stream always ends with this exact two-field entry, even when nothing matched.
        EXPECT_EQ(answers.back(), (DirectoryEntry{{"response", "searchresult"}, {"result", "done"}}));
        std::vector<std::string> names;
        // Collects every answer but the last, which is the done marker.
        for (size_t i = 0; i + 1 < answers.size(); ++i) names.push_back(answers[i].at("name"));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(DirectoryRequestsTest, UpdateIpRecordsTheAddressSeenAndAskingForAPinholeContactInvitesBoth) {
    const auto [caller, callerSecret] = Register({{"name", "Caller"}, {"localip", "192.168.1.20"}});
    const auto [callee, calleeSecret] = Register({{"name", "Callee"}});
    DirectoryEntry update{{"command", "updateip"}, {"entry", std::to_string(callee)}, {"portnumber", "5007"},
                          {"altport", "5000"},     {"connection", "pinhole"},         {"localip", "10.0.0.5"},
                          {"secret", calleeSecret}};
    EXPECT_EQ(AskOne(update, "203.0.113.50"),
              (DirectoryEntry{{"response", "updateipresult"}, {"result", "ok"}}));
    DirectoryEntry stored = Stored(callee);
    EXPECT_EQ(stored.at("ipaddress"), "203.0.113.50");
    EXPECT_EQ(stored.at("portnumber"), "5007");
    EXPECT_EQ(stored.at("localip"), "10.0.0.5");
    EXPECT_EQ(stored.at("connection"), "pinhole");

    // Someone else's secret changes nothing.
    update["secret"] = callerSecret;
    update["portnumber"] = "6000";
    // The peer also changes here, yet the stored ipaddress stays put. A refused update records
    // neither the port nor the address.
    EXPECT_EQ(AskOne(update, "203.0.113.66").at("response"), "error");
    EXPECT_EQ(Stored(callee).at("portnumber"), "5007");
    EXPECT_EQ(Stored(callee).at("ipaddress"), "203.0.113.50");

    // Asking for the callee invites both; a contact without a pinhole, or
    // an anonymous asker, invites nobody.
    AskOne({{"command", "getentry"}, {"entry", std::to_string(callee)}, {"myid", std::to_string(caller)}});
    // Each as its entry has it: the caller has reported no address yet.
    ASSERT_EQ(invitations_.size(), 1u);
    // The asker and contact fields are filled from their stored entries.
    const auto& [asker, contact] = invitations_[0];
    EXPECT_EQ(asker.Id, caller);
    EXPECT_EQ(asker.LocalAddress, "192.168.1.20");
    EXPECT_EQ(asker.PublicAddress, "");
    // The caller never sent a portnumber, so its port is 0.
    EXPECT_EQ(asker.Port, 0);
    EXPECT_EQ(contact.Id, callee);
    EXPECT_EQ(contact.LocalAddress, "10.0.0.5");
    EXPECT_EQ(contact.PublicAddress, "203.0.113.50");
    EXPECT_EQ(contact.Port, 5007);
    // The caller's entry has no pinhole connection and "myid" 0 is anonymous. So neither lookup
    // adds an invitation.
    AskOne({{"command", "getentry"}, {"entry", std::to_string(caller)}, {"myid", std::to_string(callee)}});
    AskOne({{"command", "getentry"}, {"entry", std::to_string(callee)}, {"myid", "0"}});
    EXPECT_EQ(invitations_.size(), 1u);
}

TEST_F(DirectoryRequestsTest, DebugUploadsArePiecedTogetherUnderTheirSecret) {
    const auto [id, secret] = Register({{"name", "Rack 3"}});
    // 3900 characters, one fewer than the 3901-character value the malformed-request test expects
    // to be refused.
    const std::string first(3900, 'a');
    const std::string second = "tail\bline";
    // Two longinfo pieces are sent under the same partid. The later request carrying shortinfo
    // then closes the upload.
    for (const std::string& piece : {first, second}) {
        EXPECT_EQ(AskOne({{"command", "setdebug"},
                          {"globalid", std::to_string(id)},
                          {"partid", "4711"},
                          {"longinfo", piece},
                          {"secret", secret}})
                      .at("response"),
                  "setdebugresult");
    }
    EXPECT_EQ(AskOne({{"command", "setdebug"},
                      {"globalid", std::to_string(id)},
                      {"name", "Rack 3"},
                      {"versionstr", "V1.8f."},
                      {"partid", "4711"},
                      {"type", "2"},
                      {"shortinfo", "port test"},
                      {"secret", secret}})
                  .at("response"),
              "setdebugresult");
    const std::vector<std::string> texts = store_.DebugTexts(id);
    ASSERT_EQ(texts.size(), 1u);
    // Compared with == so a failure prints only the length, not thousands of characters.
    EXPECT_TRUE(texts[0] == first + second) << texts[0].size();

    // Without the secret nothing is kept; a part number out of range is refused.
    EXPECT_EQ(
        AskOne(
            {{"command", "setdebug"}, {"globalid", std::to_string(id)}, {"partid", "1"}, {"longinfo", "x"}})
            .at("response"),
        "error");
    // 32768 is refused even with the right secret.
    EXPECT_EQ(AskOne({{"command", "setdebug"},
                      {"globalid", std::to_string(id)},
                      {"partid", "32768"},
                      {"longinfo", "x"},
                      {"secret", secret}})
                  .at("response"),
              "error");
    // Neither refused upload added a text.
    EXPECT_EQ(store_.DebugTexts(id).size(), 1u);
}

TEST_F(DirectoryRequestsTest, UpdateOffersTheNewVersionWhenThereIsOne) {
    const DirectoryEntry request{{"command", "update"}, {"version", "67590"}, {"versionstr", "V1.8f."}};
    // With no new version configured the answer is result "0" and carries no newversionstr.
    EXPECT_EQ(AskOne(request), (DirectoryEntry{{"response", "updateresult"}, {"result", "0"}}));
    // A version number of 0 still offers the text to a client that reports 67590.
    MakeRequests({.NewVersionText = "V1.9a.", .NewVersionNumber = 0});
    EXPECT_EQ(AskOne(request).at("newversionstr"), "V1.9a.");
    MakeRequests({.NewVersionText = "V1.9a.", .NewVersionNumber = 67590});
    // A number equal to the client's 67590 offers nothing. One higher, 67591, offers the text
    // again.
    EXPECT_EQ(AskOne(request).count("newversionstr"), 0u);
    MakeRequests({.NewVersionText = "V1.9a.", .NewVersionNumber = 67591});
    EXPECT_EQ(AskOne(request).at("newversionstr"), "V1.9a.");
}

}  // namespace
}  // namespace kestrel
