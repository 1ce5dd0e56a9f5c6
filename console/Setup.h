// What the relay settles before it serves: its arguments, the queue's
// folder and the participant folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/FileLock.h"

namespace forumwright {

// How to take part in forums across machines through a NATS server.
struct NatsOptions {
    std::string server;               // one URL, or several joined by ","
    std::string machine;              // IsMachineName holds
    std::vector<std::string> forums;  // followed whether or not an inbox exists
    std::string caFile;               // TLS with this CA when not empty
    std::string credentialsFile;      // user and password, when not in the environment
    int replicas = 1;                 // copies of the stream, when the relay creates it
};

struct Options {
    bool once = false;                 // deliver what is queued, then exit
    std::vector<std::string> folders;  // participant folders named by the user
    std::optional<NatsOptions> nats;   // with --server: the relay across machines
};

// Reads "[--once] [FOLDER...]" or "--server URL --machine NAME [--forum
// NAME]... [--ca FILE] [--credentials FILE] [--replicas 1-5] [FOLDER...]";
// "--" ends the options. Gives no Options for an unknown option, an option without its
// value, --machine missing or not a machine name, a NATS option without
// --server, or --once with --server.
std::optional<Options> ParseArguments(const std::vector<std::string>& arguments);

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
