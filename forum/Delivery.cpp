/*
 * Appends sends to the console's queue and later tells whether a send still waits there, using the
 * queue file's device, inode and size. NoteSend must run right after the append, so that its size
 * marks where the send ends; StillQueued compares a later lstat with that note.
 */
#include "forum/Delivery.h"

#include <sys/stat.h>

#include <stdexcept>

#include "storage/File.h"
#include "storage/OwnFolder.h"

namespace forumwright {

void AppendToQueue(const std::string& queueFile, std::string_view line) {
    if (std::string refusal = OwnFolderRefusal(FolderOf(queueFile)); !refusal.empty()) {
        throw std::runtime_error(refusal);
    }
    AppendEntry(queueFile, line);
}

std::optional<QueuedSend> NoteSend(const std::string& queueFile, SendClock::time_point now) {
    struct stat status;
    if (::lstat(queueFile.c_str(), &status) != 0) return std::nullopt;
    return QueuedSend{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(status.st_size), now};
}

bool StillQueued(const std::string& queueFile, const QueuedSend& send, SendClock::time_point now) {
    // With a note taken at t, a check at t+5s returns false without a stat, and a check at t+6s
    // stats the queue.
    if (now - send.at <= kDeliveryPatience) return false;
    std::optional<QueuedSend> queue = NoteSend(queueFile, now);
    return queue && queue->device == send.device && queue->inode == send.inode &&
           queue->end >= send.end;
}

}  // namespace forumwright
