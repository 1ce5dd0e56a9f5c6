/*
 * Follows a send from the queue into the relay's spools. NoteSend stats the queue right after the
 * append, and StillWaiting later looks for that same file, first at the queue path, then among
 * spool files beside it. Files are matched by device and inode, and by birth time when both stats
 * carry one. WaitingCause turns the relay's state record into the text shown for a waiting send.
 */
#include "forum/QueuedSend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ctime>
#include <filesystem>

#include "storage/File.h"
#include "storage/Names.h"
#include "storage/OwnFolder.h"

namespace forumwright {

Status AppendToQueue(const std::string& queueFile, std::string_view line) {
    if (Status folder = CheckOwnFolder(FolderOf(queueFile)); !folder.ok()) return folder;
    return AppendEntry(queueFile, line);
}

namespace {

// The send's file as it is now at `path`; nothing when there is none.
std::optional<QueuedSend> Identify(const std::string& path, SendClock::time_point at) {
    struct statx status;
    // AT_SYMLINK_NOFOLLOW stats a link itself; the birth time is asked for, but a file system may
    // not supply it, hence the mask check below.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_SIZE | STATX_BTIME,
                &status) != 0) {
        return std::nullopt;
    }
    std::int64_t born = -1;
    if (status.stx_mask & STATX_BTIME) {
        // For example, 3 s and 5 ns give 3000000005.
        born = status.stx_btime.tv_sec * std::int64_t{1000000000} + status.stx_btime.tv_nsec;
    }
    return QueuedSend{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
                      status.stx_size, at, born};
}

bool SameFile(const std::optional<QueuedSend>& file, const QueuedSend& send) {
    // A missing birth time on either side falls back to device and inode alone.
    return file && file->device == send.device && file->inode == send.inode &&
           (file->born < 0 || send.born < 0 || file->born == send.born);
}

// True when a spool in the queue's folder is the file `send` went into.
bool Spooled(const std::string& queueFile, const QueuedSend& send) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(queueFile).parent_path();
    for (std::filesystem::directory_iterator file(folder, error), end; !error && file != end;
         file.increment(error)) {
        // Only names that SpoolSerial accepts are stat'ed, and a listing error simply ends the
        // search as not spooled.
        if (SpoolSerial(file->path().filename().native()) &&
            SameFile(Identify(file->path(), send.at), send)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QueuedSend> NoteSend(const std::string& queueFile, SendClock::time_point now) {
    return Identify(queueFile, now);
}

bool StillWaiting(const std::string& queueFile, const QueuedSend& send, SendClock::time_point now) {
    if (now - send.at <= kDeliveryPatience) return false;
    std::optional<QueuedSend> queue = Identify(queueFile, now);
    // At the queue path it waits only while the file has not shrunk below the send's end; noted at
    // 120 bytes and now 200 after another append, it still waits.
    if (SameFile(queue, send)) return queue->end >= send.end;
    return Spooled(queueFile, send);
}

std::string WaitingCause(const std::optional<RelayStateRecord>& relay) {
    if (!relay || !RelayRuns(*relay)) return "Queued, not yet delivered: is uvo-console running?";
    if (relay->state != RelayState::Waiting) return {};
    std::time_t since = static_cast<std::time_t>(relay->since);
    std::tm local{};
    char clock[8] = "?";
    if (::localtime_r(&since, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%H:%M", &local);
    return std::string("Queued: the forum server cannot be reached since ") + clock;
}

}  // namespace forumwright
