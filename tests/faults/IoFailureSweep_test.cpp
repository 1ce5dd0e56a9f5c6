// Every file-system call of every writing operation, failed in turn: the
// Nth call alone, and every call from the Nth on, with EIO, ENOSPC and
// EINTR, N stepping from 1 until the operation runs to its end without
// meeting the fault. After each run the files hold what they held before
// or the whole result of the operation, nothing else; no stray file is
// left; and an operation that must not throw has not thrown.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/RelayLog.h"
#include "console/Spool.h"
#include "console/StateFile.h"
#include "console/local/InboxRelay.h"
#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "forum/ThreadStore.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"
#include "tests/faults/FaultFolders.h"
#include "tests/faults/FaultInjection.h"

namespace forumwright {
namespace {

using testing::ArmFaults;
using testing::DisarmFaults;
using testing::Entry;
using testing::ExpectNone;
using testing::ExpectOneOf;
using testing::FaultMode;
using testing::kMissing;
using testing::ReadBytes;
using testing::WriteBytes;

using testing::kSureAnswer;
using testing::kTeaQuery;
const std::string kInbox = "--- Entry S\r\nREPLYTO; Tea,Sure\r\n--- Entry S\r\nMSG; Next\rlast";
const std::string kInboxRest = "--- Entry S\r\nMSG; Next\r\nlast\r\n";

// One writing operation: lays out its files, runs, and says what is wrong
// with what it left.
struct Operation {
    const char* name;
    std::function<void()> prepare;
    std::function<std::string()> run;
    std::function<std::string()> check;
};

// Runs `run`, reporting any exception as wrong.
std::string WithoutThrowing(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& failure) {
        return std::string("threw ") + failure.what() + "\n";
    }
    return "";
}

class IoFailureSweep : public ::testing::Test {
  protected:
    // Steps N over `operation` under `mode` and `error` until the operation
    // ends before its Nth call; gives how many calls it then made.
    long Sweep(const Operation& operation, FaultMode mode, int error) {
        const char* modeName = mode == FaultMode::Once ? "the Nth call" : "every call from the Nth";
        for (long n = 1;; ++n) {
            folders_.RemoveStrays();
            operation.prepare();
            testing::ArmFaults(mode, n, error);
            std::string wrong = operation.run();
            long calls = testing::DisarmFaults();
            wrong += operation.check();
            // Only after the check, which may run what finishes the work.
            wrong += ExpectNone("stray files", folders_.StraysAfterADrop());
            EXPECT_EQ(wrong, "") << operation.name << ", " << modeName << " failing with "
                                 << testing::ErrorName(error) << ", N = " << n;
            if (calls < n || !wrong.empty()) return calls;
            if (n == 1000) {
                ADD_FAILURE() << operation.name << " does not end";
                return n;
            }
        }
    }

    void SweepAll(const Operation& operation) {
        long calls = 0;
        for (FaultMode mode : {FaultMode::Once, FaultMode::FromNthOn}) {
            for (int error : {EIO, ENOSPC, EINTR}) calls = Sweep(operation, mode, error);
        }
        std::cout << operation.name << ": each of its " << calls << " calls failed in turn\n";
    }

    testing::FaultFolders folders_;
    MemoryThreadList threads_;
};

TEST_F(IoFailureSweep, AppendEntryAddsOneWholeEntryOrNothing) {
    const std::string before = Entry("SPREAD Agorant:MSG; first");
    const std::string line = "SPREAD Agorant:REPLYTO; first,second";
    for (bool existing : {true, false}) {
        bool failed = false;
        SweepAll({existing ? "AppendEntry to the queue" : "AppendEntry creating the queue",
                  [&] {
                      std::remove(folders_.Queue().c_str());
                      if (existing) WriteBytes(folders_.Queue(), before);
                  },
                  [&] {
                      failed = !AppendEntry(folders_.Queue(), line).ok();
                      return std::string();
                  },
                  [&] {
                      std::string after = (existing ? before : "") + Entry(line);
                      if (!failed) return ExpectOneOf(folders_.Queue(), {after});
                      if (existing) return ExpectOneOf(folders_.Queue(), {before, after});
                      return ExpectOneOf(folders_.Queue(), {kMissing, "", after});
                  }});
    }
}

// The rest of an inbox reaches the copy through the kernel where its line
// ends are CR LF already, and through a changed copy of ours where they are
// not: each way, and one after the other past the drop's first read.
TEST_F(IoFailureSweep, ReadAndDropRemoveExactlyTheFirstEntryOrNothing) {
    const std::string first = "--- Entry S\r\nREPLYTO; Tea,Sure\r\n";
    const std::string longLines = Entry(std::string(40 * 1024, 'x'));
    struct Case {
        const char* name;
        std::string rest;
        std::string dropped;
    } cases[] = {
        {"a lone CR in the rest", "--- Entry S\r\nMSG; Next\rlast", kInboxRest},
        {"CR LF ends only", "--- Entry S\r\nMSG; Next\r\n", "--- Entry S\r\nMSG; Next\r\n"},
        {"CR LF ends, then a lone CR", longLines + "last\rline", longLines + "last\r\nline\r\n"},
    };
    for (const Case& c : cases) {
        FirstEntry seen;
        SweepAll(
            {c.name, [&] { WriteBytes(folders_.Inbox(), first + c.rest); },
             [&] {
                 return WithoutThrowing([&] {
                     seen = ReadFirstEntry(folders_.Inbox());
                     DropFirstEntry(folders_.Inbox(), seen, folders_.Where().WorkDir);
                 });
             },
             [&] {
                 std::string wrong = ExpectOneOf(folders_.Inbox(), {first + c.rest, c.dropped});
                 if (seen.length > 0 && seen.text != "REPLYTO; Tea,Sure\r\n") {
                     wrong += "read \"" + seen.text + "\"\n";
                 }
                 return wrong;
             }});
    }
}

// A file system that cannot copy inside the kernel (a network or FUSE one
// refuses copy_file_range): the drop copies the rest through a buffer of
// its own instead, whether the kernel refuses at once or after a piece.
TEST_F(IoFailureSweep, ADropWhereTheKernelCannotCopyCopiesThroughABuffer) {
    const std::string first = "--- Entry S\r\nREPLYTO; Tea,Sure\r\n";
    // A lone CR in the middle: the kernel copies what comes before it and,
    // in a second call, what comes after it.
    const std::string big = Entry(std::string(100 * 1024, 'x'));
    const std::string rest = big + Entry("MSG; lone\rCR") + big;
    const std::string dropped = big + Entry("MSG; lone\r\nCR") + big;
    for (int error : {EXDEV, EOPNOTSUPP, ENOSYS, EINVAL}) {
        for (long refusedFrom : {1, 2}) {
            WriteBytes(folders_.Inbox(), first + rest);
            FirstEntry seen = ReadFirstEntry(folders_.Inbox());
            ArmFaults(FaultMode::FromNthOn, refusedFrom, error, "copy_file_range");
            std::string thrown = WithoutThrowing(
                [&] { DropFirstEntry(folders_.Inbox(), seen, folders_.Where().WorkDir); });
            long calls = DisarmFaults();
            EXPECT_EQ(thrown, "") << error;
            EXPECT_GE(calls, refusedFrom) << error;
            EXPECT_EQ(ReadBytes(folders_.Inbox()), dropped)
                << error << " from call " << refusedFrom;
        }
    }
}

// The spool's mark is synced before a spool read to its end is removed: a
// mark that cannot be synced keeps the spool, whose serial the mark alone
// would otherwise have to remember.
TEST_F(IoFailureSweep, ASpoolGoesOnlyOnceItsMarkIsSynced) {
    testing::Must(AppendEntry(folders_.Queue(), "SPREAD Agorant:MSG; one"));
    std::ostringstream log;
    RelayLog status(log);
    Spool spool(folders_.Queue(), status);
    Result<std::optional<SpooledEntry>> next = spool.TakeNext();
    ASSERT_TRUE(next.ok() && *next) << next.status().cause();
    const std::string spoolFile = FolderOf(folders_.Queue()) + "/Spool1.POF";
    EXPECT_TRUE(spool.MarkDone(**next).ok());
    ArmFaults(FaultMode::FromNthOn, 1, EIO, "fdatasync");
    Result<std::optional<SpooledEntry>> failed = spool.TakeNext();
    DisarmFaults();
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.status().cause(), "");
    EXPECT_TRUE(testing::Exists(spoolFile));
    Result<std::optional<SpooledEntry>> idle = spool.TakeNext();
    ASSERT_TRUE(idle.ok()) << idle.status().cause();
    EXPECT_FALSE(*idle);
    EXPECT_FALSE(testing::Exists(spoolFile));
}

// The relay's records, the stream state and the spool's mark: a rewrite
// leaves the old record or the new one, and a burst of interruptions is
// ridden out, not taken for a failure.
TEST_F(IoFailureSweep, AStateRecordIsTheOldOrTheNewOne) {
    const std::string path = folders_.Uvoc() + "/Spool.mark";
    const std::string mark = "0000000000000001 0000000000000010\n";
    const std::string nextMark = "0000000000000002 0000000000000022\n";
    const std::string state = "epoch 1" + std::string(StateFile::kRecordSize - 7, '\0');
    const std::string nextState = "epoch 2" + std::string(StateFile::kRecordSize - 7, '\0');
    struct Case {
        const char* name;
        std::size_t size;
        std::string before;
        std::string after;
    } cases[] = {
        {"StateFile::Write of a spool mark", mark.size(), mark, nextMark},
        {"StateFile::Write of a stream state", StateFile::kRecordSize, state, nextState},
    };
    for (const Case& c : cases) {
        std::string text = c.after.substr(0, c.after.find('\0'));
        SweepAll({c.name, [&] { WriteBytes(path, c.before); },
                  [&] {
                      // The sweep looks at the file, whatever the write said.
                      if (Result<StateFile> record = StateFile::Open(path, c.size); record.ok())
                          (void)record->Write(text);
                      return std::string();
                  },
                  [&] {
                      return ExpectOneOf(path, {c.before, c.after});
                  }});
        WriteBytes(path, c.before);
        Result<StateFile> record = StateFile::Open(path, c.size);
        ASSERT_TRUE(record.ok());
        ArmFaults(FaultMode::FromNthOn, 1, EINTR);
        EXPECT_TRUE(record->Write(text).ok()) << c.name;
        DisarmFaults();
        EXPECT_EQ(ReadBytes(path), c.after) << c.name;
    }
}

TEST_F(IoFailureSweep, ThreadStoreAppendsOneWholeEntryOrNothing) {
    auto prepare = [&] {
        threads_ = MemoryThreadList();
        threads_.Append("Tea");
        WriteBytes(folders_.Thread(0), kTeaQuery);
        std::remove(folders_.Thread(1).c_str());
    };
    SweepAll(
        {"AddThread", prepare,
         [&] { return WithoutThrowing([&] { AddThread(folders_.Program(), threads_, "Next"); }); },
         [&] {
             std::string wrong =
                 ExpectOneOf(folders_.Thread(1), {kMissing, "", Entry("Query: \r\nNext\r\n")});
             if (threads_.Titles() != std::vector<std::string>{"Tea", "Next"}) {
                 wrong += "the title is not listed\n";
             }
             return wrong + ExpectOneOf(folders_.Thread(0), {kTeaQuery});
         }});
    SweepAll({"AnswerThreads", prepare,
              [&] {
                  return WithoutThrowing(
                      [&] { AnswerThreads(folders_.Program(), threads_, "tea", "Sure"); });
              },
              [&] {
                  return ExpectOneOf(folders_.Thread(0), {kTeaQuery, kTeaQuery + kSureAnswer});
              }});
}

TEST_F(IoFailureSweep, PollInboxAnswersAndDropsAtMostOnce) {
    SweepAll(
        {"PollInbox",
         [&] {
             threads_ = MemoryThreadList();
             threads_.Append("Tea");
             WriteBytes(folders_.Thread(0), kTeaQuery);
             WriteBytes(folders_.Inbox(), kInbox);
         },
         [&] { return WithoutThrowing([&] { PollInbox(folders_.Where(), "Agorant", threads_); }); },
         [&] {
             return ExpectOneOf(folders_.Inbox(), {kInbox, kInboxRest}) +
                    ExpectOneOf(folders_.Thread(0), {kTeaQuery, kTeaQuery + kSureAnswer});
         }});
}

// The relay's step: take the queue into its spool, deliver the first entry,
// mark it done. A later relay then delivers the rest: each entry reaches the
// inbox once, or twice where the failure fell between delivery and mark,
// and none is missing: a failed delivery keeps the entry.
TEST_F(IoFailureSweep, RelayDeliversAndConsumesAtMostOnceAndLosesNothing) {
    const std::string one = "SPREAD Agorant:MSG; one", two = "SPREAD Agorant:MSG; two";
    const std::string queue = Entry(one) + Entry(two);
    std::ostringstream log;
    RelayLog status(log);
    SweepAll(
        {"InboxRelay::Next",
         [&] {
             folders_.RemoveSpools();
             std::remove(folders_.Inbox().c_str());
             WriteBytes(folders_.Queue(), queue);
             log.str("");
         },
         [&] {
             return WithoutThrowing([&] {
                 InboxRelay relay(folders_.Queue(), {folders_.Program()}, status);
                 relay.Next();
             });
         },
         [&] {
             std::string wrong = ExpectOneOf(folders_.Inbox(), {kMissing, "", Entry("MSG; one")});
             std::string left = testing::Unstamped(folders_.QueueLeft());
             if (left != queue && left != Entry(two)) wrong += "left to deliver: " + left + "\n";
             std::ostringstream laterLog;
             RelayLog laterStatus(laterLog);
             InboxRelay later(folders_.Queue(), {folders_.Program()}, laterStatus);
             for (int step = 0; step < 5 && later.Next() != Step::Idle; ++step) {
             }
             std::vector<std::string> allowed = {
                 Entry("MSG; one") + Entry("MSG; two"),
                 Entry("MSG; one") + Entry("MSG; one") + Entry("MSG; two")};
             return wrong + ExpectOneOf(folders_.Inbox(), allowed) +
                    ExpectOneOf(folders_.Queue(), {kMissing, ""});
         }});
}

}  // namespace
}  // namespace forumwright
