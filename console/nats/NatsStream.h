// The stream that carries every forum, and this machine's durable consumer
// of it, as the relay finds or makes them on the server.
//
// Both are created when missing and checked when they exist, never changed:
// the server would silently apply another configuration, and an operator's
// stream (replicated, with limits) must stay as the operator made it. What
// the relay relies on is checked; what is the operator's to choose (limits,
// replicas) is left alone.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/NatsOptions.h"
#include "console/nats/Subjects.h"
#include "storage/Status.h"

namespace forumwright {

// How many messages one pull request asks for: while a backlog waits, the
// server goes on sending while the last batch is written and synced, so a
// batch grows to what came meanwhile. The consumer allows at least this
// many unacknowledged, or the server refuses the request.
inline constexpr int kFetchBatch = 500;

// The subject filter of the stream: every forum.
std::string StreamSubjects();
// The subjects of every machine's numbered entries (OriginSubject), which a
// stream made by this version takes too.
std::string OriginSubjects();

// Whether the stream takes the machines' own subjects: true, false for a
// stream made by an earlier version, Failed when the server does not say.
Result<bool> StreamTakesOrigins(jsCtx* jetStream);

// Adds the machines' own subjects to a stream made by an earlier version
// (with the administrator's login); Ok when it takes them already. Failed,
// with the cause, when the server refuses.
Status AddOriginSubjects(jsCtx* jetStream);

// What a request to a server without JetStream meets (nobody answers on its
// JetStream API: Debian's nats-server as installed, for one), and what to
// do, after "the server" or "the server at URL".
inline constexpr std::string_view kNoJetStream =
    "has no JetStream: turn it on in the server's configuration, a jetstream block as the "
    "administrator's guide shows";

// This machine's consumer as the relay found or made it.
struct ConsumerCheck {
    std::uint64_t resumeAt = 0;  // see EnsureConsumer
    // The stream sequence up to which the server holds every message as
    // done for this machine: what it delivered when all of it is
    // acknowledged (for a new consumer, the stream's end), else the
    // acknowledgement floor.
    std::uint64_t floor = 0;
    std::string start{};  // where the consumer starts, see ConsumerStart
};

// Makes the stream when missing: file storage, the forums' subjects, a
// duplicate window of a week (or of its age, when shorter) so a relay
// restarted after days still has its repeated publish recognised, and
// `replicas` copies. Else checks that the existing one keeps file storage,
// limits retention, those subjects (or the forums' alone, as an earlier
// version made it) and a
// duplicate window of at least a day. The requests go with `options`, or
// with the context's own for null. Gives when the stream was made, to tell
// a new one from the old; Refused when it is not fit, Missing when it is not
// there and could not be made, Failed when the server may answer later.
// A stream it makes keeps messages for `limits`' days and MiB at most, the
// oldest going first.
Result<std::int64_t> EnsureStream(jsCtx* jetStream, int replicas, jsOptions* options = nullptr,
                                  const NatsOptions& limits = {});

// Makes this machine's durable pull consumer, named after it, when missing:
// one acknowledgement acknowledging every message up to it (one a batch
// rather than one a message: the server's work for each delivery),
// messages from stream sequence `startAt` on (this machine read up to there
// before its consumer went), or, for 0, messages sent from now on. Else
// checks that the existing one is a pull consumer of the whole stream that
// takes acknowledgements and has room for a batch. Gives `resumeAt`: the
// first stream sequence not acknowledged when the server delivered more
// than was acknowledged (a relay killed mid-batch), else 0; for a consumer
// that takes an acknowledgement for each message (an earlier version's),
// `startAt`, or, for 0, the first after its floor, so that it is made again
// there. Refused when the consumer is not fit, Failed when the server may
// answer later.
Result<ConsumerCheck> EnsureConsumer(jsCtx* jetStream, const std::string& machine,
                                     std::uint64_t startAt);

// Makes the consumer of `machine` anew (deleting the old one) so that it
// delivers from stream sequence `startAt` on, or, for 0, makes it for
// messages sent from now on. The server redelivers a message that was
// delivered but not acknowledged only once its wait for the acknowledgement
// runs out, after newer ones; starting again at the first message not done
// keeps stream order. Gives why it failed, or empty, and the new
// consumer's floor.
Result<ConsumerCheck> AddConsumer(jsCtx* jetStream, const std::string& machine,
                                  std::uint64_t startAt);

// Where a consumer of `config` starts, in words: fixed when it is made, so
// that another start tells a consumer someone else made again (the
// server's creation time of a consumer changes when the server restarts).
std::string ConsumerStart(const jsConsumerConfig& config);

// A JetStream request's options for a look that must not hold up a stop:
// a short wait for the answer.
jsOptions LookOptions();

// The consumer of `machine` as the server holds it now.
struct ConsumerLook {
    bool answered = false;  // the server answered; nothing else holds when not
    bool missing = false;
    std::string differs;  // what differs from what the relay needs, or empty
    std::string start{};  // see ConsumerStart
    // The last stream sequence delivered while some delivered message waits
    // for its acknowledgement; 0 when none waits.
    std::uint64_t unacknowledged = 0;
};
ConsumerLook LookAtConsumer(jsCtx* jetStream, const std::string& machine);
// The look that the server's answer `info` gives.
ConsumerLook ConsumerLookOf(const jsConsumerInfo& info);

// True when the server refused this login the API request named by
// `request` (such as "STREAM.CREATE"): it answers such a request with no
// reply, only an error for the connection.
bool LoginRefused(natsConnection* connection, std::string_view request);

// The line that says that `what` (the stream, unless named) is missing and
// this login may not make it, and what to ask the administrator.
std::string MissingStream(const NatsOptions& options,
                          const std::string& what = "the stream " + std::string(kStreamName));

}  // namespace forumwright
