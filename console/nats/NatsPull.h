// The inbound side's own pull requests on this machine's consumer.
//
// An idle relay must cost the server next to nothing, and a new message
// must still arrive at once: so one pull request stays open on the server
// for half a minute, for up to a batch, and the server hands each message
// to it as it comes. The server says every five seconds that the request is
// still there (an idle heartbeat); a request unheard for longer counts as
// lost and is made again after a look, one made before a reconnection is
// made again at once. A batch is what is there at once: what the client holds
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
#include "storage/Status.h"

namespace forumwright {

class NatsPull {
  public:
    using Message = std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)>;

    // What one fetch brought: the messages, and whether the server said
    // that the consumer or its stream is not there, or left the request
    // unheard, so that both are to be looked at before the next; and
    // whether the request was lost (unheard, or made before a
    // reconnection), so that messages delivered into it may never come.
    struct Fetched {
        std::vector<Message> messages;
        bool suspect = false;
        bool lost = false;
    };

    // Pulls from the consumer of `machine` on `connection`, which must
    // outlive the value. Failed when the subscription for the answers
    // cannot be made.
    static Result<std::unique_ptr<NatsPull>> Open(const NatsConnection& connection,
                                                  std::string machine);

    // Takes one batch from the open pull request (making one when none is
    // open), waiting at most `wait` for its first message.
    Fetched Fetch(std::chrono::milliseconds wait);

    // True when no answer waits in the client to be taken.
    bool NoneWaiting() const;

    // The open request, if any, went with a consumer made anew: the next
    // fetch makes another.
    void Forget() { open_.reply.clear(); }

  private:
    using Clock = std::chrono::steady_clock;

    NatsPull(const NatsConnection& connection, std::string machine);
    // Opens a pull request; false when it cannot be sent.
    bool Pull();

    const NatsConnection* connection_;
    std::string machine_;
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
