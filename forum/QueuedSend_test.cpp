/*
 * Checks NoteSend, StillWaiting and WaitingCause. NoteSend takes note of a queue file when a send
 * is made, and the test then changes the queue in some way. StillWaiting then judges, at a later
 * time, whether the send has not yet left the queue. WaitingCause turns the relay's status record
 * into the message shown for a held send. Every case writes two entries, notes the send, applies
 * its change and only then asks, so the change always comes after the note.
 */
#include "forum/QueuedSend.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "storage/File.h"
#include "storage/Names.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// The waits are measured from the noted time. An untouched queue counts as waiting at 6s but not
// at 5s. The queue being renamed to a name outside the folder's spool naming, or being removed,
// ends the wait. A move to Spool1A.POF with a later entry keeps it.
TEST(QueuedSendTest, StillWaitingUntilTheSendLeavesTheMachine) {
    struct Case {
        const char* name;
        SendClock::duration waited;
        // What happens to the queue after the send.
        std::function<void(const std::string& queue)> then;
        // The expected answer of StillWaiting for this case.
        bool stillWaiting;
    } cases[] = {
        {"untouched, within the patience", 5s, [](const std::string&) {}, false},
        {"untouched, past the patience", 6s, [](const std::string&) {}, true},
        {"another copy appended since", 6s,
         [](const std::string& queue) {
             // A third entry in the same queue, so the noted send has not been taken.
             testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; more"));
         },
         true},
        {"taken by renaming", 6s,
         [](const std::string& queue) { std::rename(queue.c_str(), (queue + ".spool").c_str()); },
         false},
        {"taken, and a new queue begun", 6s,
         [](const std::string& queue) {
             std::rename(queue.c_str(), (queue + ".spool").c_str());
             // The new queue is already longer than the noted one, yet the send counts as gone.
             testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; later"));
             testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; and later"));
         },
         false},
        {"removed", 6s, [](const std::string& queue) { std::remove(queue.c_str()); }, false},
        {"taken into a spool", 6s,
         [](const std::string& queue) {
             // The queue moves to a spool name in the same folder, and a new queue is begun beside
             // it.
             std::rename(queue.c_str(), (FolderOf(queue) + "/Spool1A.POF").c_str());
             testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; later"));
         },
         true},
        {"taken into a spool, and the spool done", 6s,
         [](const std::string& queue) {
             std::rename(queue.c_str(), (FolderOf(queue) + "/Spool1A.POF").c_str());
             // The spool is gone before the check, so the send is taken as delivered.
             std::remove((FolderOf(queue) + "/Spool1A.POF").c_str());
         },
         false},
        {"taken into a spool, within the patience", 5s,
         [](const std::string& queue) {
             // Even a pending spool does not hold the send at 5s.
             std::rename(queue.c_str(), (FolderOf(queue) + "/Spool1.POF").c_str());
         },
         false},
        {"the spool done, and a new queue as long", 6s,
         [](const std::string& queue) {
             std::rename(queue.c_str(), (FolderOf(queue) + "/Spool1.POF").c_str());
             std::remove((FolderOf(queue) + "/Spool1.POF").c_str());
             // Three entries make the new queue as long as the noted one was, and it still does
             // not count as the noted send.
             for (int i = 0; i < 3; ++i)
                 testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; newer"));
         },
         false},
        {"another spool", 6s,
         [](const std::string& queue) {
             std::rename(queue.c_str(), (FolderOf(queue) + "/Spool1.POF").c_str());
             std::remove((FolderOf(queue) + "/Spool1.POF").c_str());
             // A spool with a different name does not hold the send that went into Spool1.POF.
             testing::Must(
                 AppendEntry(FolderOf(queue) + "/Spool2.POF", "SPREAD Agorant:MSG; other"));
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, so no case sees another's queue or spools.
        TempFolder work;
        std::string queue = work / "Input.POF";
        testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; earlier"));
        testing::Must(AppendEntry(queue, "SPREAD Agorant:MSG; Soup?"));
        // The zero time point is the noted time; each check is at `sent` plus the case's wait, for
        // example 0 + 6s.
        SendClock::time_point sent{};
        std::optional<QueuedSend> send = NoteSend(queue, sent);
        ASSERT_TRUE(send) << c.name;
        c.then(queue);
        // `*send` is safe to use here because the previous assertion stopped the case if NoteSend
        // gave nothing.
        EXPECT_EQ(StillWaiting(queue, *send, sent + c.waited), c.stillWaiting) << c.name;
    }
}

// With no queue file in the folder, NoteSend gives an empty optional.
TEST(QueuedSendTest, QueueTakenBeforeTheNoteGivesNothingToWatch) {
    TempFolder work;
    EXPECT_FALSE(NoteSend(work / "Input.POF", SendClock::now()));
}

// The cause follows the relay's status record; the time is the local time
// at which the relay began to wait.
TEST(QueuedSendTest, WaitingCauseNamesWhatHoldsTheSend) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The message for every case where no live relay is waiting or serving.
    const std::string noRelay = "Queued, not yet delivered: is uvo-console running?";
    // This test process is alive throughout, so a record naming it stands for a running relay.
    const long self = static_cast<long>(::getpid());
    // The child exits at once and waitpid reaps it, so `ended` is the id of a process known to be
    // gone.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    // Once reaped, the child's id names a relay that was killed while waiting, even though its
    // record still says Waiting.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::int64_t at1042 = 1765622520;  // 2025-12-13 10:42:00 UTC
    const struct {
        const char* name;
        std::optional<RelayStateRecord> relay;
        std::string cause;
    } cases[] = {
        {"no record", std::nullopt, noRelay},
        {"stopped", RelayStateRecord{RelayState::Stopped, self, at1042, ""}, noRelay},
        {"killed while waiting", RelayStateRecord{RelayState::Waiting, ended, at1042, "nats://a:1"},
         noRelay},
        {"waiting for the server",
         RelayStateRecord{RelayState::Waiting, self, at1042, "nats://a:1"},
         "Queued: the forum server cannot be reached since 10:42"},
        {"connected", RelayStateRecord{RelayState::Connected, self, at1042, "nats://a:1"}, ""},
        {"serving this machine", RelayStateRecord{RelayState::Serving, self, at1042, ""}, ""},
    };
    // Only a waiting, live relay yields a time; with TZ set to UTC, its stamp prints as 10:42.
    // Connected and Serving give an empty cause.
    for (const auto& c : cases) EXPECT_EQ(WaitingCause(c.relay), c.cause) << c.name;
}

}  // namespace
}  // namespace forumwright
