// The outbound side of the relay across machines: queue entries into the
// stream, each stored exactly once.
//
// The entries come from the relay's spool (Spool.h), which names each one
// for good by its spool serial and offset, durably, before it is handed out.
// The publish carries that name in its message ID, with the machine and the
// outbox's epoch, so a publish made again after kill -9 falls within the
// stream's duplicate window and is stored once. An entry is marked done in
// the spool only after the server has confirmed that it stored it.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "console/NatsConnection.h"
#include "console/Relay.h"
#include "console/Spool.h"
#include "console/StateFile.h"
#include "console/StatusLog.h"

namespace forumwright {

class NatsOutbound {
  public:
    // Publishes the entries of `queue` through `connection` under IDs of
    // `machine` and of the epoch kept in `outbox` (drawn when it is new).
    // Throws std::system_error when the outbox cannot be read or written.
    // Everything given must outlive the value.
    NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                 StateFile& outbox, StatusLog& log);

    // Publishes the next entry of the spool: Delivered when the server
    // stored it, Skipped (logged) when it can be no forum message, Stuck
    // when the server did not confirm it or the spool failed (the entry
    // stays next, to be tried again; said once until it goes).
    Step Next();

    std::uint64_t Published() const { return published_; }
    std::uint64_t Skipped() const { return skipped_; }

  private:
    enum class Publish { Stored, Refused, Failed };
    Publish Send(const std::string& entryText, const std::string& id);
    void TellOnce(const std::string& problem);

    NatsConnection* connection_;
    std::string machine_;
    StatusLog* log_;
    std::ostringstream spoolLog_;
    Spool spool_;
    std::uint64_t epoch_ = 0;
    std::string told_;  // the problem said last, until an entry goes
    std::uint64_t published_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace forumwright
