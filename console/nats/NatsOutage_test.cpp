// The relay across machines through many short server outages while
// thousands of messages flow: nothing lost, nothing out of order, no crash;
// and the client's subscriptions ended while messages flow.
// Built in the sanitizer tree too, where a write past an array of the
// relay's own would be reported.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "console/NatsOptions.h"
#include "console/RelayLog.h"
#include "console/nats/NatsConnection.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::AllArrived;
using testing::Count;
using testing::Message;
using testing::Missing;
using testing::NatsServer;
using testing::RelayMachine;
using testing::WaitUntil;
using testing::WriteBytes;

// The relay's kind of connection to `server`, or null.
std::unique_ptr<NatsConnection> Connect(const NatsServer& server, RelayLog& log) {
    NatsOptions options;
    options.server = server.Url();
    options.machine = "alpha";
    Result<std::unique_ptr<NatsConnection>> opened =
        NatsConnection::Open(options, {}, log, [] { return false; });
    return opened.ok() ? std::move(*opened) : nullptr;
}

// What is published while the server is away fails at once, rather than
// wait in the client and reach the server ahead of the entries that the
// old connection lost, which the relay publishes again only later.
TEST(NatsOutageTest, NothingPublishedWhileTheServerIsAwayIsHeldForLater) {
    NatsServer server;
    std::ostringstream out;
    RelayLog log(out);
    std::unique_ptr<NatsConnection> connection = Connect(server, log);
    ASSERT_TRUE(connection) << out.str();
    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return !connection->Connected(); }));
    EXPECT_EQ(natsConnection_PublishString(connection->Get(), "uvo.probe", "held?"),
              NATS_INSUFFICIENT_BUFFER);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return connection->Connected(); })) << out.str();
    EXPECT_EQ(natsConnection_PublishString(connection->Get(), "uvo.probe", "now"), NATS_OK);
}

// A subscription ended while messages still reach it, as the relay's are
// when it stops amid deliveries: the client's reader may be at one of them
// and must not find the subscription freed (a crash, or a report under the
// sanitizers, within a few hundred rounds when it does).
TEST(NatsOutageTest, ASubscriptionEndedWhileMessagesFlowIsNotUsedAfterItIsFreed) {
    NatsServer server;
    std::ostringstream out;
    RelayLog log(out);
    std::unique_ptr<NatsConnection> sender = Connect(server, log);
    std::unique_ptr<NatsConnection> reader = Connect(server, log);
    ASSERT_TRUE(sender && reader) << out.str();
    std::atomic<bool> done = false;
    std::jthread flood([&] {
        while (!done) natsConnection_PublishString(sender->Get(), "uvo.flood", "x");
    });
    for (int round = 0; round < 1000; ++round) {
        natsSubscription* raw = nullptr;
        ASSERT_EQ(natsConnection_SubscribeSync(&raw, reader->Get(), "uvo.flood"), NATS_OK);
        Subscription flowing(raw, EndSubscription{reader->Get()});
        natsMsg* message = nullptr;
        ASSERT_EQ(natsSubscription_NextMsg(&message, raw, 5000), NATS_OK) << round;
        natsMsg_Destroy(message);
    }
    done = true;
}

TEST(NatsOutageTest, ManyShortOutagesWhileMessagesFlowLoseNothing) {
    constexpr int kOutages = 12;
    constexpr int kPerRound = 250;
    NatsServer server;
    auto alpha = std::make_unique<RelayMachine>(UVO_CONSOLE, "alpha");
    auto beta = std::make_unique<RelayMachine>(UVO_CONSOLE, "beta");
    for (auto* machine : {alpha.get(), beta.get()}) {
        WriteBytes(machine->Folder() + "/Agorant", "");
        machine->StartConnected(server.Url());
    }
    int sent = 0;
    for (int outage = 0; outage < kOutages; ++outage) {
        for (int i = 0; i < kPerRound; ++i) alpha->Send("Agorant", Message("alpha", sent++));
        // Cut while the batches are on their way: once the first of this
        // round has reached beta.
        ASSERT_TRUE(WaitUntil(
            [&] { return beta->Inbox("Agorant").size() > std::size_t(sent - kPerRound); }));
        std::size_t lost = Count(beta->Log(), "lost the server");
        if (outage % 2 == 0) {
            server.Kill();
        } else {
            server.Stop();
        }
        ASSERT_TRUE(WaitUntil([&] { return Count(beta->Log(), "lost the server") > lost; }))
            << beta->Log();
        server.Start();
        ASSERT_TRUE(WaitUntil([&] { return Count(beta->Log(), "reconnected to") > lost; }))
            << beta->Log();
    }
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }))
        << Missing(*beta, "alpha", sent) << beta->Log();
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*alpha, "alpha", sent); }))
        << Missing(*alpha, "alpha", sent) << alpha->Log();
    for (auto* machine : {alpha.get(), beta.get()}) {
        EXPECT_TRUE(machine->Running()) << machine->Log();
        EXPECT_EQ(machine->Stop(), 0) << machine->Log();
        EXPECT_EQ(machine->Log().find("Sanitizer"), std::string::npos) << machine->Log();
        EXPECT_EQ(machine->Log().find("runtime error"), std::string::npos) << machine->Log();
    }
}

}  // namespace
}  // namespace forumwright
