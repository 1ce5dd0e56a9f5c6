// An inbox write that fails in a way that may pass (a full disk, a quota, an
// I/O error, a read-only file system), once or for a while: the relay keeps
// the entry, its mark unmoved, says so once, gives it again only to the
// inboxes that lack it, and says once when it goes on. Nothing lost, nothing
// doubled, the order kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "console/RelayLog.h"
#include "console/local/InboxRelay.h"
#include "storage/File.h"
#include "tests/ChildProcess.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"
#include "tests/faults/FaultFolders.h"
#include "tests/faults/FaultInjection.h"

namespace forumwright {
namespace {

using testing::ArmFaults;
using testing::DisarmFaults;
using testing::Entry;
using testing::FaultMode;
using testing::ReadBytes;
using testing::TempFolder;
using testing::Unstamped;
using Texts = std::vector<std::string>;

// No pause between tries: the test steps the relay itself.
constexpr Backoff kAtOnce{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

class KeptEntryTest : public ::testing::Test {
  protected:
    void Send(const Texts& messages) const {
        for (const std::string& message : messages) {
            testing::Must(AppendEntry(folders_.Queue(), "SPREAD Agorant:MSG; " + message));
        }
    }
    std::string Mark() const { return ReadBytes(folders_.Uvoc() + "/Spool.mark"); }

    testing::FaultFolders folders_;
    TempFolder second_;
    std::string secondInbox_ = second_ / "Agorant";
    const std::string allThree_ = Entry("MSG; one") + Entry("MSG; two") + Entry("MSG; three");
};

// Two folders, three entries: the fourth inbox write, "two" into the second
// folder, fails, after "two" went into the first.
TEST_F(KeptEntryTest, AFailureThatMayPassKeepsTheEntryUntilItGoesIn) {
    struct Mode {
        const char* name;
        FaultMode mode;
        int failedTries;
    } modes[] = {{"once", FaultMode::Once, 1}, {"for a while", FaultMode::FromNthOn, 4}};
    for (const testing::PassingFailure& failure : testing::kPassingFailures) {
        for (const Mode& mode : modes) {
            std::string label = std::string(testing::ErrorName(failure.error)) + ", " + mode.name;
            folders_.RemoveSpools();
            std::remove(folders_.Inbox().c_str());
            std::remove(secondInbox_.c_str());
            Send({"one", "two", "three"});
            std::ostringstream log;
            RelayLog status(log);
            InboxRelay relay(folders_.Queue(), {folders_.Program(), second_.Path()}, status,
                             kAtOnce);
            std::vector<Step> steps;
            std::string markWhenFailed;
            ArmFaults(mode.mode, 4, failure.error, "write");
            while (steps.size() < 20 && (steps.empty() || steps.back() != Step::Idle)) {
                steps.push_back(relay.Next());
                if (steps.back() != Step::Waiting) continue;
                if (markWhenFailed.empty()) markWhenFailed = Mark();
                EXPECT_EQ(Mark(), markWhenFailed) << label;
                EXPECT_EQ(Unstamped(ReadBytes(folders_.Inbox())),
                          Entry("MSG; one") + Entry("MSG; two"))
                    << label;
                EXPECT_EQ(Unstamped(ReadBytes(secondInbox_)), Entry("MSG; one")) << label;
                EXPECT_NE(relay.Waiting(), "") << label;
                if (std::count(steps.begin(), steps.end(), Step::Waiting) == mode.failedTries) {
                    DisarmFaults();
                }
            }
            DisarmFaults();
            std::vector<Step> expected = {Step::Delivered};
            expected.insert(expected.end(), mode.failedTries, Step::Waiting);
            expected.insert(expected.end(), {Step::Delivered, Step::Delivered, Step::Idle});
            EXPECT_EQ(steps, expected) << label;
            EXPECT_EQ(Unstamped(ReadBytes(folders_.Inbox())), allThree_) << label;
            EXPECT_EQ(Unstamped(ReadBytes(secondInbox_)), allThree_) << label;
            EXPECT_EQ(
                testing::LogLines(log.str()),
                (Texts{"uvo-console: waiting: " + std::string(failure.cause) + " for " +
                           secondInbox_ + "; the entry is kept",
                       "uvo-console: delivering again: " + secondInbox_ + " took the kept entry"}))
                << label;
            EXPECT_EQ(relay.Waiting(), "") << label;
            // The kept entry's record is gone; the spool's mark and the
            // records of the recent conversation stay.
            EXPECT_EQ(testing::FileNames(folders_.Uvoc()),
                      (Texts{"Local.recent", "Local.runs", "Spool.mark"}))
                << label;
        }
    }
}

// A kept entry is tried again no sooner than the back-off allows: not at
// each call, nor when something new is sent meanwhile.
TEST_F(KeptEntryTest, AKeptEntryIsTriedAgainOnlyInItsTime) {
    Send({"one"});
    std::ostringstream log;
    RelayLog status(log);
    InboxRelay relay(folders_.Queue(), {folders_.Program()}, status,
                     {std::chrono::hours(1), std::chrono::hours(2)});
    ArmFaults(FaultMode::Once, 1, ENOSPC, "write");
    EXPECT_EQ(relay.Next(), Step::Waiting);
    DisarmFaults();
    Send({"two"});
    ArmFaults(FaultMode::FromNthOn, 1, ENOSPC);
    EXPECT_EQ(relay.Next(), Step::Waiting);
    EXPECT_EQ(DisarmFaults(), 0) << "the kept entry was tried again, or the queue taken";
    EXPECT_GT(relay.RetryIn(), std::chrono::minutes(59));
    EXPECT_EQ(Unstamped(ReadBytes(folders_.Inbox())), "");
    EXPECT_EQ(relay.Waiting(), "an entry for " + folders_.Inbox() + " (no space left on device)");
}

// A relay killed while it waits gives the kept entry on its restart only
// to the folders that lack it, as its record says, or as the record of the
// version before this one says (its folders done with the entry); without
// the record (a disk too full to hold it, say) to every folder again: the
// one repeat a kill may cause. The record goes once the entry is through.
TEST_F(KeptEntryTest, AKillWhileWaitingRepeatsNothingThatTheRecordNames) {
    const std::string record = folders_.Uvoc() + "/Spool.kept";
    enum class Kept { Record, EarlierRecord, None };
    for (Kept kept : {Kept::Record, Kept::EarlierRecord, Kept::None}) {
        bool recordKept = kept != Kept::None;
        folders_.RemoveSpools();
        std::remove(folders_.Inbox().c_str());
        std::remove(secondInbox_.c_str());
        Send({"one", "two", "three"});
        const std::string queued = ReadBytes(folders_.Queue());
        testing::ChildProcess child([&] {
            std::ostringstream log;
            RelayLog status(log);
            InboxRelay relay(folders_.Queue(), {folders_.Program(), second_.Path()}, status,
                             kAtOnce);
            // Once: the record, the write after the failed one, is written.
            ArmFaults(FaultMode::Once, 4, ENOSPC, "write");
            relay.Next();
            relay.Next();
            ::raise(SIGKILL);
        });
        ASSERT_NE(child.Wait(std::chrono::seconds(60)), -1);
        // The id of "two": the first take of the queue, where "two" starts.
        std::string id = "1 " + std::to_string(queued.find("---", 1));
        std::string number = id.substr(2);
        EXPECT_EQ(ReadBytes(record),
                  id + "\n\nfrom " + number + "\n" + number + " " + folders_.Inbox() + "\n");
        if (kept == Kept::EarlierRecord) {
            testing::WriteBytes(record, id + "\n" + folders_.Program() + "\n");
        }
        if (!recordKept) std::remove(record.c_str());
        std::ostringstream log;
        RelayLog status(log);
        InboxRelay later(folders_.Queue(), {folders_.Program(), second_.Path()}, status, kAtOnce);
        for (int step = 0; step < 10 && later.Next() != Step::Idle; ++step) {
        }
        EXPECT_EQ(Unstamped(ReadBytes(folders_.Inbox())),
                  recordKept ? allThree_
                             : Entry("MSG; one") + Entry("MSG; two") + Entry("MSG; two") +
                                   Entry("MSG; three"));
        EXPECT_EQ(Unstamped(ReadBytes(secondInbox_)), allThree_);
        EXPECT_FALSE(testing::Exists(record));
        EXPECT_EQ(log.str(), "");
    }
}

// A record left of an entry done since (its removal lost), or a link in
// the record's place, names no entry in hand:
// every folder gets the entry, and the record goes (a link's target stays).
TEST_F(KeptEntryTest, ARecordThatNamesNoEntryInHandKeepsNoFolderFromIt) {
    const std::string record = folders_.Uvoc() + "/Spool.kept";
    const std::string elsewhere = second_ / "planted";
    // "1 0" is the id of the entry in hand: the first take's first entry.
    const std::string both = folders_.Program() + "\n" + second_.Path() + "\n";
    struct Case {
        const char* name;
        std::string record;
        bool link;
    } cases[] = {
        {"another entry's", "1 999\n" + both, false},
        {"a link", "1 0\n" + both, true},
    };
    for (const Case& c : cases) {
        folders_.RemoveSpools();
        std::remove(folders_.Inbox().c_str());
        std::remove(secondInbox_.c_str());
        std::remove(record.c_str());
        testing::WriteBytes(c.link ? elsewhere : record, c.record);
        if (c.link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), record.c_str()), 0);
        }
        Send({"one"});
        std::ostringstream log;
        RelayLog status(log);
        InboxRelay relay(folders_.Queue(), {folders_.Program(), second_.Path()}, status, kAtOnce);
        EXPECT_EQ(relay.Next(), Step::Delivered) << c.name;
        EXPECT_EQ(Unstamped(ReadBytes(folders_.Inbox())), Entry("MSG; one")) << c.name;
        EXPECT_EQ(Unstamped(ReadBytes(secondInbox_)), Entry("MSG; one")) << c.name;
        EXPECT_FALSE(testing::Exists(record)) << c.name;
        if (c.link) {
            EXPECT_EQ(ReadBytes(elsewhere), c.record);
        }
    }
}

}  // namespace
}  // namespace forumwright
