// The inbound side's look at the stream as the server holds it, and this
// machine's consumer, made anew from the relay's mark whenever it stops
// answering.
//
// The consumer holds nothing the relay does not hold itself (NatsStream.h),
// so nothing of it is mended in place: when the server ends a pull request
// for want of it (deleting it, or its stream, does), when a request goes
// unheard, and after a reconnection (messages delivered into a request that
// went with its server would never come), it is given up and made again,
// under the next of its names, right after the mark, so nothing is lost and
// nothing comes twice. One whose making the server does not answer (it was
// placed on a server that is gone) is given up too, and the next name tried
// at the next step. The stream is looked at when the consumer is given up,
// two seconds after the last look once messages come (a stream deleted ends
// no pull request), every two seconds while a history cannot be read (nothing
// is fetched meanwhile), and every five minutes besides: a stream that stays
// gone is made again where the login may, else the line says what to ask the
// administrator; a stream made anew is read from its start, the mark starting
// afresh. Each change is said in one line; a consumer made anew after a
// reconnection is not a change.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "console/RelayLog.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsPull.h"
#include "console/nats/NatsStream.h"

namespace forumwright {

// How the watch mends: this machine's consumer is named after `machine`;
// a stream that stays gone is made again with `replicas` copies or, where
// this login may not, the line `missingStream` says what to ask the
// administrator.
struct Mending {
    std::string machine;
    int replicas = 1;
    std::string missingStream{};
};

class NatsWatch {
  public:
    // Watches the stream made at `streamCreated` and this machine's
    // consumer on it as the relay made it, on `connection`, and mends them
    // as `mending` says. The connection and `log` must outlive the value.
    NatsWatch(const NatsConnection& connection, Mending mending, std::int64_t streamCreated,
              const ConsumerCheck& consumer, RelayLog& log);
    // Deletes the consumer in use, so that a machine that stops leaves
    // nothing on the servers.
    ~NatsWatch();
    NatsWatch(const NatsWatch&) = delete;
    NatsWatch& operator=(const NatsWatch&) = delete;

    // What a look found: the server away, the stream as it was or made
    // again, or the stream made anew, to be read from its start.
    enum class Seen { Away, Fit, StreamAnew };

    // True when a look is due.
    bool LookDue() const { return Clock::now() >= nextLook_; }
    // Looks at the stream as the server holds it now. Away while the
    // stream is missing and cannot be made, or the server does not answer.
    Seen Look();

    // True while the consumer must be made anew before the next fetch.
    bool RestartPlanned() const { return restartPlanned_; }
    // Makes the consumer anew, under its next name, right after `done` (from
    // the stream's start after a stream made anew); false while the server
    // is away or does not answer, until a look has found the stream after
    // the consumer stopped answering, or while this login may not (said in
    // one line).
    bool Restart(std::uint64_t done);
    // Plans the consumer to be made anew before the next fetch.
    void PlanRestart() { restartPlanned_ = true; }
    // True from the consumer's start again until RestartSeen(): a jump in
    // sequences before the first message after it is read from the stream.
    bool Restarted() const { return restarted_; }
    void RestartSeen() { restarted_ = false; }

    // The consumer in use.
    const std::string& Consumer() const { return consumer_; }

    // Plans a look within two seconds of the last: the inbound side could
    // not read the stream, and does not fetch meanwhile.
    void LookSoon();

    // Plans the next look, and the consumer made anew, after a fetch
    // brought `fetched`.
    void Fetched(const NatsPull::Fetched& fetched);

    // When the stream read was made.
    std::int64_t StreamCreated() const { return streamCreated_; }

  private:
    using Clock = std::chrono::steady_clock;

    void Tell(const std::string& problem);

    const NatsConnection* connection_;
    jsCtx* jetStream_;
    Mending mending_;
    RelayLog* log_;
    std::int64_t streamCreated_;
    std::string consumer_;   // the consumer in use
    int consumerIndex_ = 0;  // its name's index, see ConsumerName
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::steady_clock::time_point nextLook_;
    // When a look found the stream gone, until one finds it there.
    std::optional<std::chrono::steady_clock::time_point> streamGone_;
    std::string told_;  // the problem said last, until the stream and the consumer are fit
    bool restartPlanned_ = false;
    // The consumer is made anew only once a look has found the stream.
    bool lookFirst_ = false;
    // The consumer stopped answering, to be said once it is made anew.
    bool silent_ = false;
    // The stream was made anew: the consumer starts at its start.
    bool fromStart_ = false;
    // The consumer started again: a jump in sequences before the first
    // message after it is read from the stream.
    bool restarted_ = false;
};

}  // namespace forumwright
