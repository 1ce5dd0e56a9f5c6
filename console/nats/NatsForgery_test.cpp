// What one machine's login can do to another machine's entries, on a real
// nats-server with the shipped logins (docs/server/forum-logins.conf):
// junk published first under the IDs the victim will use, an upgrade in
// the middle of a backlog, and replies meant for another client.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/ExitCodes.h"
#include "console/RelayLog.h"
#include "console/Spool.h"
#include "console/SpreadLine.h"
#include "console/StateFile.h"
#include "console/nats/OutboxRecord.h"
#include "console/nats/Subjects.h"
#include "storage/Names.h"
#include "tests/MachineClient.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"
#include "tests/ShippedLoginsTest.h"

namespace forumwright {
namespace {

using testing::AllArrived;
using testing::Count;
using testing::kAdministrator;
using testing::MachineClient;
using testing::Message;
using testing::Missing;
using testing::NatsServer;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

constexpr char kTakenLine[] = "holds this machine's ID";

class NatsForgeryTest : public testing::ShippedLoginsTest {
  protected:
    // Sends office-1's messages `from` to `to` - 1 one by one, each once
    // both machines have the one before.
    void SendOneByOne(int from, int to) {
        for (int number = from; number < to; ++number) {
            office1_.Send("Agorant", Message("office-1", number));
            for (RelayMachine* machine : {&office1_, &office2_}) {
                ASSERT_TRUE(WaitUntil([&] { return AllArrived(*machine, "office-1", number + 1); }))
                    << machine->Name() << Missing(*machine, "office-1", number + 1)
                    << machine->Log();
            }
        }
    }

    // Starts both machines' relays and sends office-1's first message.
    void StartBoth() {
        Start(office1_);
        Start(office2_);
        SendOneByOne(0, 1);
    }
};

// The attack as it was made on the previous version: office-2's login
// reads office-1's last message ID from the stream and publishes junk
// under the IDs that would follow. The keyed IDs follow from nothing the
// stream shows, so every entry of office-1 is stored and nothing is said.
TEST_F(NatsForgeryTest, IdsWorkedOutFromTheStreamTakeNoEntry) {
    StartBoth();
    MachineClient attacker(server_.Url(), "office-2");
    std::string seen = attacker.LastId();
    ASSERT_TRUE(seen.starts_with("office-1-")) << seen;
    std::uint64_t epoch = Names(office1_).epoch;
    for (std::uint64_t serial = 2; serial < 0xCA; ++serial) {
        ASSERT_EQ(attacker.Publish("Agorant", "junk", MessageId("office-1", epoch, serial, 0),
                                   serial % 2 == 0),
                  "stored");
    }
    SendOneByOne(1, 6);
    EXPECT_EQ(Count(office1_.Log(), kTakenLine), 0u) << office1_.Log();
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_NE(office1_.Log().find("published 6 entries"), std::string::npos) << office1_.Log();
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

// Junk published first under the very ID of office-1's next entry (as only
// someone holding its key could), with or without the forum's header: the
// relay reads what the stream holds under it, says so in one line and
// publishes the entry again under a new ID, so every entry arrives once
// and in order on every machine.
class NatsTakenIdTest : public NatsForgeryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NatsTakenIdTest, AnIdTakenByAnotherEntryIsFoundOutAndTheEntryPublishedAgain) {
    StartBoth();
    MachineClient attacker(server_.Url(), "office-2");
    // The next entry is the queue's next take, spool 2, from its start.
    std::string next = EntryId(Names(office1_), "office-1", 2, 0, 0);
    ASSERT_EQ(attacker.Publish("Agorant", "junk", next, GetParam()), "stored");
    SendOneByOne(1, 6);
    EXPECT_EQ(Count(office1_.Log(), kTakenLine), 1u) << office1_.Log();
    EXPECT_EQ(Count(office1_.Log(), "stream message 2 " + std::string(kTakenLine) + " " + next), 1u)
        << office1_.Log();
    EXPECT_EQ(Count(office1_.Log(), "junk"), 0u) << office1_.Log();
    // The six entries and the junk, nothing twice.
    EXPECT_EQ(attacker.Messages(), 7u);
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

INSTANTIATE_TEST_SUITE_P(Junk, NatsTakenIdTest, ::testing::Bool());

// A relay of the previous version killed with a backlog in its spool: it
// had drawn the outbox's epoch (its record holds that alone) and published
// the first entries of the spool, under IDs that anyone can work out, and
// office-2's login took the next one with junk. The new relay publishes
// the backlog under the same IDs, one by one: nothing lost, nothing twice,
// the taken one published again under a new ID (said in one line); and
// what is sent after the upgrade goes under keyed IDs.
TEST_F(NatsForgeryTest, AnUpgradeInTheMiddleOfABacklogRepeatsNothing) {
    constexpr int kBacklog = 8;
    constexpr int kPublished = 3;
    Start(office2_);
    // What the previous version leaves: its spool, its mark, and its
    // outbox record, the epoch in lower-case hexadecimal padded with NULs.
    for (int number = 0; number < kBacklog; ++number)
        office1_.Send("Agorant", Message("office-1", number));
    std::string folder = office1_.WorkDir() + "/UVOC";
    std::filesystem::rename(office1_.Queue(), folder + "/" + SpoolFileName(1));
    std::uint64_t epoch = 0x5eed0000c0ffee01;
    std::string record = "5eed0000c0ffee01";
    record.resize(StateFile::kRecordSize, '\0');
    WriteBytes(Outbox(office1_), record);
    ::chmod(Outbox(office1_).c_str(), 0600);
    std::ostringstream discard;
    RelayLog log(discard);
    Spool spool(office1_.Queue(), log);
    Result<std::optional<SpooledEntry>> first = spool.TakeNext();
    ASSERT_TRUE(first.ok()) << first.status().cause();
    ASSERT_TRUE(*first);
    std::vector<SpooledEntry> entries{**first};
    for (SpooledEntry& entry : spool.EntriesAfter(**first, kBacklog, 1 << 20)) {
        entries.push_back(std::move(entry));
    }
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kBacklog));
    MachineClient attacker(server_.Url(), "office-2");
    for (int number = 0; number < kPublished; ++number) {
        std::optional<SpreadLine> line = ParseSpreadLine(entries[number].text);
        ASSERT_TRUE(line);
        ASSERT_EQ(attacker.Publish(line->forumName, line->payload,
                                   MessageId("office-1", epoch, 1, entries[number].offset), true),
                  "stored");
    }
    std::string taken = MessageId("office-1", epoch, 1, entries[kPublished].offset);
    ASSERT_EQ(attacker.Publish("Agorant", "junk", taken, true), "stored");

    Start(office1_);
    for (RelayMachine* machine : {&office1_, &office2_}) {
        EXPECT_TRUE(WaitUntil([&] { return AllArrived(*machine, "office-1", kBacklog); }))
            << machine->Name() << Missing(*machine, "office-1", kBacklog) << machine->Log();
    }
    EXPECT_EQ(attacker.Messages(), static_cast<std::uint64_t>(kBacklog + 1));
    EXPECT_EQ(Count(office1_.Log(), kTakenLine), 1u) << office1_.Log();
    EXPECT_EQ(
        Count(office1_.Log(), std::to_string(kPublished + 1) + " " + kTakenLine + " " + taken), 1u)
        << office1_.Log();

    // The record keeps the epoch first, now with a key, for its owner alone.
    std::string kept = ReadBytes(Outbox(office1_));
    EXPECT_TRUE(kept.starts_with("5eed0000c0ffee01 ")) << kept;
    struct stat status {};
    ASSERT_EQ(::stat(Outbox(office1_).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(office1_).plainThrough, 1u);
    SendOneByOne(kBacklog, kBacklog + 2);
    std::string last = attacker.LastId();
    EXPECT_EQ(last, EntryId(Names(office1_), "office-1", 3, 0, 0));
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

// Replies go under each client's own prefix, and a machine's login may
// listen under its own alone.
TEST_F(NatsForgeryTest, AMachineReadsNoRepliesMeantForAnother) {
    Start(office1_);
    MachineClient attacker(server_.Url(), "office-2");
    EXPECT_EQ(attacker.Subscribe("_INBOX_office-2.>"), "");
    for (std::string subject : {"_INBOX.>", "_INBOX_office-1.>", "_INBOX_forum-admin.>", ">",
                                "_INBOX_office-1.*.*", "$JS.ACK.UVO_FORUMS.office-1.>"}) {
        EXPECT_EQ(attacker.Subscribe(subject),
                  "Permissions Violation for Subscription to \"" + subject + "\"")
            << subject;
    }
    EXPECT_EQ(office1_.Stop(), kExitDone);
}

// The shipped logins with office-1's replies allowed under `subscribe`
// instead of its own prefix.
std::string LoginsWithReplies(const std::string& subscribe) {
    std::string logins = ReadBytes(FORUM_LOGINS);
    std::string own = "\"_INBOX_office-1.>\"";
    logins.replace(logins.find(own), own.size(), subscribe);
    return logins;
}

// A relay whose login may not listen under its own prefix (a logins file
// made for the previous version, which let every machine listen under
// "_INBOX.>") says what to add in one line, exit code 5; with both, as
// while an existing forum's logins are moved over, it serves.
TEST_F(NatsForgeryTest, ALoginThatMayNotListenUnderItsPrefixIsSaidInOneLine) {
    NatsServer moving(LoginsWithReplies("\"_INBOX.>\", \"_INBOX_office-1.>\""));
    CreateStream(moving);
    office1_.StartConnected(
        moving.Url(),
        {"--credentials", Credentials("office-1", "office-1\nexample-office-1-secret\n")});
    EXPECT_EQ(office1_.Stop(), kExitDone);
    NatsServer old(LoginsWithReplies("\"_INBOX.>\""));
    office1_.Start(old.Url(), {"--credentials",
                               Credentials("office-1", "office-1\nexample-office-1-secret\n")});
    EXPECT_EQ(office1_.Wait(std::chrono::seconds(30)), kExitServerRefused);
    EXPECT_EQ(Count(office1_.Log(),
                    "uvo-console: this login may not subscribe under _INBOX_office-1, where the "
                    "server answers this relay; ask the administrator to let it subscribe to "
                    "\"_INBOX_office-1.>\" (see docs/server/forum-logins.conf)\n"),
              1u)
        << office1_.Log();
}

}  // namespace
}  // namespace forumwright
