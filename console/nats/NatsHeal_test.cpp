// The relay across machines when the server's consumer or stream changes
// under it during traffic: deleted, changed, made anew. The running relay
// mends what it can, says what happened in one line, and loses nothing and
// repeats nothing of what is sent afterwards, without a restart. Real
// nats-server processes on loopback; the test changes the server through
// the client library's own JetStream calls, as an administrator's tools do.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "console/ExitCodes.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::AllArrived;
using testing::Count;
using testing::Message;
using testing::Missing;
using testing::NatsServer;
using testing::NewForumMachine;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

// What the issue of a healing relay allows for everything to arrive; the
// relay looks every two seconds.
constexpr auto kHealed = std::chrono::seconds(15);
const std::string kStream(kStreamName);

// A JetStream client of the test's own, as an administrator's tools are.
class Administrator {
  public:
    explicit Administrator(const std::string& url) {
        if (natsConnection_ConnectTo(&connection_, url.c_str()) != NATS_OK ||
            natsConnection_JetStream(&jetStream_, connection_, nullptr) != NATS_OK) {
            throw std::runtime_error("cannot reach the server at " + url);
        }
    }
    ~Administrator() {
        jsCtx_Destroy(jetStream_);
        natsConnection_Destroy(connection_);
    }

    // The consumer of `machine` the server holds (the first of its names
    // found), or empty.
    std::string ConsumerOf(const std::string& machine) const {
        jsConsumerNamesList* names = nullptr;
        if (js_ConsumerNames(&names, jetStream_, kStream.c_str(), nullptr, nullptr) != NATS_OK) {
            return {};
        }
        std::string found;
        for (int at = 0; at < names->Count && found.empty(); ++at) {
            if (std::string_view(names->List[at]).starts_with(machine + "~")) {
                found = names->List[at];
            }
        }
        jsConsumerNamesList_Destroy(names);
        return found;
    }
    // Calls `use` with the consumer `name`; false when it is missing.
    bool Consumer(const std::string& name,
                  const std::function<void(const jsConsumerInfo&)>& use) const {
        jsConsumerInfo* info = nullptr;
        if (js_GetConsumerInfo(&info, jetStream_, kStream.c_str(), name.c_str(), nullptr,
                               nullptr) != NATS_OK) {
            return false;
        }
        use(*info);
        jsConsumerInfo_Destroy(info);
        return true;
    }
    bool DeleteConsumer(const std::string& name) const {
        return js_DeleteConsumer(jetStream_, kStream.c_str(), name.c_str(), nullptr, nullptr) ==
               NATS_OK;
    }
    // Makes the durable consumer `machine` as the earlier version of the
    // relay made it, reading from stream sequence `startAt` on.
    bool AddEarlierConsumer(const std::string& machine, std::uint64_t startAt) const {
        jsConsumerConfig config;
        jsConsumerConfig_Init(&config);
        config.Durable = machine.c_str();
        config.AckPolicy = js_AckAll;
        config.DeliverPolicy = js_DeliverByStartSequence;
        config.OptStartSeq = startAt;
        config.AckWait = 30'000'000'000;
        config.MaxAckPending = 1000;
        return js_AddConsumer(nullptr, jetStream_, kStream.c_str(), &config, nullptr, nullptr) ==
               NATS_OK;
    }
    bool DeleteStream() const {
        return js_DeleteStream(jetStream_, kStream.c_str(), nullptr, nullptr) == NATS_OK;
    }
    // When the stream was made; 0 when it is missing.
    std::int64_t StreamCreated() const {
        jsStreamInfo* info = nullptr;
        if (js_GetStreamInfo(&info, jetStream_, kStream.c_str(), nullptr, nullptr) != NATS_OK) {
            return 0;
        }
        std::int64_t created = info->Created;
        jsStreamInfo_Destroy(info);
        return created;
    }

  private:
    natsConnection* connection_ = nullptr;
    jsCtx* jetStream_ = nullptr;
};

// Two machines under traffic: alpha sends, beta receives.
struct Machines {
    NatsServer server;
    std::unique_ptr<RelayMachine> alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    std::unique_ptr<RelayMachine> beta = NewForumMachine(UVO_CONSOLE, "beta");
    Administrator administrator{server.Url()};
    int sent = 0;

    Machines() {
        alpha->StartConnected(server.Url());
        beta->StartConnected(server.Url());
    }
    void Send(int count) {
        for (int i = 0; i < count; ++i) alpha->Send("Agorant", Message("alpha", sent++));
    }
    // Everything sent arrives at beta once, in order, in time.
    void ExpectAllArrived() const {
        EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }, kHealed))
            << Missing(*beta, "alpha", sent) << alpha->Log() << beta->Log();
        EXPECT_EQ(beta->Inbox("Agorant").size(), static_cast<std::size_t>(sent)) << beta->Log();
        EXPECT_TRUE(alpha->Running() && beta->Running());
    }
};

// The consumer deleted once, and three times in a row, each time after the
// relay made it again, while entries pass: the relay reads on through a new
// one from its mark.
TEST(NatsHealTest, AConsumerDeletedIsMadeAgainAfterTheMark) {
    for (int times : {1, 3}) {
        Machines machines;
        machines.Send(50);
        for (int time = 0; time < times; ++time) {
            std::string before;
            ASSERT_TRUE(WaitUntil([&] {
                before = machines.administrator.ConsumerOf("beta");
                return !before.empty();
            }));
            ASSERT_TRUE(machines.administrator.DeleteConsumer(before));
            machines.Send(50);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::string now = machines.administrator.ConsumerOf("beta");
                    return !now.empty() && now != before;
                },
                kHealed))
                << machines.beta->Log();
        }
        machines.Send(50);
        machines.ExpectAllArrived();
        EXPECT_EQ(Count(machines.beta->Log(),
                        "uvo-console: the consumer of machine beta stopped answering; reading on "
                        "from stream message "),
                  static_cast<std::size_t>(times))
            << machines.beta->Log();
        EXPECT_EQ(Count(machines.alpha->Log(), "consumer"), 0u) << machines.alpha->Log();
    }
}

// The consumer holds nothing worth keeping: one replica, in memory, no
// acknowledgements, gone from the server when it has no pull request for
// two minutes, and at once when its relay stops.
TEST(NatsHealTest, TheConsumerIsOneTheServerNeedNotKeep) {
    Machines machines;
    machines.Send(5);
    machines.ExpectAllArrived();
    std::string name = machines.administrator.ConsumerOf("beta");
    EXPECT_EQ(name, "beta~0");
    bool seen = machines.administrator.Consumer(name, [](const jsConsumerInfo& info) {
        EXPECT_EQ(info.Config->Replicas, 1);
        EXPECT_TRUE(info.Config->MemoryStorage);
        EXPECT_EQ(info.Config->AckPolicy, js_AckNone);
        EXPECT_EQ(info.Config->InactiveThreshold, 120'000'000'000);
        EXPECT_EQ(info.Config->Durable, nullptr);
    });
    EXPECT_TRUE(seen);
    ASSERT_EQ(machines.beta->Stop(), kExitDone);
    EXPECT_EQ(machines.administrator.ConsumerOf("beta"), "");
}

// An upgrade in the middle of a backlog: the durable consumer the earlier
// version made, found at start beside the mark it wrote, or without a
// mark, read on from where it stood and deleted; nothing comes twice and
// nothing is lost.
TEST(NatsHealTest, TheEarlierVersionsConsumerIsReadOnFromAndDeleted) {
    for (bool withMark : {true, false}) {
        SCOPED_TRACE(withMark ? "with its mark" : "without a mark");
        Machines machines;
        machines.Send(50);
        machines.ExpectAllArrived();
        ASSERT_EQ(machines.beta->Stop(), kExitDone) << machines.beta->Log();
        const std::string mark = machines.beta->WorkDir() + "/UVOC/Nats-beta.done";
        std::istringstream marked(testing::ReadBytes(mark));
        std::int64_t created = 0;
        std::uint64_t done = 0;
        ASSERT_TRUE(marked >> created >> done);
        ASSERT_EQ(created, machines.administrator.StreamCreated());
        ASSERT_EQ(done, 50u);
        if (!withMark) std::filesystem::remove(mark);
        ASSERT_TRUE(machines.administrator.AddEarlierConsumer("beta", 51));
        machines.Send(50);
        machines.beta->StartConnected(machines.server.Url());
        machines.ExpectAllArrived();
        EXPECT_EQ(Count(machines.beta->Log(),
                        "uvo-console: deleted the durable consumer beta of the earlier version; "
                        "this machine reads on from its mark"),
                  1u)
            << machines.beta->Log();
        EXPECT_FALSE(machines.administrator.Consumer("beta", [](const jsConsumerInfo&) {}));
        EXPECT_EQ(Count(machines.beta->Log(), "cannot"), 0u) << machines.beta->Log();
    }
}

// An upgrade from the relay of the earlier version itself, built apart from
// commit ed25ce8 and named by UVO_CONSOLE_EARLIER: killed in the middle of
// a backlog, it leaves its files and its durable consumer; the new relay
// on the same machine reads on from its mark and deletes that consumer,
// and every message arrives once, in order.
TEST(NatsHealTest, AnUpgradeFromTheEarlierRelayReadsOnFromItsMark) {
    const char* earlier = std::getenv("UVO_CONSOLE_EARLIER");
    if (!earlier || !*earlier) {
        GTEST_SKIP() << "needs UVO_CONSOLE_EARLIER, the earlier version's uvo-console";
    }
    NatsServer server;
    Administrator administrator(server.Url());
    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    auto beta = NewForumMachine(earlier, "beta");
    // The earlier relay first: the stream as it made it, which the new one
    // takes too.
    beta->StartConnected(server.Url());
    alpha->StartConnected(server.Url());
    constexpr int kSent = 300;
    for (int i = 0; i < kSent; ++i) alpha->Send("Agorant", Message("alpha", i));
    ASSERT_TRUE(WaitUntil([&] { return beta->Inbox("Agorant").size() >= 20; }, kHealed))
        << beta->Log();
    beta->Kill();
    EXPECT_LT(beta->Inbox("Agorant").size(), static_cast<std::size_t>(kSent));
    EXPECT_TRUE(administrator.Consumer("beta", [](const jsConsumerInfo&) {}));
    beta->UseRelay(UVO_CONSOLE);
    beta->StartConnected(server.Url());
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", kSent); }, kHealed))
        << Missing(*beta, "alpha", kSent) << beta->Log();
    EXPECT_EQ(beta->Inbox("Agorant").size(), static_cast<std::size_t>(kSent)) << beta->Log();
    EXPECT_EQ(Count(beta->Log(),
                    "uvo-console: deleted the durable consumer beta of the earlier "
                    "version; this machine reads on from its mark"),
              1u)
        << beta->Log();
    EXPECT_FALSE(administrator.Consumer("beta", [](const jsConsumerInfo&) {}));
    EXPECT_EQ(beta->Stop(), kExitDone);
    EXPECT_EQ(alpha->Stop(), kExitDone);
}

// In a cluster, the server that holds a machine's consumer killed while the
// machine's relay stays connected to another: the consumer neither answers
// nor counts as gone for minutes. The relay gives it up and reads on
// through a new one, made elsewhere; everything arrives once, in order.
TEST(NatsHealTest, AConsumerWhoseServerIsKilledIsGivenUp) {
    testing::NatsCluster cluster;
    cluster.WaitUntilReady();
    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    auto beta = NewForumMachine(UVO_CONSOLE, "beta");
    alpha->StartConnected(cluster.Urls(), {"--replicas", "3"});
    Administrator administrator(cluster.Server(0).Url());
    // Beta on the first server, its consumer on another: started again
    // until the cluster places it so.
    int host = 0;
    for (int tries = 0; tries < 20 && host == 0; ++tries) {
        if (beta->Running()) {
            ASSERT_EQ(beta->Stop(), kExitDone);
        }
        beta->StartConnected(cluster.Server(0).Url(), {"--replicas", "3"});
        std::string leader;
        WaitUntil([&] {
            return administrator.Consumer("beta~0", [&](const jsConsumerInfo& info) {
                if (info.Cluster && info.Cluster->Leader) leader = info.Cluster->Leader;
            }) && !leader.empty();
        });
        host = leader.empty() ? 0 : leader.back() - '1';
    }
    ASSERT_NE(host, 0);
    int sent = 0;
    for (; sent < 20; ++sent) alpha->Send("Agorant", Message("alpha", sent));
    ASSERT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }, kHealed))
        << beta->Log();
    auto killed = std::chrono::steady_clock::now();
    cluster.Server(host).Kill();
    for (; sent < 40; ++sent) alpha->Send("Agorant", Message("alpha", sent));
    EXPECT_TRUE(
        WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }, std::chrono::seconds(120)))
        << Missing(*beta, "alpha", sent) << alpha->Log() << beta->Log();
    std::cout << "delivering again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - killed)
                     .count()
              << " ms after the consumer's server was killed\n";
    // The machine that sent the entries may mend the gap before the relay
    // gives its consumer up; the relay still gives it up, once, and what the
    // new consumer reads again is not delivered twice.
    EXPECT_TRUE(WaitUntil([&] { return Count(beta->Log(), "stopped answering") == 1; },
                          std::chrono::seconds(60)))
        << beta->Log();
    alpha->Send("Agorant", Message("alpha", sent++));
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }, kHealed))
        << Missing(*beta, "alpha", sent) << beta->Log();
    EXPECT_EQ(beta->Inbox("Agorant").size(), static_cast<std::size_t>(sent)) << beta->Log();
    EXPECT_EQ(Count(beta->Log(), "stopped answering"), 1u) << beta->Log();
    EXPECT_EQ(beta->Stop(), kExitDone);
    EXPECT_EQ(alpha->Stop(), kExitDone);
}

// The stream deleted amid traffic: what is sent afterwards waits in the
// queue, a relay makes the stream again, and both read the new one from its
// start. What was on its way when the stream went may be lost with it.
TEST(NatsHealTest, AStreamDeletedIsMadeAgain) {
    Machines machines;
    machines.Send(200);
    std::int64_t before = machines.administrator.StreamCreated();
    ASSERT_TRUE(machines.administrator.DeleteStream());
    for (int i = 0; i < 100; ++i) machines.alpha->Send("Agorant", Message("after", i));
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*machines.beta, "after", 100); }, kHealed))
        << Missing(*machines.beta, "after", 100) << machines.alpha->Log() << machines.beta->Log();
    int repeats = 0;
    EXPECT_EQ(testing::NumbersOf(machines.beta->Inbox("Agorant"), "after", repeats).size(), 100u);
    EXPECT_EQ(repeats, 0);
    EXPECT_NE(machines.administrator.StreamCreated(), before);
    for (RelayMachine* machine : {machines.alpha.get(), machines.beta.get()}) {
        const std::string anew =
            "uvo-console: the stream UVO_FORUMS was made anew; this machine reads it from its "
            "start\n";
        // Each relay sees it at its next look.
        EXPECT_TRUE(WaitUntil([&] { return Count(machine->Log(), anew) > 0; }, kHealed))
            << machine->Log();
        EXPECT_EQ(Count(machine->Log(), anew), 1u) << machine->Log();
        // Said once at most: a relay whose look comes only after the other
        // made the stream again never saw it gone.
        EXPECT_LE(Count(machine->Log(),
                        "uvo-console: the stream UVO_FORUMS is gone from the "
                        "server; entries to send wait in the queue until it is "
                        "there again\n"),
                  1u)
            << machine->Log();
        EXPECT_EQ(Count(machine->Log(), "removed"), 0u) << machine->Log();
    }
    // The relay that made it again had seen it gone, and said so.
    EXPECT_GE(Count(machines.alpha->Log() + machines.beta->Log(), "is gone from the server"), 1u);
}

// A machine whose relay was stopped while the stream was made anew (or that
// moves to another server) reads the new stream from its start, so what
// was sent to it meanwhile is not skipped.
TEST(NatsHealTest, AStreamMadeAnewWhileStoppedIsReadFromItsStart) {
    Machines machines;
    machines.Send(5);
    machines.ExpectAllArrived();
    EXPECT_EQ(machines.beta->Stop(), kExitDone);
    ASSERT_TRUE(machines.administrator.DeleteStream());
    for (int i = 0; i < 3; ++i) machines.alpha->Send("Agorant", Message("after", i));
    ASSERT_TRUE(WaitUntil([&] { return AllArrived(*machines.alpha, "after", 3); }, kHealed))
        << machines.alpha->Log();
    machines.beta->StartConnected(machines.server.Url());
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*machines.beta, "after", 3); }, kHealed))
        << Missing(*machines.beta, "after", 3) << machines.beta->Log();
    EXPECT_EQ(machines.beta->Inbox("Agorant").size(), 8u) << machines.beta->Log();
}

// A machine's login that may not make the stream: the relay says what to
// ask the administrator and waits, hearing a stop meanwhile; once the
// administrator made the stream as asked, it goes on without a restart.
TEST(NatsHealTest, AStreamTheLoginMayNotMakeIsAskedFor) {
    NatsServer server(
        "authorization { users = [ { user: admin, password: admin-pw },"
        " { user: beta, password: beta-pw,"
        " permissions: { publish: { deny: [\"$JS.API.STREAM.CREATE.>\"] } } } ] }");
    TempFolder files;
    auto credentials = [&](const std::string& user) {
        std::string file = files / user;
        WriteBytes(file, user + "\n" + user + "-pw\n");
        ::chmod(file.c_str(), 0600);
        return file;
    };
    std::string admin = credentials("admin");
    std::string machineLogin = credentials("beta");
    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    auto beta = NewForumMachine(UVO_CONSOLE, "beta");
    alpha->StartConnected(server.Url(), {"--credentials", admin});
    beta->StartConnected(server.Url(), {"--credentials", machineLogin});
    EXPECT_EQ(alpha->Stop(), 0);
    Administrator administrator("nats://admin:admin-pw@127.0.0.1:" + std::to_string(server.Port()));
    const std::string asked =
        "uvo-console: the stream UVO_FORUMS is missing and this login may not create it; ask the "
        "administrator to run uvo-console --create-stream --server " +
        server.Url() + " --replicas 1 with the administrator's login\n";
    for (std::size_t time = 1; time <= 2; ++time) {
        ASSERT_TRUE(administrator.DeleteStream());
        ASSERT_TRUE(WaitUntil([&] { return Count(beta->Log(), asked) == time; }, kHealed))
            << beta->Log();
        if (time == 2) break;
        std::string create = std::string(UVO_CONSOLE) + " --create-stream --server " +
                             server.Url() + " --credentials " + admin + " 2>/dev/null";
        int status = std::system(create.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitDone) << status;
        alpha->StartConnected(server.Url(), {"--credentials", admin});
        for (int i = 0; i < 50; ++i) alpha->Send("Agorant", Message("alpha", i));
        EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", 50); }, kHealed))
            << Missing(*beta, "alpha", 50) << beta->Log();
        EXPECT_EQ(beta->Inbox("Agorant").size(), 50u);
        EXPECT_EQ(Count(beta->Log(), "uvo-console: the stream UVO_FORUMS was made anew"), 1u)
            << beta->Log();
        EXPECT_EQ(alpha->Stop(), 0);
    }
    EXPECT_EQ(Count(beta->Log(), "is gone from the server"), 2u) << beta->Log();
    EXPECT_EQ(beta->Stop(), 0);
    std::string log = beta->Log();
    EXPECT_NE(log.find("uvo-console: stopped: published 0 entries", log.rfind(asked)),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace forumwright
