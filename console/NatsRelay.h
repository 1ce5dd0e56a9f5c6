// The relay across machines: the queue into the NATS stream, and the
// stream into the inboxes of the served folders.
//
// Two threads, one per side, so that neither waits on the other: the
// outbound side wakes on the queue as the local relay does, the inbound
// side waits on the server's fetch. They share nothing but the connection,
// which the NATS client makes safe to share, and the log.
#pragma once

#include <string>
#include <vector>

#include "console/QueueWatch.h"
#include "console/Setup.h"
#include "console/StatusLog.h"

namespace forumwright {

// Exit codes beyond those of the local relay.
inline constexpr int kServerRefused = 5;  // login, certificate, stream or consumer refused
// Another running relay holds the machine name: two under one name would
// each take a share of that machine's messages.
inline constexpr int kMachineTaken = 6;

// Serves `queue` (in `queueFolder`, which also holds the state files) and
// `folders` through the server of `options` until `watch` reports a stop
// request, then prints a one-line summary, whatever ended it. Gives the
// exit code: 0 when stopped, 2 for a login on the command line, 3 for state
// or credentials it cannot use, kServerRefused when the server turned it
// away, kMachineTaken when another relay holds the machine name.
int RunNatsRelay(const NatsOptions& options, const std::string& queueFolder,
                 const std::string& queue, const std::vector<std::string>& folders,
                 QueueWatch& watch, StatusLog& log);

}  // namespace forumwright
