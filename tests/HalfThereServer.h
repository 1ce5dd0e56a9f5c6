// A server that is half there, on a loopback port of a NATS server that is
// away: it takes connections but answers them as no NATS server does.
#pragma once

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <thread>
#include <vector>

#include "storage/OpenFile.h"

namespace forumwright::testing {

// What a half-there server does with each connection it accepts.
enum class Greeting { Nothing, Reset, NotNats, GreetsAndResets };

// A listener on loopback `port` that accepts every connection and answers
// it as `greeting` says, counting them, until it goes. Its sockets are
// closed on exec, so no relay started meanwhile holds the port. Throws when
// the port cannot be listened on.
class HalfThereServer {
  public:
    HalfThereServer(int port, Greeting greeting);

    std::size_t Accepted() const { return accepted_; }

  private:
    void Serve(Greeting greeting, const std::stop_token& stop);

    OpenFile listener_;
    std::atomic<std::size_t> accepted_ = 0;
    std::vector<OpenFile> held_;
    std::jthread thread_;  // last: stopped before what it uses goes
};

}  // namespace forumwright::testing
