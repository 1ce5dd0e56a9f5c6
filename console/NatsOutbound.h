// The outbound side of the relay across machines: queue entries into the
// stream, each stored exactly once.
//
// An entry leaves the queue only after the server has stored it. Before it
// is published, the entry is claimed in the outbox state file: a serial
// number and the entry's identity (the queue file's device and inode, the
// entry's length and a hash of its text). The publish carries the message
// ID of machine, epoch and serial, so a publish made again after kill -9
// falls within the stream's duplicate window and is stored once. On the
// next entry the state tells the two cases apart without a second write:
// the queue file is replaced by every drop and only ever appended to in
// between, so an entry that still matches the claimed identity is the
// claimed one, not yet dropped (publish it again under the same ID), and
// any other entry is new (claim the next serial).
#pragma once

#include <cstdint>
#include <string>

#include "console/NatsConnection.h"
#include "console/Relay.h"
#include "console/StateFile.h"
#include "console/StatusLog.h"

namespace forumwright {

class NatsOutbound {
  public:
    // Publishes the entries of `queue` through `connection` under IDs of
    // `machine`, keeping its claims in `state`. Throws std::system_error
    // when the state cannot be read or written. Everything given must
    // outlive the value.
    NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                 StateFile& state, StatusLog& log);

    // Publishes and drops the first entry of the queue: Delivered when the
    // server stored it, Skipped (logged) when it can be no forum message,
    // Stuck when the server did not confirm it or the drop failed (the
    // entry stays first, to be tried again). Throws std::system_error when
    // the claim cannot be made durable.
    Step Next();

    std::uint64_t Published() const { return published_; }
    std::uint64_t Skipped() const { return skipped_; }

  private:
    struct Claim {
        std::uint64_t serial = 0;
        std::string identity;
    };
    std::uint64_t ClaimSerial(const FirstEntry& entry);
    enum class Publish { Stored, Refused, Failed };
    Publish Send(const std::string& entryText, std::uint64_t serial);

    NatsConnection* connection_;
    std::string queue_;
    std::string machine_;
    StateFile* state_;
    StatusLog* log_;
    std::uint64_t epoch_ = 0;
    Claim claim_;
    bool failing_ = false;  // the last publish failed, and said so once
    std::uint64_t published_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace forumwright
