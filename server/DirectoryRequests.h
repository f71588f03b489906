// CDirectoryRequests: answers the requests of the Shared Directory conversation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DirectoryStore.h"
#include "net/proto/DirectoryEntry.h"
#include "net/proto/DirectoryText.h"

namespace kestrel {

struct DirectoryRequestsConfig {
    // The newest program's version text for "update" answers; empty: none.
    std::string NewVersionText;
    // When non-zero, the text is offered only to programs older than this
    // version number.
    uint32_t NewVersionNumber = 0;
    // Entries one search answers at most.
    size_t MaxSearchResults = 100;
};

// One of two codecs to invite, as its directory entry has it: its id, its
// address inside its own network ("localip") and where it is reached from
// outside ("ipaddress", "portnumber"; empty and 0 when missing).
struct PinholeParty {
    uint32_t Id = 0;
    std::string LocalAddress;
    std::string PublicAddress;
    int Port = 0;
};

// Called when a codec asks for a contact that is reached through a pinhole
// ("connection" = "pinhole"): the two should be invited to punch towards
// each other.
using PinholeInviter = std::function<void(const PinholeParty& asker, const PinholeParty& contact)>;

// Turns one request message into its answer messages. Every field is
// checked (known keys, lengths, characters, numbers) before anything is
// stored; a request that changes an entry ("setentry" of an existing entry,
// "updateip", "setdebug") must carry the entry's secret, which the first
// "setentry" (entry 0) creates and returns in its "secret" line. A refused
// request is answered with "response" = "error" and the reason in "result",
// and changes nothing.
//
// One thread uses an object (the server's).
class CDirectoryRequests {
public:
    CDirectoryRequests(CDirectoryStore& store, DirectoryRequestsConfig config, PinholeInviter inviter = {});

    // The answers, in order, to the request from a peer at peerAddress
    // (dotted IPv4 text, recorded by "updateip").
    std::vector<CDirectoryText> Answer(const DirectoryEntry& request, const std::string& peerAddress);

    // Whether a field may be sent in "setentry", and the longest value it takes.
    static bool IsEditableField(const std::string& key, size_t& maxLength);

private:
    std::vector<CDirectoryText> Search(const DirectoryEntry& request);
    std::vector<CDirectoryText> GetEntry(const DirectoryEntry& request);
    std::vector<CDirectoryText> GetBulk(const DirectoryEntry& request);
    std::vector<CDirectoryText> SetEntry(const DirectoryEntry& request);
    std::vector<CDirectoryText> UpdateIp(const DirectoryEntry& request, const std::string& peerAddress);
    std::vector<CDirectoryText> SetDebug(const DirectoryEntry& request);
    std::vector<CDirectoryText> Update(const DirectoryEntry& request);
    bool Authorised(const DirectoryEntry& request, const char* idKey, uint32_t& id, std::string& reason);
    // The answer message holding an entry (its fields are cut to fit).
    static CDirectoryText EntryAnswer(const char* response, const DirectoryEntry& entry);

    CDirectoryStore& store_;
    DirectoryRequestsConfig config_;
    PinholeInviter inviter_;
};

}  // namespace kestrel
