// CHttpMessage: an HTTP request or answer as text, for UPnP gateways.
#include "net/proto/HttpMessage.h"

#include <cctype>
#include <string>

namespace kestrel {
namespace {

// Each char is converted to unsigned char before tolower, because passing a negative char value to
// tolower is undefined.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

bool CHttpMessage::StartRequest(std::string_view line) {
    text_.clear();
    // The text is cleared first. A line that is too long is still stored in part, and the call
    // then returns false.
    return Append(std::string(line) + "\r\n");
}

bool CHttpMessage::AddHeader(std::string_view name, std::string_view value) {
    const std::string line = std::string(name) + ": " + std::string(value) + "\r\n";
    // One byte of kCapacity is always kept unused. Unlike Append, a header is either added whole
    // or not at all.
    if (text_.size() + line.size() > kCapacity - 1) return false;
    text_ += line;
    return true;
}

bool CHttpMessage::AddHeader(std::string_view name, long value) {
    return AddHeader(name, std::to_string(value));
}

bool CHttpMessage::Append(std::string_view raw) {
    // This cannot go negative, because no method lets text_ grow beyond kCapacity - 1. substr caps
    // the copy at what remains.
    const size_t room = kCapacity - 1 - text_.size();
    text_.append(raw.substr(0, room));
    return raw.size() <= room;
}

size_t CHttpMessage::HeaderEnd() const {
    // The separators are tried in this order over the whole text, so a "\r\n\r\n" anywhere wins
    // over an earlier "\n\n".
    for (const std::string_view end : {"\r\n\r\n", "\n\r\n\r", "\n\n"}) {
        const size_t at = text_.find(end);
        if (at != std::string::npos) return at + end.size();
    }
    return std::string::npos;
}

std::string CHttpMessage::Header(std::string_view name) const {
    const size_t end = HeaderEnd();
    const std::string_view head = std::string_view(text_).substr(0, end);
    for (size_t line = 0; line < head.size();) {
        const size_t stop = head.find('\n', line);
        const std::string_view text =
            head.substr(line, stop == std::string_view::npos ? head.size() - line : stop - line);
        // The colon must follow the name directly; "Name : x" does not match.
        if (text.size() > name.size() && text[name.size()] == ':' &&
            EqualNoCase(text.substr(0, name.size()), name)) {
            size_t from = name.size() + 1;
            while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
            std::string value(text.substr(from));
            // A CR LF line ending leaves a CR at the end of the value, which is cut here.
            if (const size_t cr = value.find('\r'); cr != std::string::npos) value.resize(cr);
            if (value.size() > 255) value.resize(255);
            return value;
        }
        if (stop == std::string_view::npos) break;
        line = stop + 1;
    }
    return {};
}

int CHttpMessage::StatusCode() const {
    // Ten bytes are the least for "HTTP/1.x" plus a blank and one digit at index 9.
    if (text_.size() < 10 || !EqualNoCase(std::string_view(text_).substr(0, 7), "http/1.")) return -1;
    int code = 0;
    size_t i = 9;
    if (!std::isdigit(static_cast<unsigned char>(text_[i]))) return -1;
    // Reading stops once code reaches 100000, so at most six digits are read and the int cannot
    // overflow.
    for (; i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])) && code < 100000; ++i)
        code = code * 10 + (text_[i] - '0');
    return code;
}

std::string_view CHttpMessage::Body() const {
    const size_t end = HeaderEnd();
    // While the header is incomplete there is no body, so an empty view is returned rather than
    // the whole text.
    return end == std::string::npos ? std::string_view() : std::string_view(text_).substr(end);
}

}  // namespace kestrel
