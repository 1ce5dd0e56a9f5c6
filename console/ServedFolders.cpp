/*
 * Settles the relay's folders before it serves: the queue folder must pass CheckOwnFolder and is
 * locked against a second relay, and the participant folders must be folders and are kept once
 * each by device and inode. Both report failure as a Status.
 */
#include "console/ServedFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "storage/FileLock.h"
#include "storage/OwnFolder.h"

namespace forumwright {

Result<OpenFile> OpenQueueFolder(const std::string& folder) {
    if (Status own = CheckOwnFolder(folder); !own.ok()) return own;
    OpenFile lock = LockFolder(folder);
    if (lock) return lock;
    // EWOULDBLOCK from LockFolder means another process holds the lock; any other errno is
    // reported against the folder itself.
    if (errno == EWOULDBLOCK) return Status::Taken("another uvo-console already serves " + folder);
    return CannotUseFolder(folder);
}

Result<std::vector<std::string>> ParticipantFolders(const std::string& ownFolder,
                                                    const std::vector<std::string>& named) {
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> candidates = named;
    if (candidates.empty()) candidates.push_back(ownFolder.empty() ? std::string("/") : ownFolder);
    for (const std::string& folder : candidates) {
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0) {
            return CannotUseFolder(folder);
        }
        if (!S_ISDIR(status.st_mode)) {
            return CannotUseFolder(folder, ENOTDIR);
        }
        std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        // Identity is device and inode, so other, other/ and a symlink to other are one folder,
        // and only the first spelling is kept.
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        folders.push_back(folder);
    }
    return folders;
}

}  // namespace forumwright
