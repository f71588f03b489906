// CHttpMessage: an HTTP request or answer as text, for UPnP gateways.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// A text of at most kCapacity - 1 bytes. Requests are built line by line;
// answers are appended as they arrive and then read. Any thread; one at a
// time per object.
class CHttpMessage {
public:
    static constexpr size_t kCapacity = 51200;

    void Clear() { text_.clear(); }
    // Starts the text anew with the line and CR LF.
    bool StartRequest(std::string_view line);
    // "name: value" and CR LF; refused (false, nothing added) when it would
    // not fit.
    bool AddHeader(std::string_view name, std::string_view value);
    bool AddHeader(std::string_view name, long value);
    // Appends as much of the text as fits; false when some was cut.
    bool Append(std::string_view raw);

    const std::string& Text() const { return text_; }
    size_t Size() const { return text_.size(); }
    // Where the body starts: after the first "\r\n\r\n", else "\n\r\n\r",
    // else "\n\n"; npos while the header is incomplete.
    size_t HeaderEnd() const;
    // The value of a header, found by its name at the start of a line
    // (without regard to case): blanks after the colon skipped, up to CR or
    // LF, at most 255 characters. Empty when there is none.
    std::string Header(std::string_view name) const;
    // The status code of an answer ("HTTP/1." in any case, the number after
    // the ninth character); -1 when there is none.
    int StatusCode() const;
    // The text after the header (empty while it is incomplete).
    std::string_view Body() const;
    // The text between lines of "\n---\n", for a log.
    std::string Dump() const { return "\n---\n" + text_ + "\n---\n"; }

private:
    std::string text_;
};

}  // namespace kestrel
