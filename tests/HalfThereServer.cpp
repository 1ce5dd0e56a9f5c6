/*
 * Runs a loopback listener on a jthread that accepts connections and answers each one in a way no
 * working NATS server would. The constructor binds and listens, then starts Serve. Serve polls the
 * listener, counts each accepted client and, depending on the greeting, writes one line. It then
 * keeps the socket open in held_, or lets it close with a reset when the loop moves on.
 */
#include "tests/HalfThereServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace forumwright::testing {

HalfThereServer::HalfThereServer(int port, Greeting greeting)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still in
    // TIME_WAIT.
    int yes = 1;
    ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), 64) != 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    thread_ = std::jthread([this, greeting](std::stop_token stop) { Serve(greeting, stop); });
}

void HalfThereServer::Serve(Greeting greeting, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        pollfd waiting{listener_.Get(), POLLIN, 0};
        // The 50 ms poll timeout means that a stop request is noticed within about that time.
        if (::poll(&waiting, 1, 50) != 1) continue;
        OpenFile client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        ++accepted_;
        // Closed with a reset, so that nothing of it holds the port when a
        // real server takes it.
        linger reset{1, 0};
        ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        // Reset and Nothing write nothing. GreetsAndResets sends an INFO line like a NATS server's
        // and then, not being held, is closed with a reset.
        std::string said = greeting == Greeting::NotNats ? "HTTP/1.1 400 Bad Request\r\n\r\n"
                           : greeting == Greeting::GreetsAndResets
                               ? "INFO {\"server_id\":\"half\",\"max_payload\":1048576}\r\n"
                               : "";
        // When the write fails, the client is closed at once and is never held.
        if (!said.empty() && ::write(client.Get(), said.data(), said.size()) < 0) continue;
        // Held open, saying nothing more, until the listener goes.
        if (greeting == Greeting::Nothing || greeting == Greeting::NotNats) {
            held_.push_back(std::move(client));
        }
    }
}

}  // namespace forumwright::testing
