// The file operations of the program, killed at every step: nothing is
// lost, and at most the entry in hand is repeated.
#include "tests/faults/CrashSteps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/RelayLog.h"
#include "console/local/InboxRelay.h"
#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Entry;
using testing::ExpectOneOf;
using testing::ReadBytes;
using testing::WriteBytes;

using testing::kSureAnswer;
using testing::kTeaQuery;

// Each test gets fresh folders, a log folder and an in-memory thread list, so no state is shared
// between tests.
class CrashStepsTest : public ::testing::Test {
  protected:
    void Expect(const testing::CrashCase& crash) {
        // calls is the number the child made in its one unkilled run, printed so that a change in
        // the step count shows in the output.
        long calls = testing::KillAtEveryStep(crash, folders_);
        std::cout << crash.name << ": killed at each of its " << calls << " calls\n";
    }

    testing::FaultFolders folders_;
    testing::TempFolder logs_;
    MemoryThreadList threads_;
};

// A kill before the entry lands leaves only first, and the retry adds one copy; a kill after it
// lands makes the retry add a second copy.
TEST_F(CrashStepsTest, AnAppendKilledAndTriedAgainAddsItsEntryOnceOrTwice) {
    const std::string first = Entry("SPREAD Agorant:MSG; first");
    const std::string line = "SPREAD Agorant:MSG; second";
    Expect({"AppendEntry to the queue", [&] { WriteBytes(folders_.Queue(), first); },
            [&] { testing::Must(AppendEntry(folders_.Queue(), line)); },
            [&](bool killed) {
                // The sender never heard that its entry went in, so it sends again.
                if (killed) testing::Must(AppendEntry(folders_.Queue(), line));
            },
            [&] {
                // ExpectOneOf compares unstamped bytes, so the "S" stamps of Entry match whatever
                // stamps AppendEntry wrote.
                return ExpectOneOf(folders_.Queue(),
                                   {first + Entry(line), first + Entry(line) + Entry(line)});
            }});
}

// One poll of a consumer that must not lose an entry: it reads the first
// entry, logs it durably, and drops it.
bool ConsumeOne(const std::string& inbox, const std::string& log, const std::string& workDir) {
    FirstEntry entry = ReadFirstEntry(inbox);
    // The log is written and fsynced before the drop, so a kill between them leaves the entry both
    // logged and still in the inbox, and the next poll logs it again: the one repeat the check
    // allows.
    if (entry.length > 0) {
        int file = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        bool logged = file >= 0 &&
                      ::write(file, entry.text.data(), entry.text.size()) ==
                          static_cast<ssize_t>(entry.text.size()) &&
                      ::fsync(file) == 0;
        if (file >= 0) ::close(file);
        // A failed log write returns before the drop, keeping the entry in the inbox.
        if (!logged) return false;
    }
    DropFirstEntry(inbox, entry, workDir);
    // True only when an entry was consumed, which ends the finishing loop at an empty inbox.
    return entry.length > 0;
}

TEST_F(CrashStepsTest, AKilledConsumerLosesNothingAndRepeatsAtMostTheEntryInHand) {
    const std::string log = logs_ / "consumed";
    Expect({"ReadFirstEntry, log, DropFirstEntry",
            [&] {
                // The last line has no CR LF, while the check expects one after "three" in the
                // log.
                WriteBytes(folders_.Inbox(), "--- A\r\none\r\n--- B\r\ntwo\r\n--- C\r\nthree");
                std::remove(log.c_str());
            },
            [&] { ConsumeOne(folders_.Inbox(), log, folders_.Where().WorkDir); },
            [&](bool) {
                // The bound of five ends the loop even if the inbox never empties; the check then
                // reports what is left.
                for (int poll = 0;
                     poll < 5 && ConsumeOne(folders_.Inbox(), log, folders_.Where().WorkDir);
                     ++poll) {
                }
            },
            [&] {
                std::string wrong = ExpectOneOf(folders_.Inbox(), {""});
                std::string consumed = ReadBytes(log);
                // Only "one" may be repeated, because the child runs a single ConsumeOne and so
                // has only the first entry in hand.
                if (consumed != "one\r\ntwo\r\nthree\r\n" &&
                    consumed != "one\r\none\r\ntwo\r\nthree\r\n") {
                    wrong += "consumed \"" + consumed + "\"\n";
                }
                return wrong;
            }});
}

TEST_F(CrashStepsTest, AKilledPollAnswersOnceOrTwiceAndLosesNoThread) {
    MemoryThreadList before;
    before.Append("Tea");
    Expect({"PollInbox",
            [&] {
                // Each run starts from the list with Tea alone, matching thread file 0, and with
                // no thread file 1.
                threads_ = before;
                WriteBytes(folders_.Thread(0), kTeaQuery);
                std::remove(folders_.Thread(1).c_str());
                // The inbox holds a reply to Tea and a new message, so one poll both answers
                // thread 0 and opens thread 1 for "Next".
                WriteBytes(folders_.Inbox(),
                           "--- Entry S\r\nREPLYTO; Tea,Sure\r\n--- Entry S\r\nMSG; Next\r\n");
            },
            [&] { PollInbox(folders_.Where(), "Agorant", threads_); },
            [&](bool) {
                // The program starts again with the list it had before the tick.
                for (int tick = 0; tick < 5 && ReadBytes(folders_.Inbox()) != ""; ++tick) {
                    PollInbox(folders_.Where(), "Agorant", threads_);
                }
            },
            [&] {
                std::string wrong =
                    ExpectOneOf(folders_.Inbox(), {""}) +
                    ExpectOneOf(folders_.Thread(0),
                                {kTeaQuery + kSureAnswer, kTeaQuery + kSureAnswer + kSureAnswer}) +
                    ExpectOneOf(folders_.Thread(1), {Entry("Query: \r\nNext\r\n")});
                // Exactly two titles: a repeated poll must not add "Next" a second time.
                if (threads_.Titles() != std::vector<std::string>{"Tea", "Next"}) {
                    wrong += "the thread list is not Tea, Next\n";
                }
                return wrong;
            }});
}

// The relay run until the queue is drained, killed at every step: taking
// the queue into its spool, delivering, marking done, removing the used-up
// spool. A relay started afresh delivers the rest.
TEST_F(CrashStepsTest, AKilledRelayDeliversEveryEntryAndRepeatsAtMostTheOneInHand) {
    const std::string one = Entry("MSG; one"), two = Entry("MSG; two");
    // A fresh relay is built on each call, as a restarted program would build it, and its status
    // log is discarded.
    auto drain = [&] {
        std::ostringstream log;
        RelayLog status(log);
        InboxRelay relay(folders_.Queue(), {folders_.Program()}, status);
        // Next returns Step::Idle once nothing is left; the five-step bound keeps the loop finite.
        for (int step = 0; step < 5 && relay.Next() != Step::Idle; ++step) {
        }
    };
    Expect({"InboxRelay::Next until the queue is drained",
            [&] {
                folders_.RemoveSpools();
                std::remove(folders_.Inbox().c_str());
                WriteBytes(folders_.Queue(),
                           Entry("SPREAD Agorant:MSG; one") + Entry("SPREAD Agorant:MSG; two"));
            },
            drain, [&](bool) { drain(); },
            [&] {
                // The inbox must hold both entries in order, with at most one repeated; the queue
                // may be gone or empty once taken into the spool.
                return ExpectOneOf(folders_.Inbox(),
                                   {one + two, one + one + two, one + two + two}) +
                       ExpectOneOf(folders_.Queue(), {testing::kMissing, ""});
            }});
}

}  // namespace
}  // namespace forumwright
