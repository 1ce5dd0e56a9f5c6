// Each machine's entries numbered by their origin, on a real nats-server
// with the shipped logins: the numbers in the stream and their count kept
// over a restart, a gap that the stream made found and said, what one
// machine's login can claim of another's numbers, and a stream that an
// earlier version made.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ExitCodes.h"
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
using testing::MachineClient;
using testing::Message;
using testing::Missing;
using testing::NatsServer;
using testing::NumbersOf;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::WaitUntil;

using StoredMessage = std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)>;

// Stream message `sequence` as `client` reads it; null when it cannot.
StoredMessage Stored(const MachineClient& client, std::uint64_t sequence) {
    natsMsg* raw = nullptr;
    js_GetMsg(&raw, client.JetStream(), std::string(kStreamName).c_str(), sequence, nullptr,
              nullptr);
    return StoredMessage(raw, natsMsg_Destroy);
}

std::string Header(natsMsg* message, std::string_view name) {
    const char* value = nullptr;
    if (natsMsgHeader_Get(message, std::string(name).c_str(), &value) != NATS_OK) return "-";
    return value;
}

// The administrator's login on `url`.
class ForumAdministrator {
  public:
    explicit ForumAdministrator(const std::string& url) {
        natsOptions* options = nullptr;
        natsOptions_Create(&options);
        natsOptions_SetURL(options, url.c_str());
        natsOptions_SetUserInfo(options, "forum-admin", "example-admin-secret");
        natsConnection_Connect(&connection_, options);
        natsOptions_Destroy(options);
        natsConnection_JetStream(&jetStream_, connection_, nullptr);
    }
    ~ForumAdministrator() {
        jsCtx_Destroy(jetStream_);
        natsConnection_Destroy(connection_);
    }
    ForumAdministrator(const ForumAdministrator&) = delete;
    ForumAdministrator& operator=(const ForumAdministrator&) = delete;
    jsCtx* JetStream() const { return jetStream_; }
    // The stream as an earlier version made it: the forums' subjects alone.
    bool MakeEarlierStream() const {
        const char* subjects[] = {"uvo.forum.*"};
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        config.Name = "UVO_FORUMS";
        config.Subjects = subjects;
        config.SubjectsLen = 1;
        config.Storage = js_FileStorage;
        config.Duplicates = std::int64_t{7} * 24 * 3600 * 1000000000;
        jsStreamInfo* info = nullptr;
        natsStatus status = js_AddStream(&info, jetStream_, &config, nullptr, nullptr);
        jsStreamInfo_Destroy(info);
        return status == NATS_OK;
    }

  private:
    natsConnection* connection_ = nullptr;
    jsCtx* jetStream_ = nullptr;
};

class NatsNumbersTest : public testing::ShippedLoginsTest {
  protected:
    // Sends office-1's messages `from` to `to` - 1 and waits until every
    // running machine has them.
    void Send(int from, int to) {
        for (int number = from; number < to; ++number) {
            office1_.Send("Agorant", Message("office-1", number));
        }
        for (RelayMachine* machine : {&office1_, &office2_}) {
            if (!machine->Running()) continue;
            ASSERT_TRUE(WaitUntil([&] { return AllArrived(*machine, "office-1", to); }))
                << machine->Name() << Missing(*machine, "office-1", to) << machine->Log();
        }
    }
    OutboxRecord Names() { return ShippedLoginsTest::Names(office1_); }
    // Both machines get office-1's messages 0 and 1; office-2 stops, and
    // office-1 sends up to `sent` - 1; the administrator's login removes
    // the stream messages `lost` before office-2 reads them.
    void LoseWhileAway(int sent, const std::vector<std::uint64_t>& lost) {
        Start(office1_);
        Start(office2_);
        Send(0, 2);
        EXPECT_EQ(office2_.Stop(), kExitDone);
        Send(2, sent);
        ForumAdministrator administrator(server_.Url());
        for (std::uint64_t sequence : lost) {
            ASSERT_EQ(js_DeleteMsg(administrator.JetStream(), std::string(kStreamName).c_str(),
                                   sequence, nullptr, nullptr),
                      NATS_OK);
        }
    }
};

// Every entry goes under its machine's own subject with its origin and its
// number, one after the other, and the count goes on after a restart.
TEST_F(NatsNumbersTest, EntriesCarryTheirOriginAndANumberThatOutlastsARestart) {
    Start(office1_);
    Start(office2_);
    Send(0, 3);
    EXPECT_EQ(office1_.Stop(), kExitDone);
    Start(office1_);
    Send(3, 5);
    MachineClient reader(server_.Url(), "office-2");
    std::string epoch = Names().epochText;
    for (std::uint64_t sequence = 1; sequence <= 5; ++sequence) {
        StoredMessage stored = Stored(reader, sequence);
        ASSERT_TRUE(stored) << sequence;
        EXPECT_EQ(std::string(natsMsg_GetSubject(stored.get())),
                  OriginSubject("Agorant", "office-1"))
            << sequence;
        EXPECT_EQ(Header(stored.get(), kOriginHeader), "office-1") << sequence;
        EXPECT_EQ(Header(stored.get(), kNumberHeader), epoch + ":" + std::to_string(sequence))
            << sequence;
    }
    EXPECT_EQ(Names().number, 5u);
    EXPECT_EQ(Count(office2_.Log(), "missing"), 0u) << office2_.Log();
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

// An entry removed from the stream before office-2 read it (by the
// administrator's login, as a server whose copy lost it would) is found by
// the number of the entry after it, said in one line with its origin and
// number, asked of office-1 and delivered once when it comes, the gap's end
// said; or, when office-1 no longer has it, named once as lost. What
// office-2 delivered of each origin outlasts its restart.
class NatsMendTest : public NatsNumbersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NatsMendTest, AnEntryTheStreamLostIsFoundAndMendedFromItsSender) {
    const bool kept = GetParam();
    LoseWhileAway(5, {4});
    if (!kept) {
        EXPECT_EQ(office1_.Stop(), kExitDone);
        std::filesystem::remove(office1_.WorkDir() + "/UVOC/" + SentRecordName("office-1"));
        Start(office1_);
    }
    Start(office2_);
    office1_.Send("Agorant", Message("office-1", 5));
    std::string gap =
        "entries of office-1 missing: 4 (its entry 5 came); asking office-1 for them\n";
    std::string closed = "entry 4 of office-1 arrived; no entry of office-1 is missing now\n";
    std::string lost = "entries of office-1 lost: 4 (office-1 no longer has them)\n";
    ASSERT_TRUE(WaitUntil([&] { return Count(office2_.Log(), kept ? closed : lost) == 1; }))
        << office2_.Log() << office1_.Log();
    int repeats = 0;
    std::vector<int> numbers = NumbersOf(office2_.Inbox("Agorant"), "office-1", repeats);
    EXPECT_EQ(repeats, 0);
    std::ranges::sort(numbers);
    std::vector<int> expected{0, 1, 2, 3, 4, 5};
    if (!kept) expected.erase(expected.begin() + 3);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(Count(office2_.Log(), gap), 1u) << office2_.Log();
    EXPECT_EQ(Count(office2_.Log(), "missing:"), 1u) << office2_.Log();
    EXPECT_EQ(Count(office2_.Log(), "lost"), kept ? 0u : 1u) << office2_.Log();
    EXPECT_EQ(Count(office1_.Log(), "missing"), 0u) << office1_.Log();
    EXPECT_EQ(Count(office1_.Log(), kept ? "sent this machine's entries 4-4 again to office-2\n"
                                         : "office-2 asked for this machine's entries 4-4, which "
                                           "it no longer has\n"),
              1u)
        << office1_.Log();
    EXPECT_EQ(office2_.Stop(), kExitDone);
    std::string origins = ReadBytes(office2_.WorkDir() + "/UVOC/" + OriginRecordName("office-2"));
    EXPECT_NE(origins.find("\noffice-1 " + Names().epochText + " 6\n"), std::string::npos)
        << origins;
    EXPECT_EQ(office1_.Stop(), kExitDone);
}

INSTANTIATE_TEST_SUITE_P(KeptOrNot, NatsMendTest, ::testing::Bool());

// office-2's login claims office-1's numbers: under office-1's subject
// (refused by the server), and under its own or the forum's subject with
// office-1's origin and next numbers in the headers. None of it makes a
// machine skip office-1's real entries or see a gap in them.
TEST_F(NatsNumbersTest, AnotherMachinesLoginCannotClaimItsNumbers) {
    Start(office1_);
    Start(office2_);
    Send(0, 2);
    MachineClient attacker(server_.Url(), "office-2");
    std::string epoch = Names().epochText;
    struct Claim {
        std::string subject;
        std::uint64_t number;
    } claims[] = {{OriginSubject("Agorant", "office-1"), 3},
                  {OriginSubject("Agorant", "office-2"), 3},
                  {ForumSubject("Agorant"), 4},
                  {OriginSubject("Agorant", "office-2"), 90}};
    for (const Claim& claim : claims) {
        natsMsg* raw = nullptr;
        natsMsg_Create(&raw, claim.subject.c_str(), nullptr, "forged", 6);
        StoredMessage message(raw, natsMsg_Destroy);
        natsMsgHeader_Set(raw, std::string(kForumHeader).c_str(), HexBytes("Agorant").c_str());
        natsMsgHeader_Set(raw, std::string(kOriginHeader).c_str(), "office-1");
        natsMsgHeader_Set(raw, std::string(kNumberHeader).c_str(),
                          (epoch + ":" + std::to_string(claim.number)).c_str());
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MaxWait = 2000;
        jsPubAck* ack = nullptr;
        natsStatus status = js_PublishMsg(&ack, attacker.JetStream(), raw, &options, nullptr);
        jsPubAck_Destroy(ack);
        // Its own subject and the forum's take it; office-1's does not.
        EXPECT_EQ(status == NATS_OK, claim.subject != OriginSubject("Agorant", "office-1"))
            << claim.subject << " " << natsStatus_GetText(status);
    }
    Send(2, 6);
    for (RelayMachine* machine : {&office1_, &office2_}) {
        EXPECT_EQ(Count(machine->Log(), "missing"), 0u) << machine->Log();
        std::string inbox;
        for (const std::string& entry : machine->Inbox("Agorant")) inbox += entry;
        EXPECT_EQ(Count(inbox, "forged"), 3u) << machine->Name();
    }
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

// office-1's last entries removed from the stream before office-2 read
// them, with nothing sent after them: office-1 says its last number once
// its queue is used up (at its start too), and office-2, caught up with
// the stream, finds the gap from it, asks and gets them.
TEST_F(NatsNumbersTest, TheLossOfAMachinesLastEntriesIsFoundFromItsLastNumber) {
    LoseWhileAway(4, {3, 4});
    Start(office2_);
    EXPECT_EQ(office1_.Stop(), kExitDone);
    Start(office1_);
    // The line comes right after the entries it closes on.
    ASSERT_TRUE(WaitUntil([&] {
        return Count(office2_.Log(), "no entry of office-1 is missing now\n") > 0;
    })) << office2_.Log()
        << office1_.Log();
    EXPECT_TRUE(AllArrived(office2_, "office-1", 4)) << Missing(office2_, "office-1", 4);
    EXPECT_EQ(Count(office2_.Log(),
                    "entries of office-1 missing: 3 to 4 (office-1 says its last "
                    "is 4); asking office-1 for them\n"),
              1u)
        << office2_.Log();
    EXPECT_EQ(Count(office2_.Log(), "no entry of office-1 is missing now\n"), 1u) << office2_.Log();
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

// The server's error for a plain publish of `message` by a new client of
// `machine`'s login (an error stays with its connection), or empty when it
// took it.
std::string Refusal(const std::string& url, const std::string& machine, natsMsg* message) {
    MachineClient client(url, machine);
    natsConnection_PublishMsg(client.Get(), message);
    natsConnection_FlushTimeout(client.Get(), 2000);
    const char* text = nullptr;
    natsStatus status = natsConnection_GetLastError(client.Get(), &text);
    return status == NATS_NOT_PERMITTED && text ? text : "";
}

// office-2's login against office-1's mending: it may not listen for what
// is asked of office-1 or sent to it, ask as office-1, nor send anything or
// say a last number as another machine; what it may send office-1 as itself (entries unasked,
// office-1's numbers named as lost) changes nothing there.
TEST_F(NatsNumbersTest, AnotherMachinesLoginCannotAskAnswerOrListenForIt) {
    Start(office1_);
    Send(0, 2);
    MachineClient attacker(server_.Url(), "office-2");
    for (std::string subject : {"uvo.repair.office-1.*", "uvo.resend.office-1.*", "uvo.repair.>",
                                "uvo.resend.>", "uvo.*.office-1.*"}) {
        EXPECT_EQ(attacker.Subscribe(subject),
                  "Permissions Violation for Subscription to \"" + subject + "\"")
            << subject;
    }
    std::string epoch = Names().epochText;
    struct Forged {
        std::string subject;
        std::string header;  // "name: value"
        bool refused;
    } forged[] = {
        {"uvo.repair.office-1.office-1", "Uvo-Number: x", true},
        {"uvo.resend.office-1.office-1", "Uvo-Lost: " + epoch + " 1-9", true},
        {"uvo.resend.office-2.office-1", "Uvo-Number: " + epoch + ":1", true},
        {"uvo.announce.office-1", "Uvo-Number: " + epoch + ":90", true},
        {"uvo.resend.office-1.office-2", "Uvo-Lost: " + epoch + " 1-9", false},
        {"uvo.resend.office-1.office-2", "Uvo-Number: " + epoch + ":3", false},
    };
    for (const Forged& one : forged) {
        natsMsg* raw = nullptr;
        natsMsg_Create(&raw, one.subject.c_str(), nullptr, "forged again", 12);
        StoredMessage message(raw, natsMsg_Destroy);
        std::size_t colon = one.header.find(':');
        natsMsgHeader_Set(raw, one.header.substr(0, colon).c_str(),
                          one.header.substr(colon + 2).c_str());
        natsMsgHeader_Set(raw, std::string(kForumHeader).c_str(), HexBytes("Agorant").c_str());
        natsMsgHeader_Set(raw, std::string(kOriginHeader).c_str(), "office-1");
        EXPECT_EQ(Refusal(server_.Url(), "office-2", raw),
                  one.refused ? "Permissions Violation for Publish to \"" + one.subject + "\"" : "")
            << one.subject << " " << one.header;
    }
    Send(2, 4);
    std::string inbox;
    for (const std::string& entry : office1_.Inbox("Agorant")) inbox += entry;
    EXPECT_EQ(Count(inbox, "forged"), 0u) << inbox;
    EXPECT_EQ(Count(office1_.Log(), "lost"), 0u) << office1_.Log();
    EXPECT_EQ(Count(office1_.Log(), "missing"), 0u) << office1_.Log();
    EXPECT_EQ(office1_.Stop(), kExitDone);
}

// A stream that an earlier version made takes no machine's own subject:
// entries go unnumbered, as before, until the administrator's
// --create-stream adds them; the relay numbers its entries from its next
// start on.
TEST_F(NatsNumbersTest, AStreamAnEarlierVersionMadeTakesNumbersOnceTheAdministratorAddsThem) {
    NatsServer open;
    ASSERT_TRUE(ForumAdministrator(open.Url()).MakeEarlierStream());
    office1_.StartConnected(open.Url(), {"--forum", "Agorant"});
    office2_.StartConnected(open.Url(), {"--forum", "Agorant"});
    Send(0, 2);
    MachineClient reader(open.Url(), "office-2");
    std::string command =
        std::string(UVO_CONSOLE) + " --create-stream --server " + open.Url() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(office1_.Stop(), kExitDone);
    office1_.StartConnected(open.Url(), {"--forum", "Agorant"});
    Send(2, 4);
    std::string epoch = Names().epochText;
    for (std::uint64_t sequence = 1; sequence <= 4; ++sequence) {
        StoredMessage stored = Stored(reader, sequence);
        ASSERT_TRUE(stored) << sequence;
        EXPECT_EQ(Header(stored.get(), kNumberHeader),
                  sequence <= 2 ? "-" : epoch + ":" + std::to_string(sequence - 2))
            << sequence;
    }
    EXPECT_EQ(office1_.Stop(), kExitDone);
    EXPECT_EQ(office2_.Stop(), kExitDone);
}

}  // namespace
}  // namespace forumwright
