// The relay on one machine: the queue into the inboxes of the served
// folders, entry by entry, until a stop request (or, with `once`, until the
// queue is drained).
#pragma once

#include <string>
#include <vector>

#include "console/QueueWatch.h"
#include "console/RelayLog.h"

namespace forumwright {

// Serves `queue` into `folders`, waking on `watch`, and writes its stop
// line with what it moved. Gives the exit code: kExitDone when stopped or
// drained, kExitStuck when `once` found the queue it could not drain.
int RunLocalRelay(const std::string& queue, const std::vector<std::string>& folders, bool once,
                  QueueWatch& watch, RelayLog& log);

}  // namespace forumwright
