// The stream that carries every forum, as the relay finds or makes it on the
// server, and this machine's consumer of it.
//
// The stream is created when missing and checked when it exists, never
// changed: the server would silently apply another configuration, and an
// operator's stream (replicated, with limits) must stay as the operator made
// it. What the relay relies on is checked; what is the operator's to choose
// (limits, replicas) is left alone. The consumer holds nothing the relay
// does not hold itself: it is made anew from the relay's mark at each start
// and whenever it stops answering.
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
// batch grows to what came meanwhile.
inline constexpr int kFetchBatch = 500;

// How many names a machine's consumer takes in turn: one given up because
// its server stopped answering may stay on the servers until that server
// counts as gone, so the next is made under the next name. A machine's
// login may make, read from and delete these alone.
inline constexpr int kConsumerNames = 8;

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

// This machine's consumer as the relay made it: its name, and the stream
// sequence up to which it counts as having delivered (for a consumer of
// the messages sent from now on, the stream's end).
struct ConsumerCheck {
    std::uint64_t floor = 0;
    std::string name{};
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

// The `index`th name (of kConsumerNames, taken in turn) of the consumer of
// `machine`: "<machine>~<index>", which no machine's own name can be, so
// that no two machines' consumers share a name, nor one of them the durable
// consumer an earlier version of the relay made, named after its machine.
std::string ConsumerName(const std::string& machine, int index);

// Makes the consumer `name` anew (deleting one of that name first) so that
// it delivers from stream sequence `startAt` on, or, for 0, the messages
// sent from now on. The servers keep nothing of it worth keeping: one
// replica, in memory, no acknowledgements (the relay's synced done mark is
// what this machine has delivered), removed by the server once it has had
// no pull request for two minutes. The server answers the request when
// the consumer runs, so one placed on a server that does not answer fails
// it. Failed, with the cause, when it is not made.
Result<ConsumerCheck> MakeConsumer(jsCtx* jetStream, const std::string& name,
                                   std::uint64_t startAt);

// Deletes the consumer `name`, waiting at most a second for the answer;
// false when the server did not delete it (it is not there, or does not
// answer).
bool DeleteConsumer(jsCtx* jetStream, const std::string& name);

// The durable consumer that an earlier version of the relay made for
// `machine`, named after it: the stream sequence up to which it held every
// message as done, when it is there.
struct OldConsumer {
    bool there = false;
    std::uint64_t floor = 0;
};
// Failed when the server does not answer.
Result<OldConsumer> LookAtOldConsumer(jsCtx* jetStream, const std::string& machine);

// A JetStream request's options for a look that must not hold up a stop:
// a short wait for the answer.
jsOptions LookOptions();

// True when the server refused this login the API request named by
// `request` (such as "STREAM.CREATE"): it answers such a request with no
// reply, only an error for the connection.
bool LoginRefused(natsConnection* connection, std::string_view request);

// The line that says that `what` (the stream, unless named) is missing and
// this login may not make it, and what to ask the administrator.
std::string MissingStream(const NatsOptions& options,
                          const std::string& what = "the stream " + std::string(kStreamName));

}  // namespace forumwright
