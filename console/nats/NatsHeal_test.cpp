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
#include <functional>
#include <memory>
#include <string>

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

    // Calls `use` with the consumer of `machine`; false when it is missing.
    bool Consumer(const std::string& machine,
                  const std::function<void(const jsConsumerInfo&)>& use) const {
        jsConsumerInfo* info = nullptr;
        if (js_GetConsumerInfo(&info, jetStream_, kStream.c_str(), machine.c_str(), nullptr,
                               nullptr) != NATS_OK) {
            return false;
        }
        use(*info);
        jsConsumerInfo_Destroy(info);
        return true;
    }
    // When the consumer of `machine` was made; 0 when it is missing.
    std::int64_t ConsumerCreated(const std::string& machine) const {
        std::int64_t created = 0;
        Consumer(machine, [&](const jsConsumerInfo& info) { created = info.Created; });
        return created;
    }
    bool DeleteConsumer(const std::string& machine) const {
        return js_DeleteConsumer(jetStream_, kStream.c_str(), machine.c_str(), nullptr, nullptr) ==
               NATS_OK;
    }
    // Updates the consumer of `machine` with its configuration as `change`
    // leaves it, or, `again`, deletes it and makes it with that
    // configuration (what cannot be updated, such as its start).
    bool ChangeConsumer(const std::string& machine,
                        const std::function<void(jsConsumerConfig&)>& change, bool again) const {
        bool changed = false;
        Consumer(machine, [&](const jsConsumerInfo& info) {
            jsConsumerConfig config = *info.Config;
            change(config);
            jsConsumerInfo* made = nullptr;
            changed = again ? DeleteConsumer(machine) &&
                                  js_AddConsumer(&made, jetStream_, kStream.c_str(), &config,
                                                 nullptr, nullptr) == NATS_OK
                            : js_UpdateConsumer(&made, jetStream_, kStream.c_str(), &config,
                                                nullptr, nullptr) == NATS_OK;
            jsConsumerInfo_Destroy(made);
        });
        return changed;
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
// relay made it again, while entries pass.
TEST(NatsHealTest, AConsumerDeletedIsMadeAgainAfterTheMark) {
    for (int times : {1, 3}) {
        Machines machines;
        machines.Send(50);
        for (int time = 0; time < times; ++time) {
            std::int64_t before = machines.administrator.ConsumerCreated("beta");
            ASSERT_TRUE(machines.administrator.DeleteConsumer("beta"));
            machines.Send(50);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::int64_t now = machines.administrator.ConsumerCreated("beta");
                    return now != 0 && now != before;
                },
                kHealed))
                << machines.beta->Log();
        }
        machines.Send(50);
        machines.ExpectAllArrived();
        EXPECT_EQ(Count(machines.beta->Log(),
                        "uvo-console: the consumer of machine beta is gone from the server; "
                        "making it again from stream message "),
                  static_cast<std::size_t>(times))
            << machines.beta->Log();
        EXPECT_EQ(Count(machines.alpha->Log(), "consumer"), 0u) << machines.alpha->Log();
    }
}

// nats-server answers a look at a consumer in the middle of its deletion
// with neither an error nor the consumer; the client library gives that as
// a consumer with every field empty. That is a consumer gone, not one
// changed to wait 0 s for its acknowledgements.
TEST(NatsHealTest, AnAnswerWithoutTheConsumerSaysItIsGone) {
    struct Case {
        const char* name;
        std::int64_t ackWait;
        bool missing;
        std::string differs;
    };
    const Case cases[] = {
        {nullptr, 0, true, ""},
        {"", 0, true, ""},
        {"beta", 30'000'000'000, false, ""},
        {"beta", 0, false, "its acknowledgement wait is 0 s, not 30 s"},
    };
    for (const Case& c : cases) {
        jsConsumerConfig config{};
        config.AckPolicy = js_AckAll;
        config.AckWait = c.ackWait;
        jsConsumerInfo info{};
        info.Name = const_cast<char*>(c.name);
        info.Config = &config;
        ConsumerLook look = ConsumerLookOf(info);
        EXPECT_TRUE(look.answered);
        EXPECT_EQ(look.missing, c.missing) << (c.name ? c.name : "no name");
        EXPECT_EQ(look.differs, c.differs) << (c.name ? c.name : "no name");
    }
}

// The consumer changed, or made again with another start, by someone else:
// the line says what differs, and the relay puts back what it needs.
TEST(NatsHealTest, AConsumerChangedIsPutBack) {
    struct Case {
        std::function<void(jsConsumerConfig&)> change;
        bool again;
        std::string said;
    };
    const Case cases[] = {
        {[](jsConsumerConfig& config) { config.AckWait = 5'000'000'000; }, false,
         "was changed (its acknowledgement wait is 5 s, not 30 s)"},
        {[](jsConsumerConfig& config) { config.MaxAckPending = 10; }, false,
         "was changed (it allows fewer unacknowledged messages than one batch)"},
        {[](jsConsumerConfig& config) { config.DeliverPolicy = js_DeliverAll; }, true,
         "was made again by someone else (it starts at the stream's first message, not at the "
         "messages sent after it was made)"},
        {[](jsConsumerConfig& config) { config.AckPolicy = js_AckExplicit; }, true,
         "was changed (it takes an acknowledgement for each message, not one for all up to a "
         "message)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        Machines machines;
        machines.Send(50);
        // Taken whole first: a consumer made again to start after the
        // stream's end would skip what beta has not taken yet, and beta
        // would then make it again, silently, for the gap.
        machines.ExpectAllArrived();
        // Held still meanwhile, so that it sees the change whole, not a
        // consumer gone for a moment.
        ::kill(machines.beta->Pid(), SIGSTOP);
        bool changed = machines.administrator.ChangeConsumer("beta", c.change, c.again);
        ::kill(machines.beta->Pid(), SIGCONT);
        ASSERT_TRUE(changed);
        machines.Send(50);
        machines.ExpectAllArrived();
        const std::string line = "uvo-console: the consumer of machine beta " + c.said +
                                 "; making it again from stream message ";
        // Put back at the relay's next look.
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::int64_t ackWait = 0;
                std::int64_t pending = 0;
                bool fromStart = true;
                bool acknowledgesAll = false;
                machines.administrator.Consumer("beta", [&](const jsConsumerInfo& info) {
                    ackWait = info.Config->AckWait;
                    pending = info.Config->MaxAckPending;
                    fromStart = info.Config->DeliverPolicy == js_DeliverAll;
                    acknowledgesAll = info.Config->AckPolicy == js_AckAll;
                });
                return Count(machines.beta->Log(), line) > 0 && ackWait == 30'000'000'000 &&
                       pending == 1000 && !fromStart && acknowledgesAll;
            },
            kHealed))
            << machines.beta->Log();
        EXPECT_EQ(Count(machines.beta->Log(), line), 1u) << machines.beta->Log();
        EXPECT_EQ(Count(machines.beta->Log(), "consumer"), 1u) << machines.beta->Log();
    }
}

// A consumer as the earlier version of the relay made it, taking an
// acknowledgement for each message, found at start: made again after the
// machine's mark, whether the consumer stood at the mark (as that version
// left it) or behind it, so that nothing comes twice and nothing is lost;
// and then acknowledged up to the last message.
TEST(NatsHealTest, AConsumerOfTheEarlierVersionIsMadeAgainAfterTheMark) {
    for (std::uint64_t startAt : {51, 1}) {
        Machines machines;
        machines.Send(50);
        machines.ExpectAllArrived();
        ASSERT_EQ(machines.beta->Stop(), kExitDone) << machines.beta->Log();
        ASSERT_TRUE(machines.administrator.ChangeConsumer(
            "beta",
            [&](jsConsumerConfig& config) {
                config.AckPolicy = js_AckExplicit;
                config.DeliverPolicy = js_DeliverByStartSequence;
                config.OptStartSeq = startAt;
            },
            true));
        machines.Send(50);
        machines.beta->StartConnected(machines.server.Url());
        machines.ExpectAllArrived();
        EXPECT_TRUE(WaitUntil(
            [&] {
                bool acknowledged = false;
                machines.administrator.Consumer("beta", [&](const jsConsumerInfo& info) {
                    acknowledged = info.Config->AckPolicy == js_AckAll &&
                                   info.AckFloor.Stream == 100 && info.NumAckPending == 0;
                });
                return acknowledged;
            },
            kHealed))
            << machines.beta->Log();
        EXPECT_EQ(Count(machines.beta->Log(), "cannot"), 0u) << machines.beta->Log();
    }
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
