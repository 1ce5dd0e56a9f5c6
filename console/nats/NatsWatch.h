// The inbound side's look at the stream and this machine's consumer as the
// server holds them, and what mends them.
//
// What the server holds can change under the relay: an administrator
// deletes its consumer or changes it, a server loses its consumer state,
// the stream is deleted or made anew. The relay looks at both at once when
// the server ends its pull request for want of the consumer (deleting the
// consumer, or its stream, does), when the request goes unheard, after a
// reconnection, two seconds after the last look once messages come (a
// change that makes no sign shows before it matters), every two seconds
// while a history cannot be read (nothing is fetched meanwhile), and every
// five minutes besides. A consumer gone or changed is made again right after
// the mark (so nothing is lost and nothing comes twice), and so is one
// that, at one of the five looks the server answers after a reconnection
// or a request unheard (2 s apart while nothing comes), delivered messages
// past the mark that never came: delivered into a request that
// went with its server or with the consumer's leader, they would come
// again only when their acknowledgement wait runs out, 30 s on. A stream
// that stays gone is made again where the login may, else the line says
// what to ask the administrator; a stream made anew is read from its
// start, the mark starting afresh. Each change is said in one line.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
    // consumer on it as the relay found or made it, on `connection`, and
    // mends them as `mending` says. The connection and `log` must outlive
    // the value.
    NatsWatch(const NatsConnection& connection, Mending mending, std::int64_t streamCreated,
              const ConsumerCheck& consumer, RelayLog& log);

    // What a look found: the server away, the stream and the consumer as
    // they were or mended, or the stream made anew, to be read from its
    // start.
    enum class Seen { Away, Fit, StreamAnew };

    // True when a look is due.
    bool LookDue() const { return Clock::now() >= nextLook_; }
    // Looks at the stream and the consumer as the server holds them now and
    // plans what mends them: a consumer made again right after `done`, or,
    // for a stream made anew, from its start. `inFlightNone` tells, when
    // asked after the look, that no message is in hand or waiting in the
    // client to be taken. Away while the stream is missing and cannot be
    // made, or the server does not answer.
    Seen Look(std::uint64_t done, const std::function<bool()>& inFlightNone);

    // True while the consumer must start again before the next fetch.
    bool RestartPlanned() const { return restartAt_ != 0; }
    // Makes the consumer start again where planned; false while the server
    // is away or this login may not (said in one line).
    bool Restart();
    // Plans the consumer to start again right after `done`.
    void RestartAfter(std::uint64_t done) { restartAt_ = done + 1; }
    // True from the consumer's start again until RestartSeen(): a jump in
    // sequences before the first message after it is read from the stream.
    bool Restarted() const { return restarted_; }
    void RestartSeen() { restarted_ = false; }

    // Plans a look within two seconds of the last: the inbound side could
    // not read the stream, and does not fetch meanwhile.
    void LookSoon();

    // Plans the next look after a fetch brought `fetched`.
    void Fetched(const NatsPull::Fetched& fetched);

    // When the stream read was made.
    std::int64_t StreamCreated() const { return streamCreated_; }

  private:
    using Clock = std::chrono::steady_clock;

    Seen LookAtStream();
    void Tell(const std::string& problem);

    const NatsConnection* connection_;
    jsCtx* jetStream_;
    Mending mending_;
    RelayLog* log_;
    std::int64_t streamCreated_;
    std::string consumerStart_;  // where the consumer starts as this relay knows it
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::steady_clock::time_point nextLook_;
    // When a look found the stream gone, until one finds it there.
    std::optional<std::chrono::steady_clock::time_point> streamGone_;
    // How many more looks ask whether messages past the mark were
    // delivered that never came, after a request was lost.
    int rechecks_ = 0;
    std::string told_;  // the problem said last, until the stream and the consumer are fit
    // Where the consumer must start again before the next fetch, or 0.
    std::uint64_t restartAt_ = 0;
    // The consumer started again: a jump in sequences before the first
    // message after it is read from the stream.
    bool restarted_ = false;
};

}  // namespace forumwright
