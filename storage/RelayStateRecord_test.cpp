/*
 * Exercises the relay's state record end to end, each test in a fresh TempFolder: records are
 * written with WriteRelayState or as raw bytes and read back with ReadRelayState. The tests check
 * the exact four-line text, and that neither the record nor its scratch name is written through a
 * link. They check that contents which are not a record, or a record name that is not a plain
 * file, read as nothing. The last test shows that RelayRuns depends both on the stated state and
 * on whether the named process still exists.
 */
#include "storage/RelayStateRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

TEST(RelayStateRecordTest, WrittenRecordReadsBackAsWritten) {
    // The cases cover all four states, an empty server, a server list containing a comma and a
    // since of zero. The reader must therefore keep the server line as it stands and accept a zero
    // time; only the pid must be positive.
    const RelayStateRecord cases[] = {
        {RelayState::Serving, 4711, 1765616520, ""},
        {RelayState::Connected, 12, 1765616521, "nats://127.0.0.1:4222"},
        {RelayState::Waiting, 13, 0, "tls://n1.example.org:4222,tls://n2.example.org:4222"},
        {RelayState::Stopped, 14, 1765616599, "nats://127.0.0.1:4222"},
    };
    TempFolder folder;
    // Each case replaces the previous case's record in the same folder, so each read also shows
    // that no text from an older record survives.
    for (const RelayStateRecord& written : cases) {
        Status status = WriteRelayState(folder.Path(), written);
        ASSERT_TRUE(status.ok()) << status.cause();
        std::optional<RelayStateRecord> read = ReadRelayState(folder.Path());
        ASSERT_TRUE(read) << written.server;
        EXPECT_EQ(read->state, written.state);
        EXPECT_EQ(read->pid, written.pid);
        EXPECT_EQ(read->since, written.since);
        EXPECT_EQ(read->server, written.server);
    }
    // Replaced whole each time: the record and nothing beside it.
    EXPECT_EQ(testing::FileNames(folder.Path()), std::vector<std::string>{"Relay.status"});
    // The Stopped case was written last, so the file holds exactly its four lines in the order
    // state, pid, since, server, each ending in a newline.
    EXPECT_EQ(ReadBytes(folder / "Relay.status"),
              "state stopped\npid 14\nsince 1765616599\nserver nats://127.0.0.1:4222\n");
}

// Links at the record's or the scratch file's name are replaced, never
// written through, and a stale scratch file goes.
TEST(RelayStateRecordTest, WritingFollowsNoLink) {
    // Each name gets its own folder. A link at the record's name must be replaced by the rename,
    // and a link at the scratch name must be removed before the scratch file is created, so
    // "victim" keeps its text either way.
    for (const char* name : {"Relay.status", "Relay.status.new"}) {
        TempFolder folder;
        WriteBytes(folder / "victim", "keep me");
        std::filesystem::create_symlink(folder / "victim", folder / name);
        Status status = WriteRelayState(folder.Path(), {RelayState::Serving, 1, 2, ""});
        ASSERT_TRUE(status.ok()) << name << ": " << status.cause();
        EXPECT_EQ(ReadBytes(folder / "victim"), "keep me") << name;
        EXPECT_FALSE(std::filesystem::is_symlink(folder / "Relay.status")) << name;
        EXPECT_FALSE(Exists(folder / "Relay.status.new")) << name;
        EXPECT_TRUE(ReadRelayState(folder.Path())) << name;
    }
}

TEST(RelayStateRecordTest, AnythingButARecordReadsAsNone) {
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"empty", ""},
        {"unknown state", "state dreaming\npid 1\nsince 2\nserver \n"},
        {"no process", "state serving\npid 0\nsince 2\nserver \n"},
        {"keys out of order", "pid 1\nstate serving\nsince 2\nserver \n"},
        {"cut short", "state serving\npid 1\n"},
        {"no number", "state serving\npid one\nsince 2\nserver \n"},
    };
    // Each case is written raw at the record's name in a fresh folder. "no process" fails because
    // a pid of zero or below is refused, and "keys out of order" fails because keys are matched
    // strictly in sequence.
    for (const auto& c : cases) {
        TempFolder folder;
        WriteBytes(folder / "Relay.status", c.bytes);
        EXPECT_FALSE(ReadRelayState(folder.Path())) << c.name;
    }
    TempFolder folder;
    EXPECT_FALSE(ReadRelayState(folder.Path())) << "missing";
    WriteBytes(folder / "record", "state serving\npid 1\nsince 2\nserver \n");
    std::filesystem::create_symlink(folder / "record", folder / "Relay.status");
    EXPECT_FALSE(ReadRelayState(folder.Path())) << "a link to a record";
    std::filesystem::remove(folder / "Relay.status");
    // Opening a FIFO for reading without O_NONBLOCK would wait for a writer, so this shows that
    // the reader neither blocks nor accepts a file that is not regular.
    ASSERT_EQ(::mkfifo((folder / "Relay.status").c_str(), 0600), 0);
    EXPECT_FALSE(ReadRelayState(folder.Path())) << "a pipe, read without blocking";
}

TEST(RelayStateRecordTest, RunsWhileItsProcessLivesAndHasNotStopped) {
    // The child exits at once and is reaped, so its pid names a process that no longer exists, and
    // RelayRuns must report it as not running.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    long self = static_cast<long>(::getpid());
    EXPECT_TRUE(RelayRuns({RelayState::Waiting, self, 0, ""}));
    EXPECT_TRUE(RelayRuns({RelayState::Serving, self, 0, ""}));
    // A Stopped state gives false even though the process is alive, because the state is tested
    // before the process.
    EXPECT_FALSE(RelayRuns({RelayState::Stopped, self, 0, ""}));
    EXPECT_FALSE(RelayRuns({RelayState::Waiting, static_cast<long>(ended), 0, ""}));
    RelayStateRecord now = CurrentRelayState(RelayState::Connected, "nats://a:1");
    EXPECT_EQ(now.pid, self);
    // since is taken from time() inside the call, so it can differ from this later time() by at
    // most one second.
    EXPECT_LE(std::abs(now.since - static_cast<std::int64_t>(std::time(nullptr))), 1);
}

}  // namespace
}  // namespace forumwright
