// How the relay takes part in forums across machines: what its command
// line and settings files ask of the relay across machines (Arguments.h
// reads them), without the command line itself.
#pragma once

#include <string>
#include <vector>

namespace forumwright {

// The most recent messages a folder may ask for when it starts following a
// forum: the program takes one entry a second, so more would fill hours.
inline constexpr int kMaxHistory = 10000;

// How to take part in forums across machines through a NATS server.
struct NatsOptions {
    std::string server;               // one URL, or several joined by ","
    std::string machine;              // IsMachineName holds, unless only creating the stream
    std::vector<std::string> forums;  // followed whether or not an inbox exists
    std::string caFile;               // TLS with this CA when not empty
    std::string credentialsFile;      // user and password, when not in the environment
    int replicas = 1;                 // copies of the stream, when the relay creates it
    int history = 100;                // recent messages a folder gets when it starts following
    int keepSentDays = 30;            // how long entries sent are kept to be sent again
};

}  // namespace forumwright
