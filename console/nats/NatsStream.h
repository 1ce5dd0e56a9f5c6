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

namespace forumwright {

// How many messages one fetch asks for; the consumer allows at least this
// many unacknowledged, or a fetch would wait out its whole timeout.
inline constexpr int kFetchBatch = 100;

// The subject filter of the stream: every forum.
std::string StreamSubjects();

struct StreamCheck {
    std::string error;         // why the relay cannot use the stream, or empty
    bool lasting = false;      // the stream is not fit; else the server may answer later
    std::int64_t created = 0;  // when the stream was made, to tell a new one from the old
    bool missing = false;      // the stream is not there and could not be made
};

struct ConsumerCheck {
    std::string error;           // why the relay cannot use the consumer, or empty
    bool lasting = false;        // the consumer is not fit; else the server may answer later
    std::uint64_t resumeAt = 0;  // see EnsureConsumer
    // The stream sequence up to which the server holds every message as
    // done for this machine: what it delivered when all of it is
    // acknowledged (for a new consumer, the stream's end), else the
    // acknowledgement floor.
    std::uint64_t floor = 0;
};

// Makes the stream when missing: file storage, the forums' subjects, a
// duplicate window of a week so a relay restarted after days still has its
// repeated publish recognised, and `replicas` copies. Else checks that the
// existing one keeps file storage, limits retention, those subjects and a
// duplicate window of at least a day.
StreamCheck EnsureStream(jsCtx* jetStream, int replicas);

// Makes this machine's durable pull consumer, named after it, when missing:
// explicit acknowledgement, messages from stream sequence `startAt` on
// (this machine read up to there before its consumer went), or, for 0,
// messages sent from now on. Else checks that the
// existing one is a pull consumer of the whole stream with explicit
// acknowledgement and room for a batch. Gives `resumeAt`: the first stream
// sequence not acknowledged when the server delivered more than was
// acknowledged (a relay killed mid-batch), else 0.
ConsumerCheck EnsureConsumer(jsCtx* jetStream, const std::string& machine, std::uint64_t startAt);

// Makes the consumer of `machine` anew (deleting the old one) so that it
// delivers from stream sequence `startAt` on, or, for 0, makes it for
// messages sent from now on. The server redelivers a message that was
// delivered but not acknowledged only once its wait for the acknowledgement
// runs out, after newer ones; starting again at the first message not done
// keeps stream order. Gives why it failed, or empty, and the new
// consumer's floor.
ConsumerCheck AddConsumer(jsCtx* jetStream, const std::string& machine, std::uint64_t startAt);

}  // namespace forumwright
