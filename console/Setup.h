// What the relay settles before it serves: the queue's folder and the
// participant folders.
#pragma once

#include <string>
#include <vector>

#include "storage/FileLock.h"

namespace forumwright {

// The folder that holds the queue file, created if missing and refused
// unless it is the user's own (OwnFolder.h), and locked so that one relay
// alone serves it: two would deliver every entry twice.
struct QueueFolder {
    OpenFile lock;       // held for the life of the relay; empty on failure
    std::string error;   // why the folder cannot be used, or empty
    bool taken = false;  // another relay holds it
};
QueueFolder OpenQueueFolder(const std::string& folder);

// The named folders, each once (a folder named twice, or under two names,
// would receive every entry twice); the relay's own folder when none is
// named. Gives the message of the first one that is no usable folder in
// `error`.
std::vector<std::string> ParticipantFolders(const std::string& ownFolder,
                                            const std::vector<std::string>& named,
                                            std::string& error);

}  // namespace forumwright
