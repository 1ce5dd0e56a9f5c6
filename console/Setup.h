// What the relay settles before it serves: its arguments, the queue's
// folder and the participant folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/FileLock.h"

namespace forumwright {

struct Options {
    bool once = false;                 // deliver what is queued, then exit
    std::vector<std::string> folders;  // participant folders named by the user
};

// Reads "[--once] [FOLDER...]"; "--" ends the options. Gives no Options for
// an unknown option.
std::optional<Options> ParseArguments(const std::vector<std::string>& arguments);

// The folder that holds the queue file, created if missing (the program
// never creates it) and locked so that one relay alone serves it: two would
// deliver every entry twice.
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
