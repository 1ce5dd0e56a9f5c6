#include "console/nats/ForumEntry.h"

#include <optional>

#include "console/nats/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// Why a payload cannot go into an inbox as one entry, or empty.
std::string PayloadRefusal(std::string_view payload) {
    if (payload.size() > kMaxInboundPayload) {
        return "an oversized payload (" + std::to_string(payload.size()) + " bytes)";
    }
    // A line starts after CR LF or after a CR alone (storage/File.h).
    for (std::size_t start = 0;;) {
        if (IsEntryHeader(payload.substr(start))) {
            return "a payload line that would read as an entry header";
        }
        std::size_t end = payload.find('\r', start);
        if (end == std::string_view::npos) return {};
        start = payload.substr(end).starts_with("\r\n") ? end + 2 : end + 1;
    }
}

}  // namespace

ForumEntry ReadForumEntry(natsMsg* message) {
    std::optional<std::string> folded = FoldedForumOfSubject(natsMsg_GetSubject(message));
    const char* header = nullptr;
    std::optional<std::string> name;
    if (natsMsgHeader_Get(message, std::string(kForumHeader).c_str(), &header) == NATS_OK) {
        name = BytesFromHex(header);
    }
    ForumEntry entry;
    entry.payload = std::string_view(natsMsg_GetData(message), natsMsg_GetDataLength(message));
    if (!folded) {
        entry.refusal = "a subject that names no forum";
    } else if (!name || AsciiUpper(*name) != *folded) {
        entry.refusal = "no forum name header that matches its subject";
    } else if (!IsInboxName(*name)) {
        entry.refusal = "a forum name that names no inbox";
    } else {
        entry.refusal = PayloadRefusal(entry.payload);
    }
    if (entry.refusal.empty()) entry.name = std::move(*name);
    return entry;
}

}  // namespace forumwright
