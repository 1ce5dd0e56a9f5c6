// The relay across machines under faults: a machine offline for long, relays
// killed at random, the server stopped, gone for long and killed within a
// cluster. Real processes on loopback throughout.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "console/nats/Subjects.h"
#include "tests/HalfThereServer.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::AllArrived;
using testing::Greeting;
using testing::HalfThereServer;
using testing::Message;
using testing::Missing;
using testing::NatsCluster;
using testing::NatsServer;
using testing::NewForumMachine;
using testing::NumbersOf;
using testing::RelayMachine;
using testing::WaitUntil;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

constexpr auto kLong = std::chrono::seconds(120);

// How many messages the stream holds, as the server counts them.
std::uint64_t StoredMessages(const std::string& url) { return testing::StreamAt(url).messages; }

TEST(NatsFaultTest, AMachineOfflineCatchesUpInOrder) {
    constexpr int kEntries = 2000;
    NatsServer server;
    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    auto beta = NewForumMachine(UVO_CONSOLE, "beta");
    beta->StartConnected(server.Url());
    EXPECT_EQ(beta->Stop(), 0);
    alpha->Start(server.Url());
    for (int i = 0; i < kEntries; ++i) alpha->Send("Agorant", Message("alpha", i));
    ASSERT_TRUE(WaitUntil([&] { return AllArrived(*alpha, "alpha", kEntries); }, kLong));
    EXPECT_TRUE(beta->Inbox("Agorant").empty());
    beta->Start(server.Url());
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", kEntries); }, kLong))
        << beta->Log();
    EXPECT_EQ(beta->Inbox("Agorant").size(), std::size_t{kEntries});
}

// Kill -9 at random moments of both relays while entries pass both ways:
// the stream stores each entry once, and an inbox repeats an entry only
// right after itself, at most once per kill of its relay.
TEST(NatsFaultTest, RelaysKilledAtRandomLoseNothingAndStoreNothingTwice) {
    constexpr int kEntries = 500;  // from each machine
    constexpr int kKills = 100;
    NatsServer server;
    std::unique_ptr<RelayMachine> machines[] = {NewForumMachine(UVO_CONSOLE, "alpha"),
                                                NewForumMachine(UVO_CONSOLE, "beta")};
    // A machine receives what is sent once its consumer exists.
    for (auto& machine : machines) machine->StartConnected(server.Url());
    std::mt19937 random(20261213);
    int sent = 0;
    int kills[2] = {0, 0};
    for (int kill = 0; kill < kKills; ++kill) {
        for (int i = 0; i < kEntries / kKills; ++i, ++sent) {
            for (auto& machine : machines) machine->Send("Agorant", Message(machine->Name(), sent));
        }
        int victim = static_cast<int>(random() % 2);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        machines[victim]->Kill();
        ++kills[victim];
        machines[victim]->Start(server.Url());
    }
    for (auto& machine : machines) {
        for (auto& sender : machines) {
            EXPECT_TRUE(
                WaitUntil([&] { return AllArrived(*machine, sender->Name(), kEntries); }, kLong))
                << machine->Name() << " from " << sender->Name() << ": "
                << Missing(*machine, sender->Name(), kEntries) << machine->Log();
        }
    }
    EXPECT_EQ(StoredMessages(server.Url()), std::uint64_t{2 * kEntries});
    for (int at = 0; at < 2; ++at) {
        int repeats = 0;
        for (auto& sender : machines)
            NumbersOf(machines[at]->Inbox("Agorant"), sender->Name(), repeats);
        EXPECT_LE(repeats, kills[at]) << machines[at]->Name();
    }
}

// The server stopped and started again on its store, then gone for longer
// than the client library's default of 60 reconnect attempts: the relays
// carry on without a restart, and what was sent meanwhile arrives.
TEST(NatsFaultTest, RelaysOutlastServerOutages) {
    NatsServer server;
    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    auto beta = NewForumMachine(UVO_CONSOLE, "beta");
    alpha->StartConnected(server.Url());
    beta->StartConnected(server.Url());
    int sent = 0;
    auto sendSome = [&](int count) {
        for (int i = 0; i < count; ++i) alpha->Send("Agorant", Message("alpha", sent++));
    };
    sendSome(50);
    server.Stop();
    sendSome(50);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }, kLong))
        << Missing(*beta, "alpha", sent) << alpha->Log() << beta->Log();
    server.Kill();
    sendSome(50);
    {
        // The relays' tries, counted on the server's port: each relay tries
        // again after waits that double up to the longest, which its sixth
        // try has waited.
        HalfThereServer away(server.Port(), Greeting::Reset);
        ASSERT_TRUE(WaitUntil([&] { return away.Accepted() >= 2 * 6; }, kLong))
            << away.Accepted() << " tries" << alpha->Log() << beta->Log();
    }
    sendSome(50);
    server.Start();
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }, kLong))
        << Missing(*beta, "alpha", sent) << alpha->Log() << beta->Log();
    EXPECT_TRUE(alpha->Running() && beta->Running());
    EXPECT_NE(alpha->Log().find("uvo-console: lost the server"), std::string::npos) << alpha->Log();
    EXPECT_NE(alpha->Log().find("uvo-console: reconnected to " + server.Url()), std::string::npos)
        << alpha->Log();
    EXPECT_EQ(alpha->Stop(), 0);
    EXPECT_EQ(beta->Stop(), 0);
}

// A stream replicated on three servers: one of them killed during traffic
// loses nothing.
TEST(NatsFaultTest, AClusterLosesNothingWhenAServerDies) {
    constexpr int kEntries = 300;
    NatsCluster cluster;
    cluster.WaitUntilReady();
    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    auto beta = NewForumMachine(UVO_CONSOLE, "beta");
    alpha->StartConnected(cluster.Urls(), {"--replicas", "3"});
    beta->StartConnected(cluster.Urls(), {"--replicas", "3"});
    for (int i = 0; i < kEntries; ++i) {
        alpha->Send("Agorant", Message("alpha", i));
        if (i == kEntries / 3) cluster.Server(0).Kill();
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", kEntries); }, kLong))
        << alpha->Log() << beta->Log();
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*alpha, "alpha", kEntries); }, kLong));
    EXPECT_EQ(StoredMessages(cluster.Server(1).Url()), std::uint64_t{kEntries});
}

}  // namespace
}  // namespace forumwright
