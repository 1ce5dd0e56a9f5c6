// The relay's state record (storage/RelayStateRecord.h), for the program to tell
// why a send waits: the one writer of it for both relays, which rewrites it
// only when the state changes. A record that cannot be written is said in
// the log and changes nothing else: it is advice.
#pragma once

#include <optional>
#include <string>

#include "console/RelayLog.h"
#include "storage/RelayStateRecord.h"

namespace forumwright {

class RelayStateWriter {
  public:
    // The record in `folder`; `servers`, across machines, as given on the
    // command line, without any secret.
    RelayStateWriter(std::string folder, RelayLog& log, std::string servers = {});

    // In `state` since now, with `servers`.
    void Set(RelayState state);
    // In `state` since now, with `server`.
    void Set(RelayState state, const std::string& server);

  private:
    std::string folder_;
    RelayLog* log_;
    std::string servers_;
    std::optional<RelayState> state_;
    std::string server_;
};

}  // namespace forumwright
