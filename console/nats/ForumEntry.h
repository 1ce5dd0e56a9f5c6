// What a stream message carries into an inbox: the forum's name as it was
// sent and the payload, or why it cannot be a forum message at all. Live
// messages and a forum's history are read alike.
#pragma once

#include <nats/nats.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "storage/Status.h"

namespace forumwright {

// The largest payload the relay writes into an inbox.
inline constexpr std::size_t kMaxInboundPayload = 1 << 20;

struct ForumEntry {
    std::string name;          // the forum as sent (IsInboxName holds)
    std::string_view payload;  // the message's data; lives as long as the message
};

// Reads `message`; Failed, saying why it is no forum message, for a subject
// that does not decode, a missing or mismatched name header, a name that
// names no inbox, an oversized payload or a payload line that would read as
// an entry header.
Result<ForumEntry> ReadForumEntry(natsMsg* message);

// The same for an entry sent again by its origin (NatsRepair.h), whose
// subject names no forum: its name header alone names it.
Result<ForumEntry> ReadSentAgainEntry(natsMsg* message);

}  // namespace forumwright
