// What the relay settles before it serves: the queue's folder and the
// participant folders.
#pragma once

#include <string>
#include <vector>

#include "storage/OpenFile.h"
#include "storage/Status.h"

namespace forumwright {

// The folder that holds the queue file, created if missing and refused
// unless it is the user's own (OwnFolder.h), and locked so that one relay
// alone serves it: two would deliver every entry twice. Gives its lock, to
// be held for the life of the relay; taken() when another relay holds it.
Result<OpenFile> OpenQueueFolder(const std::string& folder);

// The named folders, each once (a folder named twice, or under two names,
// would receive every entry twice); the relay's own folder when none is
// named. Fails with the message of the first one that is no usable folder.
Result<std::vector<std::string>> ParticipantFolders(const std::string& ownFolder,
                                                    const std::vector<std::string>& named);

}  // namespace forumwright
