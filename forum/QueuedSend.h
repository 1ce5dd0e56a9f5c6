// A send to the console, whether it has left the machine, and if not, why.
// A send only appends to the queue; when no console runs, entries pile up
// there while every send looks successful, and a relay that cannot reach
// its server holds them in its spool. The relay takes the queue by renaming
// it into a spool (Spool.h), which keeps the file, and removes the spool
// once every entry in it has gone. So a send is still on the machine while
// the queue, or a spool, is the very file it was appended to (and, for the
// queue, still reaches past its end). A stat answers that, a listing of the
// queue's folder once the queue was taken, and only once a send has waited
// a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/RelayStateRecord.h"
#include "storage/Status.h"

namespace forumwright {

using SendClock = std::chrono::steady_clock;

// How long a send may wait before it counts as not delivered.
inline constexpr std::chrono::seconds kDeliveryPatience{5};

// Where this copy's last send stands in the queue, as noted just after its
// append.
struct QueuedSend {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t end = 0;  // the queue's size after the append
    SendClock::time_point at;
    // When the file was made, in nanoseconds since the epoch, where the file
    // system tells (else -1): an inode freed by a spool's removal can come
    // back in a new queue or spool, which this tells apart.
    std::int64_t born = -1;
};

// Appends `line` to `queueFile` as one entry (AppendEntry), once the
// queue's folder is the user's own (OwnFolder.h); a missing one is created.
// Failed, saying why the folder is refused or why the append failed; either
// way nothing was written.
Status AppendToQueue(const std::string& queueFile, std::string_view line);

// Notes a send just appended to `queueFile`. Nothing when the queue is gone
// already: the console took it at once.
std::optional<QueuedSend> NoteSend(const std::string& queueFile, SendClock::time_point now);

// True when `send` has waited longer than kDeliveryPatience and is still on
// this machine: the queue is still the file it was appended to, at least as
// long as then, or a spool beside the queue is that file. A spool goes once
// all of it has left, so the entries taken with the send count too. False
// before that time, and once the file is gone.
bool StillWaiting(const std::string& queueFile, const QueuedSend& send, SendClock::time_point now);

// Why a send still waits, as the tool tip of `Inp` says it, from the relay's
// status record (none when absent): "Queued, not yet delivered: is
// uvo-console running?" when no relay runs; "Queued: the forum server
// cannot be reached since HH:MM" (local time) when the relay runs but waits
// for its server; empty while a running relay is at work on it.
std::string WaitingCause(const std::optional<RelayStateRecord>& relay);

}  // namespace forumwright
