// What a folder gets when it starts following a forum: the forum's recent
// messages from the stream, then the live ones, each once and in order;
// and nothing again after a restart. Real nats-server processes on
// loopback, machines simulated in folders of the test.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/nats/NatsHistory.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "forum/ConsoleTexts.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "tests/ChildProcess.h"
#include "tests/Must.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::Message;
using testing::NatsCluster;
using testing::NatsServer;
using testing::RelayMachine;
using testing::Unmount;
using testing::WaitUntil;
using testing::WriteBytes;
using Numbers = std::vector<int>;

// `who`'s numbers in the entries of `folder`'s inbox `name`, in inbox
// order, repeats kept.
Numbers NumbersIn(const std::string& folder, const std::string& name, const std::string& who) {
    Numbers numbers;
    std::string prefix = "MSG; " + who + " ";
    std::string path = folder + "/" + name;
    if (!Exists(path)) return numbers;
    for (const std::string& text : testing::EntryTexts(testing::ReadBytes(path))) {
        if (text.starts_with(prefix)) numbers.push_back(std::stoi(text.substr(prefix.size())));
    }
    return numbers;
}

// alpha's numbers in `folder`'s inbox `name` once the last of them is
// `last`, or as they are when that does not come in time.
Numbers UntilLast(const std::string& folder, const std::string& name, int last) {
    WaitUntil([&] {
        Numbers got = NumbersIn(folder, name, "alpha");
        return !got.empty() && got.back() == last;
    });
    return NumbersIn(folder, name, "alpha");
}

// from, from + 1, ..., to - 1.
Numbers Range(int from, int to) {
    Numbers numbers(static_cast<std::size_t>(std::max(0, to - from)));
    std::iota(numbers.begin(), numbers.end(), from);
    return numbers;
}

void SendNumbered(RelayMachine& sender, int from, int to) {
    for (int i = from; i < to; ++i) sender.Send("Agorant", Message(sender.Name(), i));
}

// A forum's conversation as its payloads arrive: "Thread i" and then its
// answer, sent as the program sends them.
class Conversation {
  public:
    explicit Conversation(RelayMachine& sender) : sender_(sender) {}
    void Threads(int from, int to) {
        for (int i = from; i < to; ++i) {
            Put(NewThreadLine("Agorant", "Thread " + std::to_string(i)));
            Put(ReplyLine("Agorant", "Thread " + std::to_string(i), "answer " + std::to_string(i)));
        }
    }
    void Answer(int thread, const std::string& answer) {
        Put(ReplyLine("Agorant", "Thread " + std::to_string(thread), answer));
    }
    // The payloads sent, as they arrive, oldest first.
    const std::vector<std::string>& Sent() const { return sent_; }
    std::vector<std::string> Last(std::size_t count) const {
        return {sent_.end() - static_cast<std::ptrdiff_t>(std::min(count, sent_.size())),
                sent_.end()};
    }

  private:
    void Put(const std::string& line) {
        testing::Must(AppendEntry(sender_.Queue(), line));
        sent_.push_back(line.substr(line.find(':') + 1));
    }
    RelayMachine& sender_;
    std::vector<std::string> sent_;
};

// A run of the program in `folder`: it holds the folder as the program
// does, and takes its inbox's entries, one at a time, as its ticks do.
class ProgramRunIn {
  public:
    ProgramRunIn(std::string folder, std::string work)
        : folder_(std::move(folder)), work_(std::move(work)), holder_(folder_) {}
    // Takes up to `count` entries; what a run sees: each thread once
    // listed, each answer joining a listed thread or lost.
    void Take(std::size_t count = ~std::size_t{0}) {
        std::string inbox = folder_ + "/Agorant";
        for (; count > 0; --count) {
            FirstEntry first = ReadFirstEntry(inbox);
            if (first.length == 0) return;
            std::string text = TidyText(first.text);
            taken.push_back(text);
            DropFirstEntry(inbox, first, work_);
            std::optional<Payload> payload = ParsePayload(text);
            if (payload && IsCommand(payload->command, "MSG")) threads.insert(payload->argument);
            if (payload && IsCommand(payload->command, "REPLYTO") &&
                !threads.contains(SplitReply(payload->argument).title)) {
                lost.push_back(text);
            }
        }
    }
    // The run ends, as the program does, with its folder let go.
    void End() { holder_.End(); }

    std::vector<std::string> taken;
    std::set<std::string> threads;
    std::vector<std::string> lost;

  private:
    std::string folder_;
    std::string work_;
    testing::FolderHolder holder_;
};

std::size_t EntriesIn(const RelayMachine& machine) { return machine.Inbox("Agorant").size(); }

// A forum on two machines: alpha talks, beta (its relay not yet started)
// listens.
struct TwoMachines {
    TwoMachines() {
        WriteBytes(alpha.Folder() + "/Agorant", "");
        WriteBytes(beta.Folder() + "/Agorant", "");
        alpha.StartConnected(server.Url());
    }
    // Waits until alpha's own inbox holds all that was sent.
    bool AllSent() {
        return WaitUntil([&] { return EntriesIn(alpha) == forum.Sent().size(); });
    }

    NatsServer server;
    RelayMachine alpha{UVO_CONSOLE, "alpha"};
    RelayMachine beta{UVO_CONSOLE, "beta"};
    Conversation forum{alpha};
};

// A machine that starts following after 300 entries gets the last 100 of
// them, then the live ones, each once and in order: on one server and on
// a cluster of three. A restart of its relay, and the program's consuming
// and deleting of its files, replays nothing; a second folder that starts
// following later, while entries flow, gets its own history and no seam.
TEST(NatsHistoryTest, ANewcomerGetsTheRecentEntriesThenTheLiveOnes) {
    for (bool cluster : {false, true}) {
        SCOPED_TRACE(cluster ? "three servers" : "one server");
        std::unique_ptr<NatsServer> server;
        std::unique_ptr<NatsCluster> servers;
        std::string urls;
        std::vector<std::string> replicas;
        if (cluster) {
            servers = std::make_unique<NatsCluster>();
            servers->WaitUntilReady();
            urls = servers->Urls();
            replicas = {"--replicas", "3"};
        } else {
            server = std::make_unique<NatsServer>();
            urls = server->Url();
        }
        RelayMachine alpha(UVO_CONSOLE, "alpha");
        RelayMachine beta(UVO_CONSOLE, "beta");
        WriteBytes(alpha.Folder() + "/Agorant", "");
        alpha.StartConnected(urls, replicas);
        SendNumbered(alpha, 0, 300);
        ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(alpha, "alpha", 300); }))
            << testing::Missing(alpha, "alpha", 300) << alpha.Log();

        WriteBytes(beta.Folder() + "/Agorant", "");
        beta.StartConnected(urls, replicas);
        EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 299), Range(200, 300)) << beta.Log();
        SendNumbered(alpha, 300, 320);
        EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 319), Range(200, 320)) << beta.Log();
        EXPECT_NE(beta.Log().find("uvo-console: " + beta.Folder() +
                                  " follows AGORANT now: gave it the forum's last 100 message(s)"),
                  std::string::npos)
            << beta.Log();

        // The program took every entry and, at its exit, deleted its thread
        // files; the relay starts again.
        EXPECT_EQ(beta.Stop(), 0);
        WriteBytes(beta.Folder() + "/Agorant", "");
        WriteBytes(beta.Folder() + "/0.Thread", "--- Entry 1\r\nQuery: x\r\n");
        std::filesystem::remove(beta.Folder() + "/0.Thread");
        beta.StartConnected(urls, replicas);
        SendNumbered(alpha, 320, 321);
        EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 320), Numbers{320}) << beta.Log();

        // A second folder starts following while entries flow: its history
        // and the live entries meet without a gap or a repeat.
        testing::TempFolder second;
        EXPECT_EQ(beta.Stop(), 0);
        beta.StartConnected(urls, {"--replicas", cluster ? "3" : "1", second.Path()});
        SendNumbered(alpha, 321, 340);
        WriteBytes(second / "agorant", "");
        SendNumbered(alpha, 340, 400);
        // One batch reaches the two folders one after the other: wait for
        // both before reading either.
        UntilLast(second.Path(), "agorant", 399);
        EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 399), Range(320, 400)) << beta.Log();
        Numbers got = NumbersIn(second.Path(), "agorant", "alpha");
        ASSERT_GE(got.size(), 100u) << beta.Log();
        EXPECT_EQ(got, Range(got.front(), 400)) << ::testing::PrintToString(got);
        EXPECT_EQ(beta.Stop(), 0);
        EXPECT_EQ(alpha.Stop(), 0);
    }
}

// Every run of the program gets the recent conversation, not only the
// first: once a run ends, the relay puts the forum's last 100 messages
// before what the inbox holds, leaving out what it holds already, so the
// next run sees each entry once, every answer after its question. A run
// that left entries unread, answers to threads of an earlier run, and a
// restart of the relay alone (which gives nothing again) along the way.
TEST(NatsHistoryTest, EveryRunOfTheProgramGetsTheRecentConversation) {
    TwoMachines machines;
    // Named, not bound: lambdas below take them.
    NatsServer& server = machines.server;
    RelayMachine &alpha = machines.alpha, &beta = machines.beta;
    Conversation& forum = machines.forum;
    forum.Threads(0, 70);  // 140 messages
    ASSERT_TRUE(machines.AllSent()) << alpha.Log();
    auto run = std::make_unique<ProgramRunIn>(beta.Folder(), beta.WorkDir());
    beta.StartConnected(server.Url());
    ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 100; })) << beta.Log();
    run->Take();
    EXPECT_EQ(run->taken, forum.Last(100));
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        std::size_t unread = EntriesIn(beta);
        EXPECT_EQ(unread, restart == 2 ? 30u : 0u);
        run->End();
        ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 100; })) << EntriesIn(beta) << "\n"
                                                                       << beta.Log();
        const std::string said = " starts anew on AGORANT: gave it the forum's last " +
                                 std::to_string(100 - unread) + " message(s) before the " +
                                 std::to_string(unread) + " in its inbox";
        EXPECT_TRUE(WaitUntil([&] { return beta.Log().find(said) != std::string::npos; }))
            << beta.Log();
        // While the program is closed: an answer to a thread of the run
        // before, and a new thread with its answer.
        forum.Answer(69 - restart, "while closed " + std::to_string(restart));
        forum.Threads(70 + restart, 71 + restart);
        ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 103; })) << beta.Log();
        run = std::make_unique<ProgramRunIn>(beta.Folder(), beta.WorkDir());
        if (restart == 2) {
            // The relay alone restarts while the program runs: nothing again.
            EXPECT_EQ(beta.Stop(), 0);
            beta.StartConnected(server.Url());
        }
        forum.Answer(70 + restart, "during run " + std::to_string(restart + 1));
        ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 104; })) << beta.Log();
        // The next run leaves 30 entries unread.
        std::vector<std::string> seen = forum.Last(104);
        if (restart == 1) seen.resize(74);
        run->Take(seen.size());
        EXPECT_EQ(run->taken, seen);
        EXPECT_EQ(run->lost, std::vector<std::string>{});
    }
    EXPECT_EQ(testing::Count(beta.Log(), " starts anew on AGORANT: "), 3u) << beta.Log();
    run->End();
    EXPECT_EQ(beta.Stop(), 0);
    EXPECT_EQ(alpha.Stop(), 0);
}

// An answer in the recent conversation to a thread that started before it
// gets its question first, found in the stream: for a newcomer and for a
// new run alike; a question the stream no longer holds is not made up.
TEST(NatsHistoryTest, AnAnswerInTheRecentConversationGetsItsQuestion) {
    TwoMachines machines;
    // Named, not bound: lambdas below take them.
    NatsServer& server = machines.server;
    RelayMachine &alpha = machines.alpha, &beta = machines.beta;
    Conversation& forum = machines.forum;
    forum.Threads(0, 3);       // 0-5: thread 0, its answer, ... thread 2, its answer
    forum.Threads(3, 7);       // 6-13
    forum.Answer(0, "later");  // 14
    forum.Answer(1, "later");  // 15
    forum.Answer(9, "none");   // 16: no such thread
    forum.Answer(0, "again");  // 17
    ASSERT_TRUE(machines.AllSent()) << alpha.Log();
    const std::vector<std::string>& sent = forum.Sent();
    // The last 10 are 8-17: they answer threads 0 (0) and 1 (2), which
    // started before them, and thread 9, which never started.
    std::vector<std::string> expected{sent[0], sent[2]};
    expected.insert(expected.end(), sent.begin() + 8, sent.end());

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ProgramRunIn program(beta.Folder(), beta.WorkDir());
        if (run == 1) beta.StartConnected(server.Url(), {"--history", "10"});
        ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == expected.size(); }))
            << EntriesIn(beta) << "\n"
            << beta.Log();
        program.Take();
        EXPECT_EQ(program.taken, expected);
        EXPECT_EQ(program.lost, std::vector<std::string>{sent[16]});
        program.End();
    }
    EXPECT_EQ(beta.Stop(), 0);
    EXPECT_EQ(alpha.Stop(), 0);
}

// A live answer, during a run, to a thread older than the run's recent
// conversation gets its question first, once per run, also after a
// restart of the relay alone; an answer to a thread listed (in the
// conversation, started during the run, or whose question was given) comes
// alone; a question the stream does not hold is not made up. The next run
// is told apart: its questions are given to it anew.
TEST(NatsHistoryTest, ALiveAnswerToAnOlderThreadGetsItsQuestionFirst) {
    TwoMachines machines;
    // Named, not bound: lambdas below take them.
    NatsServer& server = machines.server;
    RelayMachine &alpha = machines.alpha, &beta = machines.beta;
    Conversation& forum = machines.forum;
    forum.Threads(0, 10);  // sent 0-19: thread i at 2i, its answer at 2i + 1
    ASSERT_TRUE(machines.AllSent()) << alpha.Log();
    const std::vector<std::string>& sent = forum.Sent();
    auto program = std::make_unique<ProgramRunIn>(beta.Folder(), beta.WorkDir());
    beta.StartConnected(server.Url(), {"--history", "10"});
    ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 10; })) << beta.Log();
    program->Take();
    auto arrive = [&](std::size_t count) {
        EXPECT_TRUE(WaitUntil([&] { return EntriesIn(beta) == count; })) << EntriesIn(beta) << "\n"
                                                                         << beta.Log();
        program->Take();
    };
    // A question goes before the live batch that holds its answer: each
    // answer that brings one is let arrive before the next is sent.
    forum.Answer(2, "late");  // 20: thread 2 is older than the run's 10
    arrive(2);
    forum.Answer(2, "again");   // 21
    forum.Answer(7, "listed");  // 22
    forum.Threads(20, 21);      // 23, 24: a thread of the run
    forum.Answer(20, "more");   // 25
    arrive(5);
    EXPECT_EQ(beta.Stop(), 0);
    beta.StartConnected(server.Url(), {"--history", "10"});
    forum.Answer(2, "after");  // 26
    arrive(1);
    forum.Answer(3, "late");  // 27
    arrive(2);
    forum.Answer(99, "none");   // 28: no such thread
    forum.Answer(20, "after");  // 29
    arrive(2);
    std::vector<std::string> expected(sent.begin() + 10, sent.begin() + 20);
    for (std::size_t at : {4, 20, 21, 22, 23, 24, 25, 26, 6, 27, 28, 29}) {
        expected.push_back(sent[at]);
    }
    EXPECT_EQ(program->taken, expected);
    EXPECT_EQ(program->lost, std::vector<std::string>{sent[28]});
    EXPECT_EQ(testing::Count(beta.Log(), " does not list the thread of an answer: gave it "), 2u)
        << beta.Log();

    // The next run's conversation (20-29) brings the questions of its
    // answers (2, 3, 7); a live answer to thread 4 gets its question again.
    program->End();
    ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 13; })) << beta.Log();
    program = std::make_unique<ProgramRunIn>(beta.Folder(), beta.WorkDir());
    program->Take();
    forum.Answer(2, "next run");  // 30
    arrive(1);
    forum.Answer(4, "next run");  // 31
    arrive(2);
    expected = {sent[4], sent[6], sent[14]};
    expected.insert(expected.end(), sent.begin() + 20, sent.begin() + 31);
    expected.push_back(sent[8]);
    expected.push_back(sent[31]);
    EXPECT_EQ(program->taken, expected);
    EXPECT_EQ(program->lost, std::vector<std::string>{sent[28]});
    program->End();
    EXPECT_EQ(beta.Stop(), 0);
    EXPECT_EQ(alpha.Stop(), 0);
}

// A record as a relay before runs of the program were told apart wrote it
// (no "run" lines) is read, and the run going on then gets nothing again.
// A machine off for the weekend, its program closed while its relay was
// stopped: on its return the recent conversation, then the backlog, each
// entry once and in order.
TEST(NatsHistoryTest, AMachineOffForTheWeekendGetsTheConversationThenTheBacklog) {
    TwoMachines machines;
    // Named, not bound: lambdas below take them.
    NatsServer& server = machines.server;
    RelayMachine &alpha = machines.alpha, &beta = machines.beta;
    Conversation& forum = machines.forum;
    forum.Threads(0, 70);
    ASSERT_TRUE(machines.AllSent()) << alpha.Log();
    ProgramRunIn friday(beta.Folder(), beta.WorkDir());
    beta.StartConnected(server.Url());
    ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 100; })) << beta.Log();
    friday.Take();

    EXPECT_EQ(beta.Stop(), 0);
    std::string record = beta.WorkDir() + "/UVOC/" + HistoryRecordName("beta");
    std::string lines;
    std::istringstream written(testing::ReadBytes(record));
    for (std::string line; std::getline(written, line);) {
        if (!line.starts_with("run ")) lines += line + "\n";
    }
    WriteBytes(record, lines);
    beta.StartConnected(server.Url());
    forum.Threads(70, 71);
    ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 2; })) << beta.Log();
    friday.Take();
    EXPECT_EQ(friday.taken, forum.Last(102));

    EXPECT_EQ(beta.Stop(), 0);
    friday.End();
    forum.Threads(71, 86);
    ASSERT_TRUE(machines.AllSent()) << alpha.Log();
    beta.StartConnected(server.Url());
    ASSERT_TRUE(WaitUntil([&] { return EntriesIn(beta) == 130; })) << EntriesIn(beta) << "\n"
                                                                   << beta.Log();
    ProgramRunIn monday(beta.Folder(), beta.WorkDir());
    monday.Take();
    EXPECT_EQ(monday.taken, forum.Last(130));
    EXPECT_EQ(monday.lost, std::vector<std::string>{});
    EXPECT_EQ(beta.Stop(), 0);
    EXPECT_EQ(alpha.Stop(), 0);
}

// Who gets history and who does not: --history 0 gives what is sent from
// then on only, and records the folder, so a later run with history gives
// it nothing either; a machine that read the stream before there was a
// history record (a done mark, no record: the version before) followed its
// forums already and gets none; a new machine gets the number asked for.
TEST(NatsHistoryTest, HistoryOnlyForFoldersThatStartFollowing) {
    struct Case {
        std::string name;
        std::vector<std::string> first;  // the first run's options; none: no first run
        bool dropRecord;                 // the version before left no history record
        std::vector<std::string> second;
        Numbers history;  // what the second run gives before the live entry 30
    } cases[] = {
        {"history 0", {}, false, {"--history", "0"}, {}},
        {"history 0, then the default", {"--history", "0"}, false, {}, {}},
        {"upgrade", {}, true, {}, {}},
        {"new machine, history 7", {}, false, {"--history", "7"}, Range(23, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NatsServer server;
        RelayMachine alpha(UVO_CONSOLE, "alpha");
        RelayMachine beta(UVO_CONSOLE, "beta");
        WriteBytes(alpha.Folder() + "/Agorant", "");
        alpha.StartConnected(server.Url());
        if (!c.first.empty() || c.dropRecord) {
            WriteBytes(beta.Folder() + "/Agorant", "");
            beta.StartConnected(server.Url(), c.first);
        }
        SendNumbered(alpha, 0, 30);
        ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(alpha, "alpha", 30); }));
        std::string record = beta.WorkDir() + "/UVOC/" + HistoryRecordName("beta");
        if (beta.Running()) {
            ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(beta, "alpha", 30); }));
            EXPECT_EQ(beta.Stop(), 0);
            if (c.dropRecord) std::filesystem::remove(record);
        }
        WriteBytes(beta.Folder() + "/Agorant", "");  // the program took it all
        beta.StartConnected(server.Url(), c.second);
        SendNumbered(alpha, 30, 31);
        Numbers expected = c.history;
        expected.push_back(30);
        EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 30), expected) << beta.Log();
        EXPECT_EQ(beta.Stop(), 0);
        EXPECT_NE(testing::ReadBytes(record).find("had " + HexBytes("AGORANT") + " "),
                  std::string::npos);
    }
}

// A login that may not read the stream's messages: the folder goes on
// without its history, said in one line, and live entries are not held up.
TEST(NatsHistoryTest, ALoginThatMayNotReadTheStreamGetsNoHistory) {
    NatsServer server(
        "authorization { users: [ {user: alpha, password: a}, {user: beta, password: b,"
        " permissions: { publish: { deny: [\"$JS.API.STREAM.MSG.GET.>\"] } } } ] }");
    RelayMachine alpha(UVO_CONSOLE, "alpha");
    RelayMachine beta(UVO_CONSOLE, "beta");
    WriteBytes(alpha.Folder() + "/Agorant", "");
    alpha.Start(server.Url(), {}, {"UVO_NATS_USER=alpha", "UVO_NATS_PASSWORD=a"});
    ASSERT_TRUE(WaitUntil([&] { return alpha.Log().find("connected to") != std::string::npos; }))
        << alpha.Log();
    SendNumbered(alpha, 0, 5);
    ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(alpha, "alpha", 5); }));
    WriteBytes(beta.Folder() + "/Agorant", "");
    beta.Start(server.Url(), {}, {"UVO_NATS_USER=beta", "UVO_NATS_PASSWORD=b"});
    const std::string said =
        "uvo-console: this login may not read the stream's messages: " + beta.Folder() +
        " gets AGORANT from now on, without its history\n";
    EXPECT_TRUE(WaitUntil([&] { return beta.Log().find(said) != std::string::npos; }))
        << beta.Log();
    SendNumbered(alpha, 5, 6);
    EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 5), Numbers{5}) << beta.Log();
    EXPECT_EQ(beta.Stop(), 0);
    EXPECT_EQ(alpha.Stop(), 0);
}

// A history cut short (a kill, a stop) goes on after the last entry its
// record says went in; a torn last line of the record counts as none.
TEST(NatsHistoryTest, AHistoryCutShortGoesOnWhereItStopped) {
    NatsServer server;
    RelayMachine alpha(UVO_CONSOLE, "alpha");
    RelayMachine beta(UVO_CONSOLE, "beta");
    WriteBytes(alpha.Folder() + "/Agorant", "");
    alpha.StartConnected(server.Url());
    SendNumbered(alpha, 0, 30);  // stream messages 1 to 30
    ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(alpha, "alpha", 30); }));
    // Entries 20 to 24 (messages 21 to 25) of a history of ten up to
    // message 30 went in before the relay was killed.
    std::filesystem::create_directories(beta.WorkDir() + "/UVOC");
    ::chmod((beta.WorkDir() + "/UVOC").c_str(), 0700);
    WriteBytes(beta.WorkDir() + "/UVOC/" + HistoryRecordName("beta"),
               "join " + std::to_string(testing::StreamAt(server.Url()).created) + " 30 " +
                   HexBytes("AGORANT") + " " +
                   HexBytes(std::filesystem::canonical(beta.Folder()).string()) +
                   "\ngave 21\ngave 25\ngave 2");
    WriteBytes(beta.Folder() + "/Agorant", "");
    beta.StartConnected(server.Url(), {"--history", "10"});
    SendNumbered(alpha, 30, 31);
    EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 30), Range(25, 31)) << beta.Log();
    EXPECT_EQ(beta.Stop(), 0);
}

// A history that a full disk cannot take waits, kept, with nothing live
// passing it, across a stop; once there is space it goes in whole, then
// the live entries, each once.
TEST(NatsHistoryTest, AHistoryAFullDiskCannotTakeWaits) {
    RelayMachine beta(UVO_CONSOLE, "beta");
    try {
        testing::EnterPrivateMountNamespace();
        testing::MountTmpfs(beta.Folder(), 256 << 10);
    } catch (const testing::ChildSkipped& refused) {
        GTEST_SKIP() << "needs a tmpfs of its own: " << refused.what();
    }
    Unmount unmount{beta.Folder()};
    NatsServer server;
    RelayMachine alpha(UVO_CONSOLE, "alpha");
    WriteBytes(alpha.Folder() + "/Agorant", "");
    alpha.StartConnected(server.Url());
    SendNumbered(alpha, 0, 30);
    ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(alpha, "alpha", 30); }));
    const std::string inbox = beta.Folder() + "/Agorant";
    WriteBytes(inbox, "");
    testing::FillFileSystem(beta.Folder());
    const std::string waiting =
        "uvo-console: waiting: no space left on device for " + inbox + "; the entry is kept";
    for (int run = 1; run <= 2; ++run) {
        beta.StartConnected(server.Url(), {"--history", "10"});
        EXPECT_TRUE(WaitUntil([&] {
            return testing::Count(beta.Log(), waiting + "\n") == static_cast<std::size_t>(run);
        })) << beta.Log();
        if (run == 1) SendNumbered(alpha, 30, 35);
        ASSERT_TRUE(WaitUntil([&] { return testing::AllArrived(alpha, "alpha", 35); }));
        EXPECT_EQ(beta.Inbox("Agorant"), std::vector<std::string>{});
        EXPECT_EQ(beta.Stop(), 0);
        EXPECT_NE(beta.Log().find("; still waiting: an entry for " + inbox +
                                  " (no space left on device)"),
                  std::string::npos)
            << beta.Log();
    }
    beta.StartConnected(server.Url(), {"--history", "10"});
    std::filesystem::remove(beta.Folder() + "/filler");
    EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 34), Range(20, 35)) << beta.Log();
    SendNumbered(alpha, 35, 36);
    EXPECT_EQ(UntilLast(beta.Folder(), "Agorant", 35), Range(20, 36)) << beta.Log();
    EXPECT_EQ(beta.Stop(), 0);
}

// A JetStream client of the test's own on `server`; none (null) when it
// cannot reach it.
struct Client {
    explicit Client(const NatsServer& server) {
        if (natsConnection_ConnectTo(&connection, server.Url().c_str()) != NATS_OK ||
            natsConnection_JetStream(&jetStream, connection, nullptr) != NATS_OK) {
            jetStream = nullptr;
        }
    }
    ~Client() {
        jsCtx_Destroy(jetStream);
        natsConnection_Destroy(connection);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
};

// A history whose stream is deleted before it is read waits; the stream
// made anew, with messages at the sequences the history would have read,
// gives it nothing of those (they are the new stream's, read from its
// start), and once the caller knows of the new stream the history ends at
// once, not at its next try.
TEST(NatsHistoryTest, AHistoryOfAStreamMadeAnewEndsAtOnce) {
    NatsServer server;
    Client client(server);
    jsCtx* jetStream = client.jetStream;
    ASSERT_NE(jetStream, nullptr);
    Result<std::int64_t> old = EnsureStream(jetStream, 1);
    ASSERT_TRUE(old.ok());
    testing::TempFolder files;
    std::string folder = files / "program";
    std::filesystem::create_directories(folder);
    WriteBytes(folder + "/Agorant", "");
    std::ostringstream said;
    RelayLog log(said);
    std::unique_ptr<NatsHistory> history;
    ASSERT_TRUE(NatsHistory::Open(
                    client.connection, jetStream, Following{{folder}, {}, 10}, files / "history",
                    false,
                    [](const std::string& inbox, const std::string&) { return Exists(inbox); }, log,
                    Backoff{}, history)
                    .ok());
    ASSERT_EQ(js_DeleteStream(jetStream, std::string(kStreamName).c_str(), nullptr, nullptr),
              NATS_OK);
    EXPECT_FALSE(history->Join("", 5, *old));
    EXPECT_TRUE(history->Unanswered());
    Result<std::int64_t> anew = EnsureStream(jetStream, 1);
    ASSERT_TRUE(anew.ok());
    ASSERT_NE(*anew, *old);
    std::string subject = ForumSubject("Agorant");
    for (int number = 0; number < 5; ++number) {
        std::string data = "MSG; new " + std::to_string(number) + "\n";
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, subject.c_str(), nullptr, data.data(),
                                 static_cast<int>(data.size())),
                  NATS_OK);
        natsMsgHeader_Set(message, std::string(kForumHeader).c_str(), HexBytes("Agorant").c_str());
        ASSERT_EQ(js_PublishMsg(nullptr, jetStream, message, nullptr, nullptr), NATS_OK);
        natsMsg_Destroy(message);
    }
    // Its next try, with the caller still on the old stream.
    ASSERT_TRUE(WaitUntil([&] { return history->RetryIn().count() == 0; })) << said.str();
    EXPECT_FALSE(history->Join("", 5, *old)) << said.str();
    EXPECT_TRUE(history->Unanswered());
    EXPECT_GT(history->RetryIn().count(), 0);
    EXPECT_TRUE(history->Join("", 0, *anew)) << said.str();
    EXPECT_FALSE(history->Unanswered());
    EXPECT_EQ(history->RetryIn().count(), 0);
    EXPECT_TRUE(history->Had(folder + "/Agorant", "Agorant"));
    EXPECT_EQ(testing::ReadBytes(folder + "/Agorant"), "") << said.str();
}

// The last messages of one forum among others, as a table of cases against
// what the whole stream says, with messages deleted on the way; the
// messages kept on the way are those the stream gives by their sequence,
// headers and data of each length base64 pads differently alike.
TEST(NatsHistoryTest, TheLastMessagesOfASubject) {
    NatsServer server;
    Client client(server);
    ASSERT_NE(client.jetStream, nullptr);
    natsConnection* connection = client.connection;
    jsCtx* jetStream = client.jetStream;
    ASSERT_TRUE(EnsureStream(jetStream, 1).ok());
    std::string name(kStreamName);
    std::string agorant = ForumSubject("Agorant"), tea = ForumSubject("Tea");
    // Sequences 1-500: Agorant at every 7th, a burst of Agorant at 300-339.
    std::vector<std::uint64_t> ofAgorant;
    for (std::uint64_t sequence = 1; sequence <= 500; ++sequence) {
        bool mine = sequence % 7 == 0 || (sequence >= 300 && sequence < 340);
        const std::string& subject = mine ? agorant : tea;
        std::string data = "m" + std::to_string(sequence);
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, subject.c_str(), nullptr, data.data(),
                                 static_cast<int>(data.size())),
                  NATS_OK);
        natsMsgHeader_Set(message, "Uvo-Test", ("value " + std::to_string(sequence)).c_str());
        ASSERT_EQ(js_PublishMsg(nullptr, jetStream, message, nullptr, nullptr), NATS_OK);
        natsMsg_Destroy(message);
        if (mine) ofAgorant.push_back(sequence);
    }
    for (std::uint64_t deleted : {7u, 14u, 301u}) {
        ASSERT_EQ(js_DeleteMsg(jetStream, name.c_str(), deleted, nullptr, nullptr), NATS_OK);
        std::erase(ofAgorant, deleted);
    }
    auto expected = [&](std::uint64_t upTo, std::size_t count) {
        std::vector<std::uint64_t> last;
        for (std::uint64_t sequence : ofAgorant) {
            if (sequence <= upTo) last.push_back(sequence);
        }
        if (last.size() > count) last.erase(last.begin(), last.end() - count);
        return last;
    };
    struct Case {
        std::uint64_t upTo;
        std::size_t count;
    } cases[] = {{500, 100}, {500, 10}, {339, 45}, {299, 3}, {20, 100},
                 {7, 5},     {1000, 1}, {0, 100},  {500, 0}, {350, 1000}};
    for (const Case& c : cases) {
        StoredMessages kept;
        std::optional<std::vector<std::uint64_t>> last =
            LastOfSubject(connection, jetStream, agorant, c.upTo, c.count, &kept);
        ASSERT_TRUE(last.has_value()) << c.upTo << " " << c.count;
        EXPECT_EQ(*last, expected(c.upTo, c.count)) << c.upTo << " " << c.count;
        std::vector<std::uint64_t> keptSequences;
        for (const auto& [sequence, message] : kept) {
            keptSequences.push_back(sequence);
            natsMsg* raw = nullptr;
            ASSERT_EQ(js_GetMsg(&raw, jetStream, name.c_str(), sequence, nullptr, nullptr),
                      NATS_OK);
            const char *header = nullptr, *expectedHeader = nullptr;
            EXPECT_EQ(natsMsgHeader_Get(message.get(), "Uvo-Test", &header), NATS_OK);
            natsMsgHeader_Get(raw, "Uvo-Test", &expectedHeader);
            EXPECT_STREQ(header, expectedHeader) << sequence;
            EXPECT_STREQ(natsMsg_GetSubject(message.get()), natsMsg_GetSubject(raw));
            EXPECT_EQ(
                std::string(natsMsg_GetData(message.get()), natsMsg_GetDataLength(message.get())),
                "m" + std::to_string(sequence));
            natsMsg_Destroy(raw);
        }
        EXPECT_EQ(keptSequences, *last) << c.upTo << " " << c.count;
    }
    EXPECT_EQ(LastOfSubject(connection, jetStream, ForumSubject("Chess"), 500, 100),
              std::vector<std::uint64_t>{});
    server.Stop();
    EXPECT_FALSE(LastOfSubject(connection, jetStream, agorant, 500, 100).has_value());
}

}  // namespace
}  // namespace forumwright
