/*
 * Tests InboxRelay in process against temporary folders. Each test appends SPREAD lines to a queue
 * in a work folder and steps the relay with Next until it reports Idle. It then checks the inboxes
 * byte for byte, the log lines that RelayLog writes into a string stream, and the files left in
 * the UVOC folder. The fixture builds a relay that serves nothing, and most tests replace it with
 * one bound to the queue and one or two participant folders. Other tests cover a queue the process
 * may not take, the bytes written while a backlog drains, and the recent conversation a new run of
 * the program gets.
 */
#include "console/local/InboxRelay.h"
#include "console/RelayLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "forum/ConsoleTexts.h"
#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/ChildProcess.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::EntryTexts;
using testing::Exists;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::Unstamped;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(work_ / "UVOC"); }
    void Send(const std::string& line) { testing::Must(AppendEntry(queue_, line)); }
    std::vector<Step> Drain() {
        std::vector<Step> steps;
        // The loop stops at the first Idle, which is kept in the result. The cap of 10000 steps
        // ends a relay that never goes Idle, so the test fails instead of hanging.
        while (steps.size() < 10000 && (steps.empty() || steps.back() != Step::Idle)) {
            steps.push_back(relay_.Next());
        }
        return steps;
    }
    // The queue taken and every entry handed out: no queue and no spool.
    // The spool gone, its mark left, beside the records of what a new run
    // of the program gets.
    bool Drained() const {
        Texts names = FileNames(work_ / "UVOC");
        // Names starting with Local. are RecentConversation's records, which lie beside the spool,
        // so they are not counted as leftovers.
        std::erase_if(names, [](const std::string& name) { return name.starts_with("Local."); });
        return names == Texts{"Spool.mark"};
    }
    Texts LogLines() const {
        Texts lines;
        std::istringstream log(log_.str());
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    TempFolder work_;
    // Members are built in declaration order, so work_ must come before queue_, log_ before
    // status_, and status_ before relay_.
    std::string queue_ = QueueFileIn(work_.Path());
    TempFolder first_;
    TempFolder second_;
    std::ostringstream log_;
    RelayLog status_{log_};
    // This placeholder has an empty queue path and no folders; each test that steps relay_ first
    // assigns one bound to queue_.
    InboxRelay relay_{"", {}, status_};
};

class TwoFolderRelayTest : public RelayTest {
  protected:
    void SetUp() override {
        RelayTest::SetUp();
        // Runs after the base SetUp, so the UVOC folder exists before the relay is built.
        relay_ = InboxRelay(queue_, {first_.Path(), second_.Path()}, status_);
    }
};

TEST_F(TwoFolderRelayTest, DeliversEachPayloadIntoEveryFolderThenDrops) {
    Send(NewThreadLine("Agorant", "Lunch at noon"));
    Send(ReplyLine("Agorant", "Lunch at noon", "Yes, at one"));
    Send(NewThreadLine("Agorant", "two\r\nlines"));
    // Three entries give three Delivered steps and a final Idle. The CR LF inside the third
    // payload reaches each inbox as it was sent.
    EXPECT_EQ(Drain(),
              (std::vector<Step>{Step::Delivered, Step::Delivered, Step::Delivered, Step::Idle}));
    for (const TempFolder* folder : {&first_, &second_}) {
        EXPECT_EQ(Unstamped(ReadBytes(*folder / "Agorant")),
                  "--- Entry S\r\nMSG; Lunch at noon\r\n"
                  "--- Entry S\r\nREPLYTO; Lunch at noon,Yes, at one\r\n"
                  "--- Entry S\r\nMSG; two\r\nlines\r\n")
            << folder->Path();
    }
    EXPECT_TRUE(Drained());
    EXPECT_EQ(log_.str(), "");
}

TEST_F(RelayTest, AnEmptyOrMissingQueueIsIdle) {
    relay_ = InboxRelay(queue_, {first_.Path()}, status_);
    EXPECT_EQ(relay_.Next(), Step::Idle);
    // Stepping on a missing queue creates nothing in its place.
    EXPECT_FALSE(Exists(queue_));
    WriteBytes(queue_, "");
    EXPECT_EQ(relay_.Next(), Step::Idle);
    EXPECT_EQ(FileNames(first_.Path()), Texts{});
}

TEST_F(TwoFolderRelayTest, AnInboxNamedInOtherCaseReceivesTheEntries) {
    // The second folder already holds the inbox as AGORANT. Both spellings of the forum name land
    // in it after its older entry, and no Agorant file appears beside it.
    WriteBytes(second_ / "AGORANT", "--- Entry 1\r\nMSG; older\r\n");
    Send(NewThreadLine("Agorant", "one"));
    Send(NewThreadLine("agorant", "two"));
    Drain();
    EXPECT_EQ(EntryTexts(ReadBytes(first_ / "Agorant")), (Texts{"MSG; one\r\n", "MSG; two\r\n"}));
    EXPECT_EQ(EntryTexts(ReadBytes(second_ / "AGORANT")),
              (Texts{"MSG; older\r\n", "MSG; one\r\n", "MSG; two\r\n"}));
    EXPECT_EQ(FileNames(second_.Path()), Texts{"AGORANT"});
}

// Each bad entry costs one log line and is dropped; the ones behind it pass.
TEST_F(TwoFolderRelayTest, SkipsWhatItCannotDeliverAndGoesOn) {
    // Sub as a folder in the first folder and an executable tool in the second each refuse an
    // entry in one folder only, while the other folder still takes it.
    std::filesystem::create_directory(first_ / "Sub");
    WriteBytes(second_ / "tool", "#!/bin/sh\n");
    std::filesystem::permissions(second_ / "tool", std::filesystem::perms::owner_all);
    Send("no SPREAD line");
    Send(NewThreadLine("..", "up"));
    Send(NewThreadLine("a/b", "down"));
    Send(NewThreadLine("7.thread", "into a thread file"));
    Send(NewThreadLine("Sub", "into a folder"));
    Send(NewThreadLine("tool", "into a program"));
    Send(NewThreadLine("Agorant", "after"));
    // Every refused entry counts as Skipped, even the two that reached one folder; only the last
    // Agorant entry is Delivered.
    EXPECT_EQ(Drain(),
              (std::vector<Step>{Step::Skipped, Step::Skipped, Step::Skipped, Step::Skipped,
                                 Step::Skipped, Step::Skipped, Step::Delivered, Step::Idle}));
    for (const TempFolder* folder : {&first_, &second_}) {
        EXPECT_EQ(EntryTexts(ReadBytes(*folder / "Agorant")), Texts{"MSG; after\r\n"});
    }
    EXPECT_EQ(EntryTexts(ReadBytes(second_ / "Sub")), Texts{"MSG; into a folder\r\n"});
    EXPECT_EQ(EntryTexts(ReadBytes(first_ / "tool")), Texts{"MSG; into a program\r\n"});
    // The executable keeps its bytes.
    EXPECT_EQ(ReadBytes(second_ / "tool"), "#!/bin/sh\n");
    EXPECT_TRUE(Drained());
    Texts expected = {
        "uvo-console: skipped an entry that is not a SPREAD line: \"no SPREAD line\"",
        "uvo-console: skipped an entry for the forum name \"..\", which names no inbox",
        "uvo-console: skipped an entry for the forum name \"a/b\", which names no inbox",
        "uvo-console: skipped an entry for the forum name \"7.thread\", which names no inbox",
        "uvo-console: skipped an entry for " + first_ / "Sub" +
            ": not a regular file; it reached the 1 other inbox(es)",
        "uvo-console: skipped an entry for " + second_ / "tool" +
            ": an executable file; it reached the 1 other inbox(es)",
    };
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(TwoFolderRelayTest, AFolderThatIsGoneDoesNotHoldUpTheQueue) {
    // With the second folder removed, each entry reaches only the first folder. Each is Skipped
    // with one log line apiece and holds nothing up.
    std::filesystem::remove_all(second_.Path());
    Send(NewThreadLine("Agorant", "one"));
    Send(NewThreadLine("Agorant", "two"));
    EXPECT_EQ(Drain(), (std::vector<Step>{Step::Skipped, Step::Skipped, Step::Idle}));
    EXPECT_EQ(EntryTexts(ReadBytes(first_ / "Agorant")), (Texts{"MSG; one\r\n", "MSG; two\r\n"}));
    Texts expected(2, "uvo-console: skipped an entry for " + second_ / "Agorant" +
                          ": No such file or directory; it reached the 1 other inbox(es)");
    EXPECT_EQ(LogLines(), expected);
}

// Run as an unprivileged user who may read the queue but not take it, the
// relay delivers nothing, leaves the queue as it was and logs the fault once.
TEST_F(RelayTest, AQueueThatCannotBeTakenIsLeftAsItWas) {
    // Only root can switch to an unprivileged user. The chmod calls let that user read the work
    // and UVOC folders but not write in them, and open the first folder to everyone, so only the
    // queue can fail.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
    Send(NewThreadLine("Agorant", "once"));
    std::string queueBefore = ReadBytes(queue_);
    for (const std::string& path : {work_.Path(), work_ / "UVOC"}) ::chmod(path.c_str(), 0755);
    ::chmod(first_.Path().c_str(), 0777);
    testing::ChildOutcome outcome = testing::RunInChild([&]() -> std::string {
        testing::BecomeNobody();
        InboxRelay relay(queue_, {first_.Path()}, status_);
        Step first = relay.Next();
        Step second = relay.Next();
        // Two Stuck steps but one log line: LogOnce does not repeat the same cause.
        if (first != Step::Stuck || second != Step::Stuck) return "the queue was taken";
        return log_.str() == "uvo-console: cannot open " + work_ / "UVOC/Spool.mark" +
                                 ": Permission denied\n"
                   ? ""
                   : "logged: " + log_.str();
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.message;
    ASSERT_EQ(outcome.message, "");
    EXPECT_FALSE(Exists(first_ / "Agorant"));
    // Nothing reached the inbox, and the queue keeps its bytes.
    EXPECT_EQ(ReadBytes(queue_), queueBefore);
}

// A backlog costs the bytes of its entries, not a copy of the rest of the
// queue per entry.
TEST_F(RelayTest, ABacklogIsDrainedWritingBytesInProportionToIt) {
    relay_ = InboxRelay(queue_, {first_.Path()}, status_);
    constexpr int kEntries = 300;
    for (int i = 0; i < kEntries; ++i) Send(NewThreadLine("Agorant", "entry " + std::to_string(i)));
    // queued is the queue's size before draining. wchar in /proc/self/io counts the bytes this
    // process wrote, so the difference covers the drain alone.
    long long queued = static_cast<long long>(ReadBytes(queue_).size());
    long long before = testing::IoCount("wchar:");
    if (before < 0) GTEST_SKIP() << "no /proc/self/io";
    Drain();
    long long written = testing::IoCount("wchar:") - before;
    EXPECT_EQ(EntryTexts(ReadBytes(first_ / "Agorant")).size(), std::size_t{kEntries});
    EXPECT_TRUE(Drained());
    // The inbox entries and a 34-byte mark per entry: about twice the queue.
    EXPECT_LT(written, 3 * queued) << written << " bytes written for a queue of " << queued;
}

// Each run of the program gets the forum's last 100 messages again from the
// relay's own record, once it has ended: before the entries it left unread,
// less those, so each comes once and in order; a restart of the relay alone
// while a run goes on gives nothing again, and the record outlasts it.
TEST_F(RelayTest, EveryRunOfTheProgramGetsTheRecentConversation) {
    relay_ = InboxRelay(queue_, {first_.Path()}, status_);
    std::string inbox = first_ / "Agorant";
    WriteBytes(inbox, "");
    // take removes entries from the front of the inbox, as a reader would, leaving the newer ones.
    auto take = [&](std::size_t count) {
        for (; count > 0; --count) DropFirstEntry(inbox, ReadFirstEntry(inbox), work_.Path());
    };
    // The FolderHolder stands for a run of the program in the first folder. The Drain right after
    // it records that run as first seen, so nothing is given yet.
    auto run = std::make_unique<testing::FolderHolder>(first_.Path());
    Drain();
    Texts sent;
    for (int i = 0; i < 60; ++i) {
        std::string title = "Thread " + std::to_string(i), answer = "answer " + std::to_string(i);
        Send(NewThreadLine("Agorant", title));
        Send(ReplyLine("Agorant", title, answer));
        sent.push_back("MSG; " + title + "\r\n");
        sent.push_back("REPLYTO; " + title + "," + answer + "\r\n");
    }
    Drain();
    // 60 threads and 60 answers make 120 messages; recent is the last 100, as many as
    // RecentConversation keeps for one forum.
    const Texts recent(sent.end() - 100, sent.end());
    // Reading 110 leaves the last 10 in the inbox. When the run ends, the relay gives 100 − 10 =
    // 90 before them, so the inbox again holds the last 100 in order.
    take(110);
    run->End();
    Drain();
    EXPECT_EQ(EntryTexts(ReadBytes(inbox)), recent);
    EXPECT_EQ(LogLines().back(), "uvo-console: " + first_.Path() +
                                     " starts anew on AGORANT: gave it the forum's last 90 "
                                     "message(s) before the 10 in its inbox");

    // A new run starts, and the relay rebuilt below reads that run from its record, so it must
    // give nothing again.
    run = std::make_unique<testing::FolderHolder>(first_.Path());
    Drain();
    relay_ = InboxRelay(queue_, {first_.Path()}, status_);
    Drain();
    EXPECT_EQ(EntryTexts(ReadBytes(inbox)), recent);
    // This run reads all 100 and ends. A fresh relay still finds the ended run in its record and
    // gives all 100 from Local.recent, since the inbox holds none.
    take(100);
    run->End();
    relay_ = InboxRelay(queue_, {first_.Path()}, status_);
    Drain();
    EXPECT_EQ(EntryTexts(ReadBytes(inbox)), recent);
    // Exactly two gifts are logged, one per ended run, and none for the relay's restarts.
    EXPECT_EQ(std::ranges::count_if(LogLines(),
                                    [](const std::string& line) {
                                        return line.find(" starts anew on ") != std::string::npos;
                                    }),
              2)
        << log_.str();
}

}  // namespace
}  // namespace forumwright
