// A relay never gives up on a server that is slow, busy or half there: a
// socket that accepts and says nothing, resets at once or sends what is no
// NATS reply, a server held still with SIGSTOP, a cluster without the
// leader its JetStream requests need. Each is said once and waited for;
// the relay serves as soon as a real server answers, and only a definite
// refusal ends it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "console/ExitCodes.h"
#include "tests/HalfThereServer.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::Count;
using testing::Greeting;
using testing::HalfThereServer;
using testing::NatsCluster;
using testing::NatsServer;
using testing::NewForumMachine;
using testing::RelayMachine;
using testing::WaitUntil;
using testing::WriteBytes;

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
