// A send to the console, and whether the console has taken it. A send only
// appends to the queue; when no console runs, entries pile up there while
// every send looks successful. The console takes the queue by renaming it
// away (or replacing it), so a send is still waiting while the queue is the
// very file it was appended to and still reaches past its end. One stat
// answers that, and only once a send has waited a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace forumwright {

using SendClock = std::chrono::steady_clock;

// How long a send may wait in the queue before it counts as not delivered.
inline constexpr std::chrono::seconds kDeliveryPatience{5};

// Where this copy's last send stands in the queue, as noted just after its
// append.
struct QueuedSend {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t end = 0;  // the queue's size after the append
    SendClock::time_point at;
};

// Appends `line` to `queueFile` as one entry (AppendEntry), once the
// queue's folder is the user's own (OwnFolder.h); a missing one is created.
// Throws std::runtime_error saying why the folder is refused, or the
// std::system_error of a failed append; either way nothing was written.
void AppendToQueue(const std::string& queueFile, std::string_view line);

// Notes a send just appended to `queueFile`. Nothing when the queue is gone
// already: the console took it at once.
std::optional<QueuedSend> NoteSend(const std::string& queueFile, SendClock::time_point now);

// True when `send` has waited longer than kDeliveryPatience and the queue is
// still the file it was appended to, at least as long as then. False before
// that time, and once the queue was taken, replaced or removed.
bool StillQueued(const std::string& queueFile, const QueuedSend& send, SendClock::time_point now);

}  // namespace forumwright
