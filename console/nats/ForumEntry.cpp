#include "console/nats/ForumEntry.h"

#include <optional>

#include "console/nats/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// Whether a payload can go into an inbox as one entry; Failed, saying why
// not.
Status CheckPayload(std::string_view payload) {
    if (payload.size() > kMaxInboundPayload) {
        return Status::Failed("an oversized payload (" + std::to_string(payload.size()) +
                              " bytes)");
    }
    // A line starts after CR LF or after a CR alone (storage/File.h).
    for (std::size_t start = 0;;) {
        if (IsEntryHeader(payload.substr(start))) {
            return Status::Failed("a payload line that would read as an entry header");
        }
        std::size_t end = payload.find('\r', start);
        if (end == std::string_view::npos) return Status::Ok();
        start = payload.substr(end).starts_with("\r\n") ? end + 2 : end + 1;
    }
}

}  // namespace

namespace {

// The entry of `message`, whose forum `folded` (upper-cased) names, or
// nothing, from a subject that names none.
Result<ForumEntry> Checked(natsMsg* message, const std::optional<std::string>& folded) {
    const char* header = nullptr;
    std::optional<std::string> name;
    if (natsMsgHeader_Get(message, std::string(kForumHeader).c_str(), &header) == NATS_OK) {
        name = BytesFromHex(header);
    }
    if (!folded) return Status::Failed("a subject that names no forum");
    if (!name || AsciiUpper(*name) != *folded) {
        return Status::Failed("no forum name header that matches its subject");
    }
    if (!IsInboxName(*name)) return Status::Failed("a forum name that names no inbox");
    std::string_view payload(natsMsg_GetData(message), natsMsg_GetDataLength(message));
    if (Status fits = CheckPayload(payload); !fits.ok()) return fits;
    return ForumEntry{std::move(*name), payload};
}

}  // namespace

Result<ForumEntry> ReadForumEntry(natsMsg* message) {
    return Checked(message, FoldedForumOfSubject(natsMsg_GetSubject(message)));
}

Result<ForumEntry> ReadSentAgainEntry(natsMsg* message) {
    const char* header = nullptr;
    std::optional<std::string> name;
    if (natsMsgHeader_Get(message, std::string(kForumHeader).c_str(), &header) == NATS_OK) {
        name = BytesFromHex(header);
    }
    if (!name) return Status::Failed("no forum name header");
    return Checked(message, AsciiUpper(*name));
}

}  // namespace forumwright
