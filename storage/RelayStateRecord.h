// The relay's state record, "Relay.status" in the queue's folder: what the
// relay is doing, so that the program can tell why a send waits. The relay
// rewrites it whole at each change of its state (never per entry), and the
// program reads it only while a send waits. It is advice, not a record to
// recover from: a relay killed outright leaves its last state behind, which
// the process id it names shows as stale.
//
// Four lines of text, "key value":
//
//   state waiting
//   pid 4711
//   since 1765616520
//   server nats://forum.example.org:4222
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/Status.h"

namespace forumwright {

enum class RelayState {
    Serving,    // serving the folders of this machine alone
    Connected,  // connected to `server`
    Waiting,    // waiting for `server`, which cannot be reached
    Stopped,    // stopped as asked
};

struct RelayStateRecord {
    RelayState state = RelayState::Stopped;
    long pid = 0;            // the relay's process
    std::int64_t since = 0;  // when the state began, in seconds since the epoch
    std::string server;      // across machines, the server's URL without any secret
};

inline constexpr char kRelayStatusName[] = "Relay.status";

// `state` as of now, for this process.
RelayStateRecord CurrentRelayState(RelayState state, std::string server = {});

// Replaces the record in `folder` by `status` in one rename, through a
// scratch file that is created afresh (never through a link); not synced.
Status WriteRelayState(const std::string& folder, const RelayStateRecord& status);

// The record in `folder`; nothing when there is none, or it is not a plain
// file (a link is not followed) or not a record.
std::optional<RelayStateRecord> ReadRelayState(const std::string& folder);

// True when `status` names a relay that has not stopped and whose process
// still exists.
bool RelayRuns(const RelayStateRecord& status);

}  // namespace forumwright
