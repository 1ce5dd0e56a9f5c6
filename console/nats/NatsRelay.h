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

#include "console/NatsOptions.h"
#include "console/QueueWatch.h"
#include "console/RelayLog.h"

namespace forumwright {

// Serves `queue` (in `queueFolder`, which also holds the state files) and
// `folders` through the server of `options` until `watch` reports a stop
// request, then prints a one-line summary, whatever ended it. Gives the
// exit code: 0 when stopped, kExitUsage for a login on the command line,
// kExitUnusable for state it cannot use, kExitLoginUnusable for a login or
// CA file it cannot use, kExitServerRefused when the server turned it away,
// kExitNoStream when the stream is missing and the login may not make it,
// kExitMachineTaken when another running relay holds the machine name.
int RunNatsRelay(const NatsOptions& options, const std::string& queueFolder,
                 const std::string& queue, const std::vector<std::string>& folders,
                 QueueWatch& watch, RelayLog& log);

// Makes the stream when missing (the administrator's login may; a
// machine's login may not) or checks it, then ends: kExitDone when it is
// there and fit, else the exit code as for RunNatsRelay.
int CreateNatsStream(const NatsOptions& options, QueueWatch& watch, RelayLog& log);

}  // namespace forumwright
