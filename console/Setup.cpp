/*
 * Settles the relay's folders with plain results: OpenQueueFolder fills a QueueFolder with its
 * lock, or with an error and whether another relay holds it, and ParticipantFolders gives the
 * folders, each once by device and inode, or an empty list with the cause in `error`.
 */
#include "console/Setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/OwnFolder.h"

namespace forumwright {
namespace {

// Builds the "cannot use folder <path>: <why>" message the tests compare against.
std::string CannotUse(const std::string& folder, const std::string& why) {
    return "cannot use folder " + folder + ": " + why;
}

}  // namespace

QueueFolder OpenQueueFolder(const std::string& folder) {
    QueueFolder result;
    if (std::string refusal = OwnFolderRefusal(folder); !refusal.empty()) {
        result.error = refusal;
        return result;
    }
    result.lock = LockFolder(folder);
    if (!result.lock) {
        // errno is read right after LockFolder fails; EWOULDBLOCK means the lock is held elsewhere
        // and sets taken.
        result.taken = errno == EWOULDBLOCK;
        result.error = result.taken ? "another uvo-console already serves " + folder
                                    : CannotUse(folder, std::strerror(errno));
    }
    return result;
}

// `error` is written only on failure, so a caller must start it empty to tell the outcomes apart;
// an empty ownFolder falls back to "/".
std::vector<std::string> ParticipantFolders(const std::string& ownFolder,
                                            const std::vector<std::string>& named,
                                            std::string& error) {
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> candidates = named;
    if (candidates.empty()) candidates.push_back(ownFolder.empty() ? std::string("/") : ownFolder);
    for (const std::string& folder : candidates) {
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0) {
            error = CannotUse(folder, std::strerror(errno));
            return {};
        }
        if (!S_ISDIR(status.st_mode)) {
            error = CannotUse(folder, std::strerror(ENOTDIR));
            return {};
        }
        std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        folders.push_back(folder);
    }
    return folders;
}

}  // namespace forumwright
