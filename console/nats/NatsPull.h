// The inbound side's own pull requests on this machine's consumer.
//
// Only messages of the consumer in use are taken: one given up may still
// deliver into a request of its own, late, and its messages would come out
// of order with those of the consumer made after it.
//
// An idle relay must cost the server next to nothing, and a new message
// must still arrive at once: so one pull request stays open on the server
// for half a minute, for up to a batch, and the server hands each message
// to it as it comes. The server says every five seconds that the request is
// still there (an idle heartbeat); a request unheard for longer counts as
// lost, and its consumer as not answering (NatsWatch.h); so does one made
// before a reconnection. A batch is what is there at once: what the client holds
// already and what the server, with each message, says it still holds for
// the consumer (each next one waited for up to 250 ms, the batch for up to
// a second from its first); a lone message is delivered without waiting for
// company.
// Each request's end (the server's status line) is sent to a
// reply subject of its own, so that the late end of an earlier request (one
// given up, or one that waited in the client's buffer across a reconnect)
// cannot end this one, and the batch is a vector of the relay's own: the
// client library's fetch of this version can write past its batch's array
// when messages answering earlier requests are waiting.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/nats/NatsConnection.h"
#include "console/nats/NatsMessage.h"
#include "storage/Status.h"

namespace forumwright {

class NatsPull {
  public:
    // What one fetch brought: the messages; whether the server said that
    // the consumer or its stream is not there, or left the request unheard
    // (`suspect`: the consumer stopped answering); and whether the request
    // was lost (unheard, or made before a reconnection), so that messages
    // delivered into it may never come.
    struct Fetched {
        std::vector<Message> messages;
        bool suspect = false;
        bool lost = false;
    };

    // Pulls from the consumer `consumer` on `connection`, which must
    // outlive the value. Failed when the subscription for the answers
    // cannot be made.
    static Result<std::unique_ptr<NatsPull>> Open(const NatsConnection& connection,
                                                  std::string consumer);

    // Takes one batch from the open pull request (making one when none is
    // open), waiting at most `wait` for its first message.
    Fetched Fetch(std::chrono::milliseconds wait);

    // Pulls from the consumer `consumer` from now on: the open request, if
    // any, went with the one before, and the next fetch makes another.
    void Use(std::string consumer) {
        consumer_ = std::move(consumer);
        open_.reply.clear();
    }

  private:
    using Clock = std::chrono::steady_clock;

    NatsPull(const NatsConnection& connection, std::string consumer);
    // Opens a pull request; false when it cannot be sent.
    bool Pull();
    // Takes `answer` into `fetched` when it is a message of this consumer
    // (`pending` and `gathered` as it says), or follows the open request's
    // end in it; false when the batch is through.
    bool Receive(Message answer, Fetched& fetched, std::uint64_t& pending,
                 Clock::time_point& gathered);

    const NatsConnection* connection_;
    std::string consumer_;
    // Answers to pull requests arrive on "<inbox_>.<request number>".
    std::string inbox_;
    std::uint64_t requests_ = 0;
    // The open pull request: its reply subject (empty when none is open),
    // how many messages it may still bring, when the server last spoke of
    // it, and the connection's reconnections when it was made.
    struct OpenPull {
        std::string reply;
        int left = 0;
        Clock::time_point heard;
        std::uint64_t reconnections = 0;
    } open_;
    Subscription answers_;
};

}  // namespace forumwright
