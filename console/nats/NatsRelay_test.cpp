// The relay across machines as processes: two or more machines simulated in
// folders of one test, each with its own uvo-console, and a real
// nats-server on loopback.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "console/ExitCodes.h"
#include "console/nats/Subjects.h"
#include "forum/QueuedSend.h"
#include "storage/Names.h"
#include "storage/RelayStateRecord.h"
#include "tests/ChildProcess.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::AllArrived;
using testing::Exists;
using testing::Holds;
using testing::HostName;
using testing::Message;
using testing::Missing;
using testing::NatsCluster;
using testing::NatsServer;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::Unmount;
using testing::WaitUntil;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

std::unique_ptr<RelayMachine> NewMachine(const std::string& name) {
    return std::make_unique<RelayMachine>(UVO_CONSOLE, name);
}

// Each machine's inbox of a forum holds the same entries in the same order
// (one order per forum across machines), and each sent message once.
TEST(NatsRelayTest, TwoMachinesShareTheForumsTheyFollow) {
    NatsServer server;
    auto alpha = NewMachine("alpha");
    auto beta = NewMachine("beta");
    WriteBytes(alpha->Folder() + "/Agorant", "");
    WriteBytes(alpha->Folder() + "/TEA", "");
    WriteBytes(beta->Folder() + "/agorant", "");
    alpha->StartConnected(server.Url());
    beta->StartConnected(server.Url(), {"--forum", "Chess"});
    const std::string forums[] = {"Agorant", "tea", "CHESS"};
    std::map<std::string, Texts> sent;
    for (int i = 0; i < 200; ++i) {
        RelayMachine& sender = i % 2 == 0 ? *alpha : *beta;
        std::string forum = forums[i % 3];
        if (i % 4 == 1) std::transform(forum.begin(), forum.end(), forum.begin(), ::tolower);
        std::string message = sender.Name() + " " + std::to_string(i);
        sender.Send(forum, message);
        sent[forums[i % 3]].push_back("MSG; " + message + "\r\n");
    }
    auto sorted = [](Texts texts) {
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    // An inbox as the relay finds it: case-blind.
    auto inbox = [](const RelayMachine& machine, const std::string& forum) {
        return machine.Inbox(
            InboxPath(machine.Folder(), forum).substr(machine.Folder().size() + 1));
    };
    auto complete = [&](const RelayMachine& machine, const std::string& forum) {
        return sorted(inbox(machine, forum)) == sorted(sent[forum]);
    };
    EXPECT_TRUE(WaitUntil([&] {
        return complete(*alpha, "Agorant") && complete(*alpha, "tea") &&
               complete(*beta, "Agorant") && complete(*beta, "CHESS");
    })) << alpha->Log()
        << beta->Log();
    EXPECT_EQ(alpha->Inbox("Agorant"), beta->Inbox("agorant"));
    // Each sender's own order holds within a forum.
    for (const Texts& texts :
         {alpha->Inbox("Agorant"), alpha->Inbox("TEA"), inbox(*beta, "Chess")}) {
        for (std::string who : {"alpha", "beta"}) {
            std::vector<int> numbers;
            for (const std::string& text : texts) {
                if (text.starts_with("MSG; " + who + " ")) {
                    numbers.push_back(std::stoi(text.substr(6 + who.size())));
                }
            }
            EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << who;
        }
    }
    // Not followed: no inbox appears.
    EXPECT_FALSE(Exists(alpha->Folder() + "/CHESS") || Exists(alpha->Folder() + "/Chess"));
    // Followed through --forum: an inbox appears, named as the first message
    // of that forum that reached the server spelled it.
    Texts beside = testing::FileNames(beta->Folder());
    EXPECT_TRUE(beside == (Texts{"CHESS", "agorant"}) || beside == (Texts{"agorant", "chess"}))
        << ::testing::PrintToString(beside);
    EXPECT_EQ(alpha->Stop(), 0);
    EXPECT_EQ(beta->Stop(), 0);
    // The spool took the queue whole and kept nothing back.
    EXPECT_FALSE(Exists(alpha->Queue()) && !ReadBytes(alpha->Queue()).empty());
    EXPECT_NE(alpha->Log().find("uvo-console: connected to " + server.Url()), std::string::npos)
        << alpha->Log();
    EXPECT_NE(alpha->Log().find("uvo-console: stopped: published 100 entries (0 skipped)"),
              std::string::npos)
        << alpha->Log();
}

// A CA, a server certificate for 127.0.0.1 signed by it, and a second CA
// that signed nothing, made with the openssl command.
struct Certificates {
    TempFolder folder;
    std::string ca = folder / "ca.pem";
    std::string otherCa = folder / "other-ca.pem";
    std::string serverConfig;

    Certificates() {
        std::string commands =
            "cd " + folder.Path() +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
            " -subj /CN=UvoTestCA"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem"
            " -days 2 -subj /CN=OtherCA"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
            " -subj /CN=127.0.0.1"
            " && printf 'subjectAltName=IP:127.0.0.1\n' > san.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile san.cnf";
        if (std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("openssl could not make the test certificates");
        }
        serverConfig = "tls { cert_file: \"" + folder / "server.pem" + "\", key_file: \"" +
                       folder / "server.key" + "\" }";
    }
};

// Lines of a log; the relay writes one line per event. Each line's time is
// left out, and so are the lines that say when the relay started and
// stopped.
Texts Lines(const std::string& log) {
    static const std::regex kTime("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    Texts lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
        line = std::regex_replace(line, kTime, "");
        if (line.starts_with("uvo-console: started; ") ||
            line.starts_with("uvo-console: stopped; "))
            continue;
        lines.push_back(line);
    }
    return lines;
}

// Each refusal ends the relay with one line that names the real cause and
// never the password, then its stop line.
TEST(NatsRelayTest, RefusedConnectionsSayWhyInOneLine) {
    const std::string password = "s3cret-Pa55";
    Certificates certificates;
    NatsServer withLogin("authorization { user: alice, password: \"" + password + "\" }");
    NatsServer withTls(certificates.serverConfig);
    std::string tlsUrl = "tls://127.0.0.1:" + std::to_string(withTls.Port());
    TempFolder files;
    std::string openCredentials = files / "credentials";
    WriteBytes(openCredentials, "alice\n" + password + "\n");
    ::chmod(openCredentials.c_str(), 0644);
    struct Case {
        std::string name;
        std::string url;
        Texts extra;
        Texts environment;
        int exitCode;
        std::string line;
    } cases[] = {
        {"wrong password",
         withLogin.Url(),
         {},
         {"UVO_NATS_USER=alice", "UVO_NATS_PASSWORD=wrong"},
         kExitServerRefused,
         "uvo-console: the server at " + withLogin.Url() + " refused the login"},
        {"no login",
         withLogin.Url(),
         {},
         {},
         kExitServerRefused,
         "uvo-console: the server at " + withLogin.Url() + " refused the login"},
        {"plain client",
         withTls.Url(),
         {},
         {},
         kExitServerRefused,
         "uvo-console: the certificate of the server at " + withTls.Url() +
             " was not accepted (20:unable to get local issuer certificate"},
        {"bad CA",
         tlsUrl,
         {"--ca", certificates.otherCa},
         {},
         kExitServerRefused,
         "uvo-console: the certificate of the server at " + tlsUrl + " was not accepted"},
        {"login in the URL",
         "nats://alice:" + password + "@127.0.0.1:" + std::to_string(withLogin.Port()),
         {},
         {},
         kExitUsage,
         "uvo-console: --server must not carry a user or password"},
        {"credentials file others may read",
         withLogin.Url(),
         {"--credentials", openCredentials},
         {},
         kExitLoginUnusable,
         "uvo-console: cannot use the credentials file " + openCredentials +
             ": group or others may read or write it (chmod 600 it)"},
        {"a login given twice",
         withLogin.Url(),
         {"--credentials", openCredentials},
         {"UVO_NATS_USER=alice", "UVO_NATS_PASSWORD=" + password},
         kExitLoginUnusable,
         "uvo-console: a login both in UVO_NATS_USER and in the credentials file " +
             openCredentials + ": give one of them"},
        {"missing CA file",
         tlsUrl,
         {"--ca", certificates.ca + ".missing"},
         {},
         kExitLoginUnusable,
         "uvo-console: cannot use the CA file " + certificates.ca +
             ".missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        RelayMachine machine(UVO_CONSOLE, "alpha");
        machine.Start(c.url, c.extra, c.environment);
        EXPECT_EQ(machine.Wait(std::chrono::seconds(20)), c.exitCode) << c.name;
        Texts lines = Lines(machine.Log());
        ASSERT_EQ(lines.size(), 2u) << c.name << ": " << machine.Log();
        EXPECT_TRUE(lines[0].starts_with(c.line)) << c.name << ": " << lines[0];
        EXPECT_EQ(lines[1],
                  "uvo-console: stopped: published 0 entries (0 skipped), delivered 0 messages "
                  "into inboxes (0 skipped)")
            << c.name;
        EXPECT_EQ(machine.Log().find(password), std::string::npos) << c.name;
    }
    // The right password and the right CA: both connect.
    RelayMachine good(UVO_CONSOLE, "alpha");
    good.Start(withLogin.Url(), {}, {"UVO_NATS_USER=alice", "UVO_NATS_PASSWORD=" + password});
    RelayMachine secure(UVO_CONSOLE, "beta");
    secure.Start(tlsUrl, {"--ca", certificates.ca});
    for (RelayMachine* machine : {&good, &secure}) {
        EXPECT_TRUE(WaitUntil([&] {
            return machine->Log().find("connected to") != std::string::npos;
        })) << machine->Log();
        EXPECT_EQ(machine->Stop(), 0);
        EXPECT_EQ(machine->Log().find(password), std::string::npos);
    }
}

// A server that is not there is said once, with the cause, and the relay
// connects as soon as one comes.
TEST(NatsRelayTest, WaitsForAServerThatIsNotThereYet) {
    NatsServer server;
    server.Stop();
    RelayMachine machine(UVO_CONSOLE, "alpha");
    WriteBytes(machine.Folder() + "/Agorant", "");
    machine.Start(server.Url());
    machine.Send("Agorant", "sent before the server came");
    ASSERT_TRUE(WaitUntil([&] { return machine.Log().ends_with("at most)\n"); })) << machine.Log();
    EXPECT_EQ(Lines(machine.Log()), Texts{"uvo-console: no NATS server answers at " + server.Url() +
                                          ": Connection refused; trying again until it answers "
                                          "(every 10 s at most)"});
    server.Start();
    EXPECT_TRUE(WaitUntil([&] { return machine.Inbox("Agorant").size() == 1; })) << machine.Log();
    EXPECT_EQ(machine.Stop(), 0);
}

// The relay's status record tells the program what it waits for: the server
// before the first connection and after losing it, since when, and that it
// stopped.
TEST(NatsRelayTest, TheStatusRecordFollowsTheServer) {
    NatsServer server;
    server.Stop();
    RelayMachine machine(UVO_CONSOLE, "alpha");
    auto status = [&] { return ReadRelayState(machine.WorkDir() + "/UVOC"); };
    auto stateIs = [&](RelayState state) {
        std::optional<RelayStateRecord> now = status();
        return now && now->state == state;
    };
    std::int64_t started = std::time(nullptr);
    machine.Start(server.Url());
    ASSERT_TRUE(WaitUntil([&] { return stateIs(RelayState::Waiting); })) << machine.Log();
    EXPECT_EQ(status()->server, server.Url());
    EXPECT_GE(status()->since, started);
    EXPECT_TRUE(RelayRuns(*status()));
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return stateIs(RelayState::Connected); })) << machine.Log();
    EXPECT_EQ(status()->server, server.Url());
    std::int64_t lost = std::time(nullptr);
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return stateIs(RelayState::Waiting); })) << machine.Log();
    EXPECT_GE(status()->since, lost);
    EXPECT_EQ(WaitingCause(status()).rfind("Queued: the forum server cannot be reached since ", 0),
              0u);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return stateIs(RelayState::Connected); })) << machine.Log();
    EXPECT_EQ(WaitingCause(status()), "");
    EXPECT_EQ(machine.Stop(), 0);
    EXPECT_TRUE(stateIs(RelayState::Stopped));
}

// What another client may put in the stream: each bad message is logged and
// skipped, and the good one behind them arrives.
TEST(NatsRelayTest, BadMessagesFromTheServerAreSkipped) {
    NatsServer server("max_payload: 4MB");
    RelayMachine machine(UVO_CONSOLE, "alpha");
    WriteBytes(machine.Folder() + "/Agorant", "");
    machine.StartConnected(server.Url());
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&connection, server.Url().c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_JetStream(&jetStream, connection, nullptr), NATS_OK);
    std::string agorant = ForumSubject("Agorant");
    auto publish = [&](const std::string& subject, const char* name, const std::string& data) {
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, subject.c_str(), nullptr, data.data(),
                                 static_cast<int>(data.size())),
                  NATS_OK);
        if (name) natsMsgHeader_Set(message, std::string(kForumHeader).c_str(), name);
        EXPECT_EQ(js_PublishMsg(nullptr, jetStream, message, nullptr, nullptr), NATS_OK) << subject;
        natsMsg_Destroy(message);
    };
    std::string name = HexBytes("Agorant");
    publish(agorant, nullptr, "MSG; no header");
    publish(agorant, "not hex", "MSG; bad header");
    publish(agorant, HexBytes("Other").c_str(), "MSG; header of another forum");
    publish("uvo.forum.ZZ", name.c_str(), "MSG; subject does not decode");
    publish(agorant, name.c_str(), "MSG; " + std::string(2 << 20, 'x'));
    publish(agorant, name.c_str(), "MSG; two\r\n--- Entry 0\r\nMSG; entries");
    publish(ForumSubject(".."), HexBytes("..").c_str(), "MSG; no inbox name");
    publish(agorant, name.c_str(), "MSG; good");
    EXPECT_TRUE(WaitUntil([&] { return !machine.Inbox("Agorant").empty(); })) << machine.Log();
    EXPECT_EQ(machine.Inbox("Agorant"), Texts{"MSG; good\r\n"});
    EXPECT_EQ(machine.Stop(), 0);
    Texts lines = Lines(machine.Log());
    ASSERT_EQ(lines.size(), 9u) << machine.Log();
    for (int at = 1; at <= 7; ++at) {
        EXPECT_TRUE(lines[at].starts_with("uvo-console: skipped stream message " +
                                          std::to_string(at) + " on "))
            << lines[at];
    }
    EXPECT_NE(lines[5].find("an oversized payload"), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find("entry header"), std::string::npos) << lines[6];
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
}

// Messages that the stream lost before a machine read them (here deleted by
// hand, as a stream's limits would remove them) are said in the log; the
// rest arrive in order.
TEST(NatsRelayTest, AGapInTheStreamIsLogged) {
    NatsServer server;
    auto alpha = NewMachine("alpha");
    auto beta = NewMachine("beta");
    WriteBytes(beta->Folder() + "/Agorant", "");
    alpha->StartConnected(server.Url());
    beta->StartConnected(server.Url());
    alpha->Send("Agorant", "one");
    ASSERT_TRUE(WaitUntil([&] { return beta->Inbox("Agorant").size() == 1; })) << beta->Log();
    EXPECT_EQ(beta->Stop(), 0);
    for (std::string text : {"two", "three", "four"}) alpha->Send("Agorant", text);
    natsConnection* connection = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&connection, server.Url().c_str()), NATS_OK);
    ASSERT_TRUE(WaitUntil([&] {
        natsMsg* reply = nullptr;
        bool deleted =
            natsConnection_RequestString(&reply, connection, "$JS.API.STREAM.MSG.DELETE.UVO_FORUMS",
                                         "{\"seq\":3}", 1000) == NATS_OK &&
            std::string(natsMsg_GetData(reply)).find("\"success\":true") != std::string::npos;
        natsMsg_Destroy(reply);
        return deleted;
    }));
    natsConnection_Destroy(connection);
    beta->StartConnected(server.Url());
    EXPECT_TRUE(WaitUntil([&] { return beta->Inbox("Agorant").size() == 3; })) << beta->Log();
    EXPECT_EQ(beta->Inbox("Agorant"), (Texts{"MSG; one\r\n", "MSG; two\r\n", "MSG; four\r\n"}));
    EXPECT_NE(beta->Log().find("uvo-console: stream messages 3 to 3 were removed before this "
                               "machine read them\n"),
              std::string::npos)
        << beta->Log();
}

// The last line of a log, without its time.
std::string LastLine(const std::string& log) {
    std::string::size_type start = log.rfind('\n', log.size() - 2);
    std::string line = log.substr(start == std::string::npos ? 0 : start + 1);
    return line.substr(std::min(line.size(), std::string("2026-12-13 09:00:00 ").size()));
}

// Two relays that give one machine name, one after the other or both at
// once: one serves, the other says in one line which name another relay
// holds and on which host, and ends with an exit code of its own; the one
// that serves receives everything sent.
TEST(NatsRelayTest, OneRunningRelayPerMachineName) {
    for (bool together : {false, true}) {
        NatsServer server;
        auto first = NewMachine("office-1");
        auto second = NewMachine("office-1");
        auto sender = NewMachine("office-2");
        WriteBytes(first->Folder() + "/Agorant", "");
        WriteBytes(second->Folder() + "/Agorant", "");
        if (together) {
            first->Start(server.Url());
            second->Start(server.Url());
        } else {
            first->StartConnected(server.Url());
            second->Start(server.Url());
        }
        sender->StartConnected(server.Url());
        // Whichever lost says so and ends.
        RelayMachine* lost = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            for (RelayMachine* machine : {first.get(), second.get()}) {
                if (Holds(machine->Log(), "is held by")) lost = machine;
            }
            return lost != nullptr;
        })) << first->Log()
            << second->Log();
        RelayMachine& loser = *lost;
        RelayMachine& winner = lost == first.get() ? *second : *first;
        EXPECT_EQ(loser.Wait(std::chrono::seconds(30)), kExitMachineTaken) << loser.Log();
        Texts lines = Lines(loser.Log());
        // A server slow to answer, as on a loaded machine, is first waited
        // for, which the relay says.
        std::erase_if(lines, [](const std::string& line) {
            return line.starts_with("uvo-console: cannot read the machine name office-1 yet (");
        });
        ASSERT_EQ(lines.size(), 2u) << loser.Log();
        EXPECT_EQ(lines[0],
                  "uvo-console: the machine name office-1 is held by another running "
                  "relay, on host " +
                      HostName() + "; give each machine a name of its own with --machine");
        EXPECT_TRUE(lines[1].starts_with("uvo-console: stopped: published 0 entries")) << lines[1];
        EXPECT_TRUE(Holds(loser.Log(), "as machine office-1\n")) << loser.Log();
        ASSERT_TRUE(WaitUntil([&] { return Holds(winner.Log(), "connected to"); })) << winner.Log();
        for (int i = 0; i < 100; ++i) sender->Send("Agorant", Message("office-2", i));
        EXPECT_TRUE(WaitUntil([&] { return AllArrived(winner, "office-2", 100); }))
            << Missing(winner, "office-2", 100) << winner.Log();
        EXPECT_TRUE(loser.Inbox("Agorant").empty());
        EXPECT_EQ(winner.Stop(), 0);
    }
}

// A relay killed with -9 and started again on its WorkDir takes its name
// back at once; a relay on another WorkDir gets it once the server forgets
// it, within a few seconds; a relay stopped gives it back at once.
TEST(NatsRelayTest, ARelayKilledGetsItsNameBack) {
    NatsServer server;
    auto machine = NewMachine("office-1");
    auto sender = NewMachine("office-2");
    WriteBytes(machine->Folder() + "/Agorant", "");
    sender->StartConnected(server.Url());
    machine->StartConnected(server.Url());
    machine->Kill();
    machine->StartConnected(server.Url());
    sender->Send("Agorant", Message("office-2", 0));
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*machine, "office-2", 1); })) << machine->Log();
    machine->Kill();
    auto successor = NewMachine("office-1");
    successor->StartConnected(server.Url());
    EXPECT_EQ(successor->Stop(), 0);
    machine->StartConnected(server.Url());
    EXPECT_EQ(machine->Stop(), 0);
    for (RelayMachine* relay : {machine.get(), successor.get()}) {
        EXPECT_FALSE(Holds(relay->Log(), "is held by")) << relay->Log();
    }
}

// Messages of this machine's consumer that another reader took, while the
// relay runs, are still in the stream: they are read from there and
// delivered in order, and nothing is called removed.
TEST(NatsRelayTest, MessagesAnotherReaderTookAreReadFromTheStream) {
    NatsServer server;
    auto alpha = NewMachine("alpha");
    auto beta = NewMachine("beta");
    WriteBytes(beta->Folder() + "/Agorant", "");
    alpha->StartConnected(server.Url());
    beta->StartConnected(server.Url());
    alpha->Send("Agorant", Message("alpha", 0));
    ASSERT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", 1); })) << beta->Log();
    EXPECT_EQ(beta->Stop(), 0);
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&connection, server.Url().c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_JetStream(&jetStream, connection, nullptr), NATS_OK);
    // Sent while beta is away: read from its mark when it is back.
    for (int i = 1; i < 6; ++i) alpha->Send("Agorant", Message("alpha", i));
    beta->StartConnected(server.Url());
    EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", 6); }))
        << Missing(*beta, "alpha", 6) << beta->Log();
    // Takes what beta's consumers hand out, as a second relay under beta's
    // name would: a request for one message from each, waiting beside
    // beta's own, which the server serves in turn.
    auto steal = [&] {
        jsConsumerNamesList* names = nullptr;
        int taken = 0;
        if (js_ConsumerNames(&names, jetStream, "UVO_FORUMS", nullptr, nullptr) != NATS_OK) {
            return 0;
        }
        for (int at = 0; at < names->Count; ++at) {
            if (!std::string_view(names->List[at]).starts_with("beta~")) continue;
            natsMsg* reply = nullptr;
            std::string next =
                "$JS.API.CONSUMER.MSG.NEXT.UVO_FORUMS." + std::string(names->List[at]);
            if (natsConnection_RequestString(&reply, connection, next.c_str(),
                                             "{\"batch\":1,\"expires\":300000000}",
                                             400) == NATS_OK) {
                taken += natsMsg_GetDataLength(reply) > 0 ? 1 : 0;
            }
            natsMsg_Destroy(reply);
        }
        jsConsumerNamesList_Destroy(names);
        return taken;
    };
    std::atomic<bool> done = false;
    std::atomic<int> stolen = 0;
    std::jthread thief([&] {
        while (!done) stolen += steal();
    });
    // Rounds of 200 until the thief has taken some: on a quiet machine beta
    // may fetch a whole round before the thief's request is served.
    int sent = 6;
    for (int round = 0; round < 10 && (round == 0 || stolen == 0); ++round) {
        for (int end = sent + 194; sent < end; ++sent) {
            alpha->Send("Agorant", Message("alpha", sent));
        }
        EXPECT_TRUE(WaitUntil([&] { return AllArrived(*beta, "alpha", sent); }))
            << Missing(*beta, "alpha", sent) << beta->Log();
    }
    done = true;
    thief.join();
    EXPECT_GT(stolen, 0);
    EXPECT_EQ(beta->Inbox("Agorant").size(), static_cast<std::size_t>(sent));
    EXPECT_FALSE(Holds(beta->Log(), "removed")) << beta->Log();
    EXPECT_EQ(beta->Stop(), 0);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
}

// SIGTERM ends the relay wherever it waits, with its stop line: for a
// server that is not there, for a cluster whose JetStream has no leader,
// for a server that does not confirm a publish, and amid deliveries, after
// which nothing is lost.
TEST(NatsRelayTest, AStopIsHeardInEveryWait) {
    struct Case {
        std::string name;
        // Brings `machine` into the wait; gives the URLs it was started on.
        std::function<void(RelayMachine& machine)> wait;
    };
    std::unique_ptr<NatsServer> server;
    std::unique_ptr<NatsCluster> cluster;
    std::unique_ptr<RelayMachine> sender;
    Case cases[] = {
        {"no server",
         [&](RelayMachine& machine) {
             server->Stop();
             machine.Start(server->Url());
             ASSERT_TRUE(WaitUntil([&] { return Holds(machine.Log(), "trying again"); }));
         }},
        {"JetStream without a leader",
         [&](RelayMachine& machine) {
             cluster = std::make_unique<NatsCluster>();
             cluster->Server(1).Kill();
             cluster->Server(2).Kill();
             machine.Start(cluster->Server(0).Url());
             ASSERT_TRUE(WaitUntil([&] { return Holds(machine.Log(), "trying again"); }))
                 << machine.Log();
         }},
        {"publishing",
         [&](RelayMachine& machine) {
             machine.StartConnected(server->Url());
             server->Pause();
             machine.Send("Agorant", "waits for the server");
             ASSERT_TRUE(WaitUntil([&] { return testing::EmptyOrGone(machine.Queue()); }));
         }},
        {"delivering",
         [&](RelayMachine& machine) {
             sender = NewMachine("sender");
             sender->StartConnected(server->Url());
             machine.StartConnected(server->Url());
             for (int i = 0; i < 2000; ++i) sender->Send("Agorant", Message("sender", i));
             ASSERT_TRUE(WaitUntil([&] { return !machine.Inbox("Agorant").empty(); }));
         }},
    };
    for (const Case& c : cases) {
        server = std::make_unique<NatsServer>();
        auto machine = NewMachine("alpha");
        WriteBytes(machine->Folder() + "/Agorant", "");
        c.wait(*machine);
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(machine->Stop(), 0) << c.name << ": " << machine->Log();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::cout << c.name << ": stopped after " << took.count() << " ms\n";
        EXPECT_TRUE(LastLine(machine->Log()).starts_with("uvo-console: stopped: published "))
            << c.name << ": " << machine->Log();
        EXPECT_FALSE(Holds(machine->Log(), "connected to") && c.name != "publishing" &&
                     c.name != "delivering")
            << c.name << ": " << machine->Log();
        server->Resume();
        if (c.name == "delivering") {
            machine->Start(server->Url());
            EXPECT_TRUE(WaitUntil([&] { return AllArrived(*machine, "sender", 2000); }))
                << Missing(*machine, "sender", 2000) << machine->Log();
        }
        cluster.reset();
        sender.reset();
    }
}

// The log ends true: after "cannot publish yet" a line says that publishing
// works again, and a reconnection names the server as it was given.
TEST(NatsRelayTest, LogLinesEndTrue) {
    Certificates certificates;
    NatsServer server(certificates.serverConfig);
    std::string url = "tls://127.0.0.1:" + std::to_string(server.Port());
    auto machine = NewMachine("alpha");
    WriteBytes(machine->Folder() + "/Agorant", "");
    machine->StartConnected(url, {"--ca", certificates.ca});
    server.Pause();
    machine->Send("Agorant", "sent while the server answers nothing");
    ASSERT_TRUE(WaitUntil([&] { return Holds(machine->Log(), "cannot publish yet"); }))
        << machine->Log();
    server.Resume();
    ASSERT_TRUE(WaitUntil([&] { return machine->Inbox("Agorant").size() == 1; })) << machine->Log();
    ASSERT_TRUE(WaitUntil([&] { return Holds(machine->Log(), "publishing again"); }))
        << machine->Log();
    EXPECT_LT(machine->Log().find("cannot publish yet"), machine->Log().find("publishing again"));
    server.Stop();
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return Holds(machine->Log(), "reconnected to"); }))
        << machine->Log();
    EXPECT_TRUE(Holds(machine->Log(), "uvo-console: reconnected to " + url + "\n"))
        << machine->Log();
    EXPECT_EQ(machine->Stop(), 0);
}

// The stream's messages past the mark of the machine `name` that `machine`
// runs: those it has not delivered; -1 when the server does not say.
long NotDone(const std::string& url, const RelayMachine& machine, const std::string& name) {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    jsStreamInfo* info = nullptr;
    long count = -1;
    if (natsConnection_ConnectTo(&connection, url.c_str()) == NATS_OK &&
        natsConnection_JetStream(&jetStream, connection, nullptr) == NATS_OK &&
        js_GetStreamInfo(&info, jetStream, std::string(kStreamName).c_str(), nullptr, nullptr) ==
            NATS_OK) {
        std::istringstream mark(ReadBytes(machine.WorkDir() + "/UVOC/Nats-" + name + ".done"));
        long created = 0;
        long done = 0;
        mark >> created >> done;
        count = static_cast<long>(info->State.LastSeq) - done;
    }
    jsStreamInfo_Destroy(info);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    return count;
}

// A real full file system under one of a machine's two folders: the
// messages wait on the server past the mark, the relay says so once per
// run, is stopped while it waits and says what waits, is started again and
// killed while it waits, and once there is space every message arrives in
// both folders once, in order, and is marked done: the folder with space
// does not get the kept message again.
TEST(NatsRelayTest, AFullDiskLeavesMessagesPastTheMarkUntilThereIsSpaceAgain) {
    auto machine = NewMachine("alpha");
    try {
        testing::EnterPrivateMountNamespace();
        testing::MountTmpfs(machine->Folder(), 256 << 10);
    } catch (const testing::ChildSkipped& refused) {
        GTEST_SKIP() << "needs a tmpfs of its own: " << refused.what();
    }
    Unmount unmount{machine->Folder()};
    NatsServer server;
    TempFolder spare;
    WriteBytes(spare / "Agorant", "");
    const Texts bothFolders = {spare.Path()};
    const std::string full = machine->Folder() + "/Agorant";
    WriteBytes(full, "");
    testing::FillFileSystem(machine->Folder());
    machine->StartConnected(server.Url(), bothFolders);
    Texts sent;
    for (int i = 0; i < 10; ++i) {
        machine->Send("Agorant", "entry " + std::to_string(i));
        sent.push_back("MSG; entry " + std::to_string(i) + "\r\n");
    }
    const std::string waiting =
        "uvo-console: waiting: no space left on device for " + full + "; the entry is kept";
    auto said = [&] {
        Texts lines;
        for (const std::string& line : Lines(machine->Log())) {
            if (line.starts_with("uvo-console: waiting:") ||
                line.starts_with("uvo-console: delivering again:")) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    EXPECT_TRUE(WaitUntil([&] { return said() == Texts{waiting}; })) << machine->Log();
    EXPECT_TRUE(WaitUntil([&] { return NotDone(server.Url(), *machine, "alpha") == 10; }))
        << NotDone(server.Url(), *machine, "alpha");
    EXPECT_EQ(machine->Inbox("Agorant"), Texts{});
    // The folder with space took the batch in hand: the first entries, as
    // many as came together.
    Texts took = testing::EntryTexts(ReadBytes(spare / "Agorant"));
    EXPECT_FALSE(took.empty());
    EXPECT_EQ(took, Texts(sent.begin(), sent.begin() + std::min(took.size(), sent.size())));
    EXPECT_EQ(machine->Stop(), 0);
    EXPECT_NE(machine->Log().find("; still waiting: an entry for " + full +
                                  " (no space left on device), not marked done, so it comes "
                                  "again\n"),
              std::string::npos)
        << machine->Log();
    EXPECT_EQ(NotDone(server.Url(), *machine, "alpha"), 10);
    machine->StartConnected(server.Url(), bothFolders);
    EXPECT_TRUE(WaitUntil([&] { return said() == Texts{waiting, waiting}; })) << machine->Log();
    machine->Kill();
    machine->StartConnected(server.Url(), bothFolders);
    EXPECT_TRUE(WaitUntil([&] {
        return said() == Texts{waiting, waiting, waiting};
    })) << machine->Log();
    std::filesystem::remove(machine->Folder() + "/filler");
    EXPECT_TRUE(WaitUntil([&] { return machine->Inbox("Agorant") == sent; })) << machine->Log();
    EXPECT_TRUE(WaitUntil([&] { return NotDone(server.Url(), *machine, "alpha") == 0; }));
    EXPECT_EQ(machine->Stop(), 0);
    EXPECT_EQ(machine->Inbox("Agorant"), sent);
    EXPECT_EQ(testing::EntryTexts(ReadBytes(spare / "Agorant")), sent);
    EXPECT_EQ(said(), (Texts{waiting, waiting, waiting,
                             "uvo-console: delivering again: " + full + " took the kept entry"}));
}

}  // namespace
}  // namespace forumwright
