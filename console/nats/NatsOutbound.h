// The outbound side of the relay across machines: queue entries into the
// stream, each stored exactly once.
//
// The entries come from the relay's spool (Spool.h), which names each one
// for good by its spool serial and offset, durably, before it is handed out.
// The publish carries that name in its message ID, with the machine and the
// outbox's epoch, so a publish made again after kill -9 falls within the
// stream's duplicate window and is stored once. Entries go out in batches:
// every entry of a batch is published without waiting, then the relay waits
// once for the server to confirm them all, and only then marks the batch's
// last entry done in the spool. The first entry of a batch is confirmed
// alone first, so that a batch meets a missing stream whole. A batch not wholly confirmed is
// published again whole; the message IDs make the server store each entry once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/Relay.h"
#include "console/Spool.h"
#include "console/SpreadLine.h"
#include "console/StateFile.h"
#include "console/Status.h"
#include "console/StatusLog.h"
#include "console/nats/NatsConnection.h"

namespace forumwright {

class NatsOutbound {
  public:
    // Sets up in `outbound` the publishing of the entries of `queue` through
    // `connection` under IDs of `machine` and of the epoch kept in `outbox`
    // (drawn when it is new). Failed, with the cause, when the outbox cannot
    // be read or written or the client cannot publish. Everything given must
    // outlive the value.
    static Status Open(NatsConnection& connection, std::string queue, std::string machine,
                       StateFile& outbox, StatusLog& log, std::unique_ptr<NatsOutbound>& outbound);
    ~NatsOutbound();
    NatsOutbound(const NatsOutbound&) = delete;
    NatsOutbound& operator=(const NatsOutbound&) = delete;

    // Publishes the next batch of the spool: Delivered when the server
    // stored all of it, Skipped (logged) when its first entry can be no forum
    // message, Stuck when the server is away, did not confirm the batch,
    // `stop` said so while waiting for the server, or the spool failed (the
    // batch stays next, to be tried again; said once until it goes, and
    // said again once it goes after the server failed it).
    Step Next(const std::function<bool()>& stop);

    std::uint64_t Published() const { return published_; }
    std::uint64_t Skipped() const { return skipped_; }

  private:
    NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                 std::uint64_t epoch, StatusLog& log);
    // Publishes `batch`, whose SPREAD lines to forum inboxes are `lines`, from its start and
    // waits until the server confirmed it: Ok when `sent` entries went (at
    // least one, but fewer than the batch when a later entry is larger than
    // the server takes), Refused (with the cause) when the first entry is,
    // Failed when the server did not confirm them, Stopped when `stop` said
    // so first.
    Status Publish(const std::vector<SpooledEntry>& batch, const std::vector<SpreadLine>& lines,
                   const std::function<bool()>& stop, std::size_t& sent);
    // Waits until the server confirmed what was published: Ok, Failed with
    // the first failure, or Stopped when `stop` said so first.
    Status Confirm(const std::function<bool()>& stop);
    // Forgets what the client still holds unconfirmed.
    void DropPending();
    void TellOnce(const std::string& problem);
    static void PublishFailed(jsCtx* context, jsPubAckErr* failure, void* self);

    NatsConnection* connection_;
    std::string machine_;
    StatusLog* log_;
    Spool spool_;
    std::uint64_t epoch_ = 0;
    // A JetStream context of this side's own, whose failure callback reaches
    // this value.
    std::unique_ptr<jsCtx, decltype(&jsCtx_Destroy)> publisher_{nullptr, jsCtx_Destroy};
    std::mutex failureLock_;
    std::string failure_;         // the first failure the client reported for the batch
    std::string told_;            // the problem said last, until an entry goes
    bool publishFailed_ = false;  // the server failed a batch, and none went since
    std::uint64_t published_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace forumwright
