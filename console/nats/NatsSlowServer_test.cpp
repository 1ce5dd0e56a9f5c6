// A relay never gives up on a server that is slow, busy or half there: a
// socket that accepts and says nothing, resets at once or sends what is no
// NATS reply, a server held still with SIGSTOP, a cluster without the
// leader its JetStream requests need. Each is said once and waited for;
// the relay serves as soon as a real server answers, and only a definite
// refusal ends it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/ExitCodes.h"
#include "storage/OpenFile.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::Count;
using testing::NatsCluster;
using testing::NatsServer;
using testing::NewForumMachine;
using testing::RelayMachine;
using testing::WaitUntil;
using testing::WriteBytes;

// What a half-there server does with each connection it accepts.
enum class Greeting { Nothing, Reset, NotNats, GreetsAndResets };

// A listener on loopback `port` that accepts every connection and answers
// it as `greeting` says, counting them, until it goes. Its sockets are
// closed on exec, so no relay started meanwhile holds the port.
class HalfThereServer {
  public:
    HalfThereServer(int port, Greeting greeting)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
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

    std::size_t Accepted() const { return accepted_; }

  private:
    void Serve(Greeting greeting, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener_.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) != 1) continue;
            OpenFile client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            ++accepted_;
            // Closed with a reset, so that nothing of it holds the port
            // when a real server takes it.
            linger reset{1, 0};
            ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            std::string said = greeting == Greeting::NotNats ? "HTTP/1.1 400 Bad Request\r\n\r\n"
                               : greeting == Greeting::GreetsAndResets
                                   ? "INFO {\"server_id\":\"half\",\"max_payload\":1048576}\r\n"
                                   : "";
            if (!said.empty() && ::write(client.Get(), said.data(), said.size()) < 0) continue;
            // Held open, saying nothing more, until the listener goes.
            if (greeting == Greeting::Nothing || greeting == Greeting::NotNats) {
                held_.push_back(std::move(client));
            }
        }
    }

    OpenFile listener_;
    std::atomic<std::size_t> accepted_ = 0;
    std::vector<OpenFile> held_;
    std::jthread thread_;  // last: stopped before what it uses goes
};

// The shape of every wait: the relay starts on the server at `url`, made
// slow or half there, and is sent an entry; once `saidWaiting` holds it
// still runs, `restore` makes the server whole again, and the entry then
// arrives, `delivered` checks the log, and the relay stops as it should.
void ExpectWaitedFor(const std::string& url, const std::string& sent,
                     const std::function<bool(const RelayMachine&)>& saidWaiting,
                     const std::function<void(const RelayMachine&)>& restore,
                     const std::function<void(const RelayMachine&)>& delivered = {}) {
    auto machine = NewForumMachine(UVO_CONSOLE, "alpha");
    machine->Start(url);
    machine->Send("Agorant", sent);
    ASSERT_TRUE(WaitUntil([&] { return saidWaiting(*machine); })) << machine->Log();
    ASSERT_TRUE(machine->Running()) << machine->Log();
    restore(*machine);
    EXPECT_TRUE(WaitUntil([&] { return machine->Inbox("Agorant").size() == 1; })) << machine->Log();
    if (delivered) delivered(*machine);
    EXPECT_TRUE(machine->Running()) << machine->Log();
    EXPECT_EQ(machine->Stop(), kExitDone) << machine->Log();
}

// The relay says once that it waits, keeps waiting through later tries, and
// delivers what was queued meanwhile once a real server takes the port.
TEST(NatsSlowServerTest, AHalfThereServerIsWaitedFor) {
    struct Case {
        const char* name;
        Greeting greeting;
    };
    const Case cases[] = {
        {"accepts and says nothing", Greeting::Nothing},
        {"resets at once", Greeting::Reset},
        {"says what is no NATS", Greeting::NotNats},
        {"greets, then resets", Greeting::GreetsAndResets},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        NatsServer server;
        server.Stop();
        auto halfThere = std::make_unique<HalfThereServer>(server.Port(), each.greeting);
        ExpectWaitedFor(
            server.Url(), "sent while the server was half there",
            // Three tries: the first, said, and two more after waits.
            [&](const RelayMachine&) { return halfThere->Accepted() >= 3; },
            [&](const RelayMachine& machine) {
                halfThere.reset();
                EXPECT_EQ(Count(machine.Log(), "trying again until it answers"), 1u)
                    << machine.Log();
                server.Start();
            });
    }
}

// A server held still keeps its port and takes connections into its
// backlog, but answers nothing: before the relay connects, and while it
// makes sure of its machine name, the stream and its consumer.
TEST(NatsSlowServerTest, AServerHeldStillIsWaitedFor) {
    NatsServer server;
    server.Pause();
    ExpectWaitedFor(
        server.Url(), "sent while the server was held still",
        [](const RelayMachine& machine) { return Count(machine.Log(), ": Timeout") == 1; },
        [&](const RelayMachine&) { server.Resume(); },
        [](const RelayMachine& machine) {
            EXPECT_EQ(Count(machine.Log(), "trying again until it answers"), 1u) << machine.Log();
        });
}

// A cluster that lost two of its three servers has no JetStream leader: the
// relay connects, but its requests for the bucket of machine names, the
// stream and the consumer go unanswered until the two are back.
TEST(NatsSlowServerTest, JetStreamRequestsWithoutALeaderAreWaitedFor) {
    NatsCluster cluster;
    cluster.WaitUntilReady();
    cluster.Server(1).Stop();
    cluster.Server(2).Stop();
    ExpectWaitedFor(
        cluster.Server(0).Url(), "sent while the cluster had no leader",
        [](const RelayMachine& machine) { return Count(machine.Log(), "trying again") == 1; },
        [&](const RelayMachine&) {
            cluster.Server(1).Start();
            cluster.Server(2).Start();
        });
}

// A server restarting again and again while the relay starts: refused,
// then slow to load its store, then there; the relay is there when it is.
TEST(NatsSlowServerTest, AServerRestartingWhileTheRelayStartsIsWaitedFor) {
    NatsServer server;
    auto machine = NewForumMachine(UVO_CONSOLE, "alpha");
    machine->Send("Agorant", "sent while the server restarted");
    machine->Start(server.Url());
    for (int restart = 0; restart < 5; ++restart) {
        server.Kill();
        server.Start();
    }
    EXPECT_TRUE(WaitUntil([&] { return machine->Inbox("Agorant").size() == 1; })) << machine->Log();
    EXPECT_EQ(machine->Stop(), kExitDone) << machine->Log();
}

// Only a definite answer ends the relay: a login the server refuses.
TEST(NatsSlowServerTest, ARefusedLoginStillEndsTheRelay) {
    NatsServer server("authorization { user: alice, password: right }");
    auto machine = NewForumMachine(UVO_CONSOLE, "alpha");
    machine->Start(server.Url(), {}, {"UVO_NATS_USER=alice", "UVO_NATS_PASSWORD=wrong"});
    EXPECT_EQ(machine->Wait(std::chrono::seconds(30)), kExitServerRefused) << machine->Log();
    EXPECT_EQ(Count(machine->Log(), "trying again"), 0u) << machine->Log();
}

}  // namespace
}  // namespace forumwright
