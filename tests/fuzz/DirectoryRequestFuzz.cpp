// Fuzz target: the directory server's request handling, from the deciphered
// byte stream through the message reader to the answers, over an in-memory
// database. The input is a series of requests; changes made by one are seen
// by the next, and every stored entry must stay within the field rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DirectoryRequests.h"
#include "DirectoryStore.h"
#include "net/proto/DirectoryEntry.h"
#include "net/proto/DirectoryReceiver.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The store is opened once and kept for the whole process, so entries written by earlier
    // requests stay visible to later ones, and nothing is written to disk.
    static CDirectoryStore* store = [] {
        auto* s = new CDirectoryStore;
        std::string error;
        if (!s->Open(":memory:", error)) std::abort();
        return s;
    }();
    // The callback gets each pair of parties the answers join; it aborts on a zero id, a party
    // paired with itself, or a contact port outside 0 to 65535.
    CDirectoryRequests requests(*store, DirectoryRequestsConfig{.NewVersionText = "V1.9a."},
                                [](const PinholeParty& asker, const PinholeParty& contact) {
                                    if (asker.Id == 0 || contact.Id == 0 || asker.Id == contact.Id ||
                                        contact.Port < 0 || contact.Port > 65535) {
                                        std::abort();
                                    }
                                });
    // The transform leaves the bytes as they are and succeeds only when the count it is given is a
    // multiple of 16.
    CDirectoryReceiver receiver([](uint8_t*, size_t blocks) { return blocks % 16 == 0; });
    size_t at = 0;
    while (at < size || receiver.HasMessage()) {
        while (receiver.HasMessage()) {
            const DirectoryEntry request = ParseDirectoryText(receiver.Message());
            // One request may give several answers; each must frame to whole 16-byte blocks of at
            // most 4096 bytes and carry a response field, and a secret may appear only with an
            // entry.
            for (const CDirectoryText& answer : requests.Answer(request, "192.0.2.1")) {
                const std::vector<uint8_t> framed = answer.FrameFilled();
                if (framed.size() % 16 != 0 || framed.size() > 4096) std::abort();
                const DirectoryEntry fields = ParseDirectoryText(answer.Lines());
                if (fields.count("response") == 0 ||
                    (fields.count("secret") > 0 && fields.count("entry") == 0)) {
                    std::abort();
                }
                uint32_t id = 0;
                const auto entry = fields.find("entry");
                DirectoryEntry stored;
                // When an answer names a stored entry, every stored field other than id, ipaddress
                // and connection must be editable, non-empty and within its length limit.
                if (entry != fields.end() && ParseDirectoryId(entry->second, id) &&
                    store->GetEntry(id, stored)) {
                    for (const auto& [key, value] : stored) {
                        size_t maxLength = 0;
                        const bool kept = key == "id" || key == "ipaddress" || key == "connection";
                        if (!kept && (!CDirectoryRequests::IsEditableField(key, maxLength) ||
                                      value.size() > maxLength || value.empty())) {
                            std::abort();
                        }
                    }
                }
            }
            receiver.PopMessage();
        }
        if (at == size || receiver.Stuck()) break;
        // The whole rest of the input is offered at once, and at moves on by as many bytes as Feed
        // took.
        at += receiver.Feed(data + at, size - at);
    }
    return 0;
}
