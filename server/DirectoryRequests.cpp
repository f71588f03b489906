// CDirectoryRequests: answers the requests of the Shared Directory conversation.
#include "DirectoryRequests.h"

#include <algorithm>
#include <string_view>

namespace kestrel {
namespace {

// Longest value of any request line: a debug piece of 3900 characters.
constexpr size_t kMaxValue = 3900;
// Limits on key length, on the ids in one getbulk, and on the search text and the short debug
// fields.
constexpr size_t kMaxKey = 32;
constexpr size_t kMaxBulkIds = 50;
constexpr size_t kMaxShortText = 512;

// How IsValid checks a value: free text, "0" or "1", a decimal uint32, a port up to 65535, or a
// dotted IPv4 address.
enum class Kind { kText, kFlag, kNumber, kPort, kAddress };

struct EditableField {
    std::string_view key;
    Kind kind;
    size_t maxLength;
};

// The fields a user stores with "setentry". The server keeps "ipaddress"
// and "connection" itself (from "updateip"); "disabled", "message" and
// "readonly" are the operator's.
constexpr EditableField kEditable[] = {
    {"name", Kind::kText, 64},         {"company", Kind::kText, 64},    {"location", Kind::kText, 64},
    {"description", Kind::kText, 512}, {"phone", Kind::kText, 32},      {"mobile", Kind::kText, 32},
    {"email", Kind::kText, 128},       {"website", Kind::kText, 128},   {"isdn1", Kind::kText, 32},
    {"isdn2", Kind::kText, 32},        {"invisible", Kind::kFlag, 1},   {"active", Kind::kFlag, 1},
    {"useinet", Kind::kFlag, 1},       {"useisdn", Kind::kFlag, 1},     {"temp", Kind::kFlag, 1},
    {"portnumber", Kind::kPort, 5},    {"localip", Kind::kAddress, 15}, {"secid", Kind::kNumber, 10},
    {"version", Kind::kNumber, 10},
};

// The only fields "search" may look in; any other field name is refused.
constexpr std::string_view kSearchFields[] = {"name", "location", "description"};

// A key is 1 to 32 ASCII letters, digits or underscores.
bool IsKeyText(std::string_view key) {
    return !key.empty() && key.size() <= kMaxKey && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Printable 8-bit text; a tab stands for a line break in the user's texts,
// a backspace for one in a debug text.
bool IsValueText(std::string_view value) {
    return value.size() <= kMaxValue && std::all_of(value.begin(), value.end(), [](char c) {
               const auto u = static_cast<unsigned char>(c);
               // Bytes 0x80 and above pass, so 8-bit text is kept; control characters other than
               // tab and backspace, and DEL, are refused.
               return u == '\t' || u == '\b' || (u >= 0x20 && u != 0x7F);
           });
}

// ParseDirectoryId decides which digits are accepted; the value is then capped at max.
bool IsNumber(std::string_view text, uint32_t max) {
    uint32_t value = 0;
    return ParseDirectoryId(text, value) && value <= max;
}

// A dotted IPv4 address in its plain form ("a.b.c.d", each 0 to 255).
bool IsDottedAddress(std::string_view text) {
    int parts = 0;
    while (true) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.size() > 3 || !IsNumber(part, 255)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool IsValid(const EditableField& field, std::string_view value) {
    if (value.empty()) return true;  // removes the field
    // Length is checked before kind, so a flag of "00" fails on its length of 2 against the limit
    // of 1.
    if (value.size() > field.maxLength) return false;
    switch (field.kind) {
        case Kind::kText:
            return true;
        case Kind::kFlag:
            return value == "0" || value == "1";
        case Kind::kNumber:
            return IsNumber(value, UINT32_MAX);
        case Kind::kPort:
            return IsNumber(value, 65535);
        case Kind::kAddress:
            return IsDottedAddress(value);
    }
    return false;
}

// A missing key reads as empty, so callers treat an absent line and an empty one alike.
std::string Get(const DirectoryEntry& request, const char* key) {
    const auto it = request.find(key);
    return it == request.end() ? std::string() : it->second;
}

bool GetId(const DirectoryEntry& request, const char* key, uint32_t& id) {
    const auto it = request.find(key);
    return it != request.end() && ParseDirectoryId(it->second, id);
}

// Every refusal is one text, with response "error" and the reason as its result.
std::vector<CDirectoryText> Refuse(std::string_view reason) {
    CDirectoryText text;
    text.AddLine("response", "error");
    text.AddLine("result", reason);
    return {text};
}

CDirectoryText Simple(const char* response, std::string_view result) {
    CDirectoryText text;
    text.AddLine("response", response);
    text.AddLine("result", result);
    return text;
}

}  // namespace

// store_ keeps a reference, so the store must outlive this object. inviter_ may be empty, in which
// case GetEntry sends no invitations.
CDirectoryRequests::CDirectoryRequests(CDirectoryStore& store, DirectoryRequestsConfig config,
                                       PinholeInviter inviter)
    : store_(store), config_(std::move(config)), inviter_(std::move(inviter)) {}

// A linear search of kEditable; maxLength is set only when the function returns true.
bool CDirectoryRequests::IsEditableField(const std::string& key, size_t& maxLength) {
    for (const EditableField& field : kEditable) {
        if (field.key == key) {
            maxLength = field.maxLength;
            return true;
        }
    }
    return false;
}

// Every key and value is checked before any command runs, so one bad line refuses the whole
// request. The "command" line then picks the handler, and peerAddress is used only by updateip.
// The texts come back in the order they are to be sent.
std::vector<CDirectoryText> CDirectoryRequests::Answer(const DirectoryEntry& request,
                                                       const std::string& peerAddress) {
    for (const auto& [key, value] : request) {
        if (!IsKeyText(key)) return Refuse("bad key");
        if (!IsValueText(value)) return Refuse("bad value of " + key);
    }
    const std::string command = Get(request, "command");
    if (command == "search") return Search(request);
    if (command == "getentry") return GetEntry(request);
    if (command == "getbulk") return GetBulk(request);
    if (command == "setentry") return SetEntry(request);
    if (command == "updateip") return UpdateIp(request, peerAddress);
    if (command == "setdebug") return SetDebug(request);
    if (command == "update") return Update(request);
    return Refuse("unknown command");
}

CDirectoryText CDirectoryRequests::EntryAnswer(const char* response, const DirectoryEntry& entry) {
    CDirectoryText text;
    text.AddLine("response", response);
    text.AddEntry(entry);  // stored fields are bounded, so the entry fits
    return text;
}

// Id 0 is refused here, which is why SetEntry deals with 0 (a new entry) before calling this. A
// missing "secret" reaches the store as an empty string.
bool CDirectoryRequests::Authorised(const DirectoryEntry& request, const char* idKey, uint32_t& id,
                                    std::string& reason) {
    if (!GetId(request, idKey, id) || id == 0) {
        reason = std::string("bad ") + idKey;
        return false;
    }
    if (!store_.CheckSecret(id, Get(request, "secret"))) {
        reason = "not allowed";
        return false;
    }
    return true;
}

// Searches one allowed field for 1 to 512 characters. "type" equal to "inet" is passed to the
// store as a flag, along with the MaxSearchResults cap. Each id the store can still read gives one
// searchresult, and a final "done" text always ends the list, even when nothing matched.
std::vector<CDirectoryText> CDirectoryRequests::Search(const DirectoryEntry& request) {
    const std::string field = Get(request, "field");
    const std::string text = Get(request, "search");
    if (std::find(std::begin(kSearchFields), std::end(kSearchFields), field) == std::end(kSearchFields)) {
        return Refuse("bad field");
    }
    if (text.empty() || text.size() > kMaxShortText) return Refuse("bad search");
    std::vector<CDirectoryText> answers;
    DirectoryEntry entry;
    for (const uint32_t id :
         store_.Search(field, text, Get(request, "type") == "inet", config_.MaxSearchResults)) {
        if (store_.GetEntry(id, entry)) answers.push_back(EntryAnswer("searchresult", entry));
    }
    answers.push_back(Simple("searchresult", "done"));
    return answers;
}

std::vector<CDirectoryText> CDirectoryRequests::GetEntry(const DirectoryEntry& request) {
    uint32_t id = 0;
    if (!GetId(request, "entry", id) || id == 0) return Refuse("bad entry");
    DirectoryEntry entry;
    // An unknown id is an ordinary answer, not an error.
    if (!store_.GetEntry(id, entry)) return {Simple("getentryresult", "notfound")};
    uint32_t asker = 0;
    // An invitation is sent only when an inviter is set, the entry looked up is registered as
    // "pinhole", and the asker gave a non-zero id of its own that differs from the one looked up.
    if (inviter_ && Get(entry, "connection") == "pinhole" && GetId(request, "myid", asker) && asker != 0 &&
        asker != id) {
        DirectoryEntry asking;
        store_.GetEntry(asker, asking);
        const auto party = [](uint32_t partyId, const DirectoryEntry& fields) {
            uint32_t port = 0;
            // A missing, non-numeric or out-of-range portnumber becomes 0.
            if (!ParseDirectoryId(Get(fields, "portnumber"), port) || port > 65535) port = 0;
            return PinholeParty{partyId, Get(fields, "localip"), Get(fields, "ipaddress"),
                                static_cast<int>(port)};
        };
        // The asker is passed first and the entry looked up second.
        inviter_(party(asker, asking), party(id, entry));
    }
    return {EntryAnswer("getentryresult", entry)};
}

std::vector<CDirectoryText> CDirectoryRequests::GetBulk(const DirectoryEntry& request) {
    std::vector<uint32_t> ids;
    // Ids arrive under the keys "0", "1", "2", ..., and reading stops at the first missing number,
    // so the keys "0", "1" and "3" yield only two ids.
    for (size_t i = 0;; ++i) {
        const auto it = request.find(std::to_string(i));
        if (it == request.end()) break;
        uint32_t id = 0;
        if (!ParseDirectoryId(it->second, id) || id == 0) return Refuse("bad id");
        // At most 50 ids are taken; a 51st refuses the whole request.
        if (ids.size() == kMaxBulkIds) return Refuse("too many ids");
        ids.push_back(id);
    }
    std::vector<CDirectoryText> answers;
    DirectoryEntry entry;
    for (const uint32_t id : ids) {
        // Unknown ids are skipped, so the answer may hold fewer entries than there were ids;
        // "done" always ends it.
        if (store_.GetEntry(id, entry)) answers.push_back(EntryAnswer("getbulkresult", entry));
    }
    answers.push_back(Simple("getbulkresult", "done"));
    return answers;
}

// Only the fields listed in kEditable are copied, including empty values, which clear a field;
// every other key is ignored, so ipaddress and connection cannot be set this way. Entry 0 creates
// an entry with no secret check and returns its id and new secret. Any other id must pass
// Authorised.
std::vector<CDirectoryText> CDirectoryRequests::SetEntry(const DirectoryEntry& request) {
    uint32_t id = 0;
    // Unlike in Authorised, 0 is accepted here, because it asks for a new entry.
    if (!GetId(request, "entry", id)) return Refuse("bad entry");
    DirectoryEntry fields;
    for (const EditableField& field : kEditable) {
        const auto it = request.find(std::string(field.key));
        if (it == request.end()) continue;
        if (!IsValid(field, it->second)) return Refuse("bad value of " + it->first);
        fields.emplace(it->first, it->second);
    }
    CDirectoryText answer;
    answer.AddLine("response", "setentryresult");
    if (id == 0) {
        std::string secret;
        if (!store_.CreateEntry(fields, id, secret)) return Refuse("not stored");
        answer.AddNumber("entry", id);
        answer.AddLine("result", "ok");
        answer.AddLine("secret", secret);
        return {answer};
    }
    std::string reason;
    // Authorised reads the same "entry" key again and also checks the secret.
    if (!Authorised(request, "entry", id, reason)) return Refuse(reason);
    if (!store_.SetFields(id, fields)) return Refuse("not stored");
    answer.AddNumber("entry", id);
    answer.AddLine("result", "ok");
    return {answer};
}

std::vector<CDirectoryText> CDirectoryRequests::UpdateIp(const DirectoryEntry& request,
                                                         const std::string& peerAddress) {
    uint32_t id = 0;
    std::string reason;
    if (!Authorised(request, "entry", id, reason)) return Refuse(reason);
    const std::string port = Get(request, "portnumber");
    const std::string connection = Get(request, "connection");
    const std::string local = Get(request, "localip");
    // A port, when given, must be a number up to 65535 other than "0".
    if (!port.empty() && (!IsNumber(port, 65535) || port == "0")) return Refuse("bad portnumber");
    if (!connection.empty() && connection != "pinhole" && connection != "standard")
        return Refuse("bad connection");
    if (!local.empty() && !IsDottedAddress(local)) return Refuse("bad localip");
    // The address stored is the one the connection came from, not one the client reports.
    // connection defaults to "standard" when it is not sent.
    DirectoryEntry fields{{"ipaddress", peerAddress},
                          {"connection", connection.empty() ? "standard" : connection}};
    // portnumber and localip are written only when the request carries them.
    if (!port.empty()) fields["portnumber"] = port;
    if (!local.empty()) fields["localip"] = local;
    if (!store_.SetFields(id, fields)) return Refuse("not stored");
    return {Simple("updateipresult", "ok")};
}

std::vector<CDirectoryText> CDirectoryRequests::SetDebug(const DirectoryEntry& request) {
    uint32_t id = 0;
    std::string reason;
    // Debug uploads name their entry with "globalid" rather than "entry".
    if (!Authorised(request, "globalid", id, reason)) return Refuse(reason);
    const std::string part = Get(request, "partid");
    if (!IsNumber(part, 32767)) return Refuse("bad partid");
    // stoi stays within int range here, since IsNumber already capped the part at 32767.
    const int partId = std::stoi(part);
    const auto piece = request.find("longinfo");
    // A request with "longinfo" adds one piece of text under its part id. A request without it
    // closes the upload: type, shortinfo, name and versionstr are each checked against 512
    // characters, and then the whole request goes to the store.
    if (piece != request.end()) {
        if (!store_.AddDebugPart(id, partId, piece->second)) return Refuse("too much debug text");
    } else {
        for (const char* key : {"type", "shortinfo", "name", "versionstr"}) {
            if (Get(request, key).size() > kMaxShortText) return Refuse(std::string("bad value of ") + key);
        }
        if (!store_.CloseDebug(id, partId, request)) return Refuse("not stored");
    }
    return {Simple("setdebugresult", "ok")};
}

// Always answers with result "0". newversionstr is added only when a version text is configured
// and either no version number is set or the request's "version" parses to a value below it. With
// NewVersionNumber 320, a codec at 310 gets the text, while one at 320, or one that sends no
// version, does not.
std::vector<CDirectoryText> CDirectoryRequests::Update(const DirectoryEntry& request) {
    CDirectoryText answer;
    answer.AddLine("response", "updateresult");
    answer.AddLine("result", "0");
    uint32_t version = 0;
    const bool older = config_.NewVersionNumber == 0 || (ParseDirectoryId(Get(request, "version"), version) &&
                                                         version < config_.NewVersionNumber);
    if (!config_.NewVersionText.empty() && older) answer.AddLine("newversionstr", config_.NewVersionText);
    return {answer};
}

}  // namespace kestrel
