/*
 * Checks StillQueued against what may happen to the queue after a send. The queue may be left
 * alone, appended to by another copy, renamed away, renamed and begun again, or removed, and each
 * case is judged from a note taken after two appends. A last test checks that NoteSend gives
 * nothing when the queue file does not exist.
 */
#include "forum/Delivery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "storage/File.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

TEST(DeliveryTest, StillQueuedUntilTheConsoleTakesTheQueue) {
    struct Case {
        const char* name;
        SendClock::duration waited;
        // What happens to the queue after the send.
        std::function<void(const std::string& queue)> then;
        bool stillQueued;
    } cases[] = {
        {"untouched, within the patience", 5s, [](const std::string&) {}, false},
        {"untouched, past the patience", 6s, [](const std::string&) {}, true},
        {"another copy appended since", 6s,
         [](const std::string& queue) { AppendEntry(queue, "SPREAD Agorant:MSG; more"); }, true},
        {"taken by renaming", 6s,
         [](const std::string& queue) { std::rename(queue.c_str(), (queue + ".spool").c_str()); },
         false},
        {"taken, and a new queue begun", 6s,
         [](const std::string& queue) {
             std::rename(queue.c_str(), (queue + ".spool").c_str());
             AppendEntry(queue, "SPREAD Agorant:MSG; later");
             AppendEntry(queue, "SPREAD Agorant:MSG; and later");
         },
         false},
        {"removed", 6s, [](const std::string& queue) { std::remove(queue.c_str()); }, false},
    };
    for (const Case& c : cases) {
        TempFolder work;
        std::string queue = work / "Input.POF";
        AppendEntry(queue, "SPREAD Agorant:MSG; earlier");
        AppendEntry(queue, "SPREAD Agorant:MSG; Soup?");
        // A zero time point is enough, since only the gap between note and check counts; 5s equals
        // the patience and still gives false.
        SendClock::time_point sent{};
        std::optional<QueuedSend> send = NoteSend(queue, sent);
        ASSERT_TRUE(send) << c.name;
        // The change comes after the note, so the note's size covers both appends; a queue begun
        // again after the rename is a new inode while the old file lives on as the spool.
        c.then(queue);
        EXPECT_EQ(StillQueued(queue, *send, sent + c.waited), c.stillQueued) << c.name;
    }
}

TEST(DeliveryTest, QueueTakenBeforeTheNoteGivesNothingToWatch) {
    TempFolder work;
    EXPECT_FALSE(NoteSend(work / "Input.POF", SendClock::now()));
}

}  // namespace
}  // namespace forumwright
