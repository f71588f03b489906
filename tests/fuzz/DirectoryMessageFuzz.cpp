// Fuzz target: the directory message reader (stream reassembly and the
// key=value text), with a plain block transform in place of the cipher.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/proto/DirectoryEntry.h"
#include "net/proto/DirectoryReceiver.h"
#include "net/proto/DirectoryText.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size the stream arrives in.
    const size_t chunk = data[0] % 64 + 1;
    ++data;
    --size;
    CDirectoryReceiver receiver([](uint8_t*, size_t blocks) { return blocks % 16 == 0; });
    size_t at = 0;
    while (at < size || receiver.HasMessage()) {
        while (receiver.HasMessage()) {
            const std::string_view message = receiver.Message();
            if (message.size() < 2 || message.size() > CDirectoryReceiver::kBufferBytes ||
                !message.ends_with("\n\n")) {
                std::abort();
            }
            const DirectoryEntry fields = ParseDirectoryText(message);
            // Whatever was read can be sent again, and reads back the same
            // once cleaned, when it fits.
            CDirectoryText again;
            if (again.AddEntry(fields)) {
                const std::vector<uint8_t> framed = again.FrameFilled();
                if (framed.size() % 16 != 0) std::abort();
                const DirectoryEntry back =
                    EntryOfDirectoryAnswer(ParseDirectoryText(std::string(framed.begin(), framed.end())));
                if (back.size() > fields.size()) std::abort();
            }
            DirectoryEntryId(fields);
            IsDirectoryEntryDisabled(fields);
            receiver.PopMessage();
        }
        if (at == size || receiver.Stuck()) break;
        const size_t taken = receiver.Feed(data + at, std::min(chunk, size - at));
        if (taken == 0 && !receiver.HasMessage()) break;
        at += taken;
    }
    if (receiver.TextSize() > CDirectoryReceiver::kBufferBytes) std::abort();
    return 0;
}
