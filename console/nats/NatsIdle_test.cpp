// The relay across machines at rest: what an idle relay costs the server,
// as the server counts it on its monitoring port, and how a relay holds its
// machine name without renewing it. Real processes on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/ExitCodes.h"
#include "tests/ChildProcess.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::AllArrived;
using testing::ChildProcess;
using testing::FreeLoopbackPort;
using testing::Holds;
using testing::HostName;
using testing::Message;
using testing::Missing;
using testing::NatsServer;
using testing::NewForumMachine;
using testing::ReceivedMessages;
using testing::RelayMachine;
using testing::WaitUntil;
using testing::WriteBytes;

// A server with a monitoring port, which counts what its clients send.
struct MonitoredServer {
    int monitor = FreeLoopbackPort();
    NatsServer server{"http: 127.0.0.1:" + std::to_string(monitor)};
};

// Once it has started, an idle relay sends the server at most one pull
// request per half minute (each held by the server, which tells it every
// few seconds that the request still waits) and nothing else: no lease
// renewals, no looks. A message sent after the quiet still arrives.
TEST(NatsIdleTest, AnIdleRelaySendsAlmostNothing) {
    MonitoredServer monitored;
    auto beta = NewForumMachine(UVO_CONSOLE, "beta");
    beta->StartConnected(monitored.server.Url());
    // Its start (name, stream, consumer, first pull request) is through
    // once the count holds still; a relay that never rests is counted all
    // the same.
    std::uint64_t before = ReceivedMessages(monitored.monitor);
    WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::uint64_t now = ReceivedMessages(monitored.monitor);
            return std::exchange(before, now) == now;
        },
        std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::uint64_t sent = ReceivedMessages(monitored.monitor) - before;
    EXPECT_LE(sent, 2u) << beta->Log();

    auto alpha = NewForumMachine(UVO_CONSOLE, "alpha");
    alpha->StartConnected(monitored.server.Url());
    alpha->Send("Agorant", Message("alpha", 0));
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", 1); }))
        << Missing(*beta, "alpha", 1) << beta->Log();
    EXPECT_EQ(beta->Stop(), kExitDone);
    EXPECT_EQ(alpha->Stop(), kExitDone);
}

// A relay that holds its name but does not answer (held still here) keeps
// it: a second relay under the name waits and says so once, and stops once
// the holder answers again; the holder killed, the server drops it with
// its connection and the second relay takes the name.
TEST(NatsIdleTest, AHolderThatDoesNotAnswerKeepsItsName) {
    for (bool killed : {false, true}) {
        NatsServer server;
        auto holder = NewForumMachine(UVO_CONSOLE, "office-1");
        auto second = NewForumMachine(UVO_CONSOLE, "office-1");
        holder->StartConnected(server.Url());
        ::kill(holder->Pid(), SIGSTOP);
        second->Start(server.Url());
        const std::string silent =
            "uvo-console: the relay that holds the machine name office-1 does not answer; "
            "waiting until it does or the server lets it go\n";
        EXPECT_TRUE(WaitUntil([&] { return Holds(second->Log(), silent); })) << second->Log();
        if (killed) {
            holder->Kill();
            EXPECT_TRUE(WaitUntil([&] { return Holds(second->Log(), "connected to"); }))
                << second->Log();
            EXPECT_EQ(second->Stop(), kExitDone) << second->Log();
        } else {
            ::kill(holder->Pid(), SIGCONT);
            EXPECT_EQ(second->Wait(std::chrono::seconds(30)), kExitMachineTaken) << second->Log();
            EXPECT_TRUE(Holds(second->Log(),
                              "uvo-console: the machine name office-1 is held by "
                              "another running relay, on host " +
                                  HostName() + ";"))
                << second->Log();
            EXPECT_FALSE(Holds(holder->Log(), "took the machine name")) << holder->Log();
            EXPECT_EQ(holder->Stop(), kExitDone) << holder->Log();
        }
        EXPECT_EQ(std::string(second->Log()).find(silent), second->Log().rfind(silent))
            << "said once: " << second->Log();
    }
}

volatile std::sig_atomic_t errorAsked = 0;

// A TCP proxy on loopback `port` to `serverPort`, in a child process: its
// kill cuts every connection through it at once, both ways, as a network
// that goes away does. SIGUSR1 makes it send each client an error of the
// server's that the client library ends the connection for.
std::unique_ptr<ChildProcess> Proxy(int port, int serverPort) {
    return std::make_unique<ChildProcess>([port, serverPort] {
        struct sigaction asked {};
        asked.sa_handler = [](int) { errorAsked = 1; };
        ::sigaction(SIGUSR1, &asked, nullptr);
        auto address = [](int at) {
            sockaddr_in loopback{};
            loopback.sin_family = AF_INET;
            loopback.sin_port = htons(static_cast<std::uint16_t>(at));
            loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return loopback;
        };
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in listening = address(port);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&listening), sizeof listening) != 0 ||
            ::listen(listener, 8) != 0) {
            throw std::runtime_error("the proxy cannot listen");
        }
        std::map<int, int> peers;  // each end of a forwarded connection to the other
        std::set<int> clients;
        for (;;) {
            std::vector<pollfd> watched{{listener, POLLIN, 0}};
            for (const auto& [end, other] : peers) watched.push_back({end, POLLIN, 0});
            // A signal that came outside poll() is seen at its next return,
            // at the latest with the server's next heartbeat.
            ::poll(watched.data(), watched.size(), -1);
            if (errorAsked) {
                errorAsked = 0;
                std::string error = "-ERR 'Maximum Connections Exceeded'\r\n";
                for (int client : clients) {
                    if (peers.contains(client)) ::write(client, error.data(), error.size());
                }
                continue;
            }
            for (const pollfd& ready : watched) {
                if (ready.revents == 0 || !(ready.fd == listener || peers.contains(ready.fd))) {
                    continue;
                }
                if (ready.fd == listener) {
                    int client = ::accept(listener, nullptr, nullptr);
                    int server = ::socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in target = address(serverPort);
                    ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target);
                    peers[client] = server;
                    peers[server] = client;
                    clients.insert(client);
                    continue;
                }
                char buffer[65536];
                ssize_t got = ::read(ready.fd, buffer, sizeof buffer);
                int other = peers[ready.fd];
                if (got <= 0 || ::write(other, buffer, static_cast<std::size_t>(got)) != got) {
                    ::close(ready.fd);
                    ::close(other);
                    peers.erase(ready.fd);
                    peers.erase(other);
                }
            }
        }
    });
}

// The relay of machine office-1, connected to its server through a proxy
// that the test cuts and mends.
struct RelayBehindProxy {
    NatsServer server;
    int port = FreeLoopbackPort();
    std::unique_ptr<ChildProcess> proxy = Proxy(port, server.Port());
    std::unique_ptr<RelayMachine> away = NewForumMachine(UVO_CONSOLE, "office-1");

    RelayBehindProxy() { away->StartConnected("nats://127.0.0.1:" + std::to_string(port)); }
    // Cuts every connection through the proxy; true once the relay says so.
    bool Cut() {
        proxy->Kill();
        return WaitUntil([&] { return Holds(away->Log(), "lost the server"); });
    }
    void Mend() { proxy = Proxy(port, server.Port()); }
};

// A relay cut off from the server loses its listening there; another relay
// under its name, meanwhile, finds nobody answering and takes the name.
// When the first reconnects it asks, hears the other, says so in one line
// and stops with the code of a name taken; the other goes on.
TEST(NatsIdleTest, ARelayAwayWhileAnotherTookItsNameStops) {
    RelayBehindProxy behind;
    auto& away = behind.away;
    ASSERT_TRUE(behind.Cut()) << away->Log();
    auto other = NewForumMachine(UVO_CONSOLE, "office-1");
    other->StartConnected(behind.server.Url());
    behind.Mend();
    EXPECT_EQ(away->Wait(std::chrono::seconds(30)), kExitMachineTaken) << away->Log();
    EXPECT_TRUE(Holds(away->Log(),
                      "uvo-console: another relay took the machine name office-1, "
                      "on host " +
                          HostName() +
                          ", while this one was away from the server; stopping, so "
                          "that the two do not share one machine's messages\n"))
        << away->Log();
    EXPECT_TRUE(other->Running());
    EXPECT_EQ(other->Stop(), kExitDone) << other->Log();
}

// A message delivered into a pull request that went with the connection (a
// server killed) never comes again through the same consumer. A relay that
// lost its connection makes, once back, a new consumer right after its
// mark, at once, and deletes the one before.
TEST(NatsIdleTest, MessagesDeliveredWhileARelayWasAwayComeWithoutWaiting) {
    RelayBehindProxy behind;
    auto& away = behind.away;
    const NatsServer& server = behind.server;
    auto sender = NewForumMachine(UVO_CONSOLE, "office-2");
    sender->StartConnected(server.Url());
    ASSERT_TRUE(behind.Cut()) << away->Log();
    sender->Send("Agorant", Message("office-2", 0));
    ASSERT_TRUE(WaitUntil([&] { return testing::StreamAt(server.Url()).messages == 1; }));

    // Delivered into a request of this client's.
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&connection, server.Url().c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_JetStream(&jetStream, connection, nullptr), NATS_OK);
    natsMsg* taken = nullptr;
    natsConnection_RequestString(&taken, connection,
                                 "$JS.API.CONSUMER.MSG.NEXT.UVO_FORUMS.office-1~0",
                                 "{\"batch\":1,\"expires\":2000000000}", 5000);
    ASSERT_NE(taken, nullptr);
    ASSERT_GT(natsMsg_GetDataLength(taken), 0);

    behind.Mend();
    ASSERT_TRUE(
        WaitUntil([&] { return AllArrived(*away, "office-2", 1); }, std::chrono::seconds(25)))
        << Missing(*away, "office-2", 1) << away->Log();
    auto there = [&](const char* name) {
        jsConsumerInfo* consumer = nullptr;
        bool found = js_GetConsumerInfo(&consumer, jetStream, "UVO_FORUMS", name, nullptr,
                                        nullptr) == NATS_OK;
        jsConsumerInfo_Destroy(consumer);
        return found;
    };
    EXPECT_FALSE(there("office-1~0"));
    EXPECT_TRUE(there("office-1~1"));
    EXPECT_FALSE(Holds(away->Log(), "stopped answering")) << away->Log();
    EXPECT_EQ(away->Stop(), kExitDone) << away->Log();
    // A relay stopped leaves nothing of its machine on the server.
    EXPECT_FALSE(there("office-1~1"));
    EXPECT_EQ(sender->Stop(), kExitDone) << sender->Log();
    natsMsg_Destroy(taken);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
}

// The client library closes a connection for good when the server sends an
// error it does not know, such as the one of a server at its limit of
// connections: the relay says so, connects again and serves on, its
// machine name still its own.
TEST(NatsIdleTest, AConnectionClosedForAnErrorOfTheServersIsMadeAgain) {
    RelayBehindProxy behind;
    auto& away = behind.away;
    ::kill(behind.proxy->Pid(), SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return Holds(away->Log(), "; connecting again\n"); }))
        << away->Log();
    ASSERT_TRUE(WaitUntil([&] {
        return testing::Count(away->Log(),
                              "connected to nats://127.0.0.1:" + std::to_string(behind.port) +
                                  " as machine office-1") == 2;
    })) << away->Log();
    auto sender = NewForumMachine(UVO_CONSOLE, "office-2");
    sender->StartConnected(behind.server.Url());
    sender->Send("Agorant", Message("office-2", 0));
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*away, "office-2", 1); }))
        << Missing(*away, "office-2", 1) << away->Log();
    EXPECT_TRUE(away->Running());
    EXPECT_EQ(away->Stop(), kExitDone) << away->Log();
    EXPECT_EQ(testing::Count(away->Log(), "stopped: "), 1u) << away->Log();
    EXPECT_EQ(sender->Stop(), kExitDone) << sender->Log();
}

// The key an earlier version of the relay writes and renews every second
// (it does not answer asks): while it is renewed, the name is held; once
// it is not, the bucket forgets it and the name is free.
TEST(NatsIdleTest, AKeyAnEarlierVersionRenewsCountsAsHeld) {
    for (bool renewed : {true, false}) {
        NatsServer server;
        natsConnection* connection = nullptr;
        jsCtx* jetStream = nullptr;
        kvStore* store = nullptr;
        ASSERT_EQ(natsConnection_ConnectTo(&connection, server.Url().c_str()), NATS_OK);
        ASSERT_EQ(natsConnection_JetStream(&jetStream, connection, nullptr), NATS_OK);
        // The bucket as that version makes it.
        kvConfig config;
        kvConfig_Init(&config);
        config.Bucket = "UVO_MACHINES";
        config.History = 1;
        config.TTL = std::chrono::nanoseconds(std::chrono::seconds(4)).count();
        ASSERT_EQ(js_CreateKeyValue(&store, jetStream, &config), NATS_OK);
        const std::string value = "elsewhere 1234567";
        std::uint64_t revision = 0;
        ASSERT_EQ(kvStore_PutString(&revision, store, "office-1", value.c_str()), NATS_OK);
        std::atomic<bool> renewing = renewed;
        std::jthread renewer([&] {
            while (renewing) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (renewing) kvStore_PutString(&revision, store, "office-1", value.c_str());
            }
        });
        auto relay = NewForumMachine(UVO_CONSOLE, "office-1");
        relay->Start(server.Url());
        if (renewed) {
            EXPECT_EQ(relay->Wait(std::chrono::seconds(30)), kExitMachineTaken) << relay->Log();
            EXPECT_TRUE(Holds(relay->Log(),
                              "uvo-console: the machine name office-1 is held by "
                              "another running relay, on host elsewhere;"))
                << relay->Log();
        } else {
            EXPECT_TRUE(WaitUntil([&] { return Holds(relay->Log(), "connected to"); }))
                << relay->Log();
            EXPECT_EQ(relay->Stop(), kExitDone) << relay->Log();
        }
        renewing = false;
        renewer.join();
        kvStore_Destroy(store);
        jsCtx_Destroy(jetStream);
        natsConnection_Destroy(connection);
    }
}

// A login that may not ask under its machine name, or not listen there (a
// login made for an earlier version of the relay): the relay cannot hold
// its name safely, says what the login lacks in one line, and ends with the
// code of a refusal.
TEST(NatsIdleTest, ALoginThatMayNotHoldItsNameIsSaid) {
    for (std::string denied : {"publish", "subscribe"}) {
        NatsServer server(
            "authorization { users = [ { user: office-1, password: pw, permissions: { " + denied +
            ": { deny: [\"uvo.machine.>\"] } } } ] }");
        testing::TempFolder files;
        std::string credentials = files / "office-1";
        WriteBytes(credentials, "office-1\npw\n");
        ::chmod(credentials.c_str(), 0600);
        auto relay = NewForumMachine(UVO_CONSOLE, "office-1");
        relay->Start(server.Url(), {"--credentials", credentials});
        EXPECT_EQ(relay->Wait(std::chrono::seconds(30)), kExitServerRefused)
            << denied << ": " << relay->Log();
        EXPECT_TRUE(Holds(relay->Log(),
                          "uvo-console: this login may not ask or listen under its machine name on "
                          "uvo.machine.office-1; ask the administrator to let it publish and "
                          "subscribe there, with allow_responses (see "
                          "docs/server/forum-logins.conf)\n"))
            << denied << ": " << relay->Log();
    }
}

}  // namespace
}  // namespace forumwright
