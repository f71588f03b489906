// VersionRecord: the 124-byte record in which two codecs tell each other who and what they are.
#include "store/VersionRecord.h"

#include <bit>
#include <cstring>
#include <string>

#include "base/BuildIdentity.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

// Builds, serialises and reads the fixed 124-byte record that two codecs exchange about
// themselves. Own starts from Cleared and fills each text field from the build identity and the
// given user name. ToBytes and FromBytes copy the struct's memory image in both directions, which
// is why the byte order is pinned to little-endian here. The *Text accessors turn each fixed-width
// field back into a string, stopping at its first NUL.
static_assert(std::endian::native == std::endian::little, "VersionRecord is sent as its memory image");

namespace {

// strnlen caps the length at the field's width, so a 10-byte VersionText with no NUL gives exactly
// 10 characters and nothing past the field is read.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

VersionRecord VersionRecord::Cleared() {
    VersionRecord r;
    // Zeroing the whole record makes IsEmpty true (RecordSize 0) and starts every text field as an
    // empty string.
    std::memset(&r, 0, sizeof r);
    return r;
}

VersionRecord VersionRecord::Own(std::string_view userName) {
    VersionRecord r = Cleared();
    r.RecordSize = static_cast<int32_t>(kBytes);
    PhonebookEntry::SetText(r.UserName, PhonebookEntry::CutText(userName, kUserNameChars));
    PhonebookEntry::SetText(r.Product, kProductWord);
    PhonebookEntry::SetText(r.Edition, kEditionText);
    PhonebookEntry::SetText(r.VersionText, std::string(kVersionText) + "  ");
    PhonebookEntry::SetText(r.BuildDate, kVersionDate);
    r.ProtocolVersion = static_cast<int32_t>(kVersionNumber);
    return r;
}

void VersionRecord::ToBytes(uint8_t out[kBytes]) const {
    // Copies the whole struct as is; the header's static_asserts on size and offsets make this
    // image match the 124-byte wire layout.
    std::memcpy(out, this, kBytes);
}

VersionRecord VersionRecord::FromBytes(const uint8_t in[kBytes]) {
    VersionRecord r;
    std::memcpy(&r, in, kBytes);
    return r;
}

std::string VersionRecord::UserNameText() const {
    return FieldText(UserName);
}
std::string VersionRecord::ProductText() const {
    return FieldText(Product);
}
std::string VersionRecord::EditionText() const {
    return FieldText(Edition);
}
std::string VersionRecord::VersionTextText() const {
    return FieldText(VersionText);
}
std::string VersionRecord::BuildDateText() const {
    return FieldText(BuildDate);
}

}  // namespace kestrel
