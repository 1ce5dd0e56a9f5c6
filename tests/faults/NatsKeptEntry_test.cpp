// The inbound side across machines when an inbox write fails in a way that
// may pass, once or for a while: the message stays in hand, neither marked
// done nor acknowledged, those behind it wait, and once it goes in every
// inbox holds each message once, in stream order. A real nats-server on
// loopback; the inbox writes fail through the seam of FaultInjection.h.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "console/StateFile.h"
#include "console/StatusLog.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsInbound.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"
#include "tests/TestFiles.h"
#include "tests/faults/FaultFolders.h"
#include "tests/faults/FaultInjection.h"

namespace forumwright {
namespace {

using testing::ArmFaults;
using testing::DisarmFaults;
using testing::EntryTexts;
using testing::FaultMode;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WaitUntil;
using Texts = std::vector<std::string>;

constexpr Backoff kAtOnce{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
const std::string kMachine = "alpha";

// The consumer's messages not yet acknowledged: delivered and pending, or
// not yet delivered; -1 when the server does not say.
long Unacknowledged(jsCtx* jetStream) {
    jsConsumerInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    if (js_GetConsumerInfo(&info, jetStream, std::string(kStreamName).c_str(), kMachine.c_str(),
                           nullptr, &code) != NATS_OK) {
        return -1;
    }
    long count = static_cast<long>(info->NumAckPending + info->NumPending);
    jsConsumerInfo_Destroy(info);
    return count;
}

void Publish(natsConnection* connection, const std::string& text) {
    std::string subject = ForumSubject("Agorant");
    natsMsg* message = nullptr;
    ASSERT_EQ(natsMsg_Create(&message, subject.c_str(), nullptr, text.data(),
                             static_cast<int>(text.size())),
              NATS_OK);
    natsMsgHeader_Set(message, std::string(kForumHeader).c_str(), HexBytes("Agorant").c_str());
    jsCtx* jetStream = nullptr;
    natsConnection_JetStream(&jetStream, connection, nullptr);
    EXPECT_EQ(js_PublishMsg(nullptr, jetStream, message, nullptr, nullptr), NATS_OK);
    jsCtx_Destroy(jetStream);
    natsMsg_Destroy(message);
}

// Two folders following the forum, three messages per case: the fourth
// inbox write, the second message into the second folder, fails after the
// first folder took it.
TEST(NatsKeptEntryTest, AFailureThatMayPassHoldsTheMessageUnacknowledgedUntilItGoesIn) {
    testing::NatsServer server;
    TempFolder first, second, work;
    std::ostringstream out;
    StatusLog log(out);
    NatsOptions options;
    options.server = server.Url();
    options.machine = kMachine;
    std::unique_ptr<NatsConnection> connection;
    Status opened = NatsConnection::Open(
        options, {}, log, [] { return false; }, connection);
    ASSERT_TRUE(opened.ok()) << opened.cause();
    jsCtx* jetStream = connection->JetStream();
    StreamCheck stream = EnsureStream(jetStream, 1);
    ASSERT_EQ(stream.error, "");
    ConsumerCheck consumer = EnsureConsumer(jetStream, kMachine, 0);
    ASSERT_EQ(consumer.error, "");
    std::optional<StateFile> mark;
    ASSERT_TRUE(StateFile::Open(work / "done", mark).ok());
    options.forums = {"Agorant"};
    std::unique_ptr<NatsInbound> reader;
    Status inboundOpened =
        NatsInbound::Open(*connection, options, {first.Path(), second.Path()}, *mark, work / "kept",
                          stream.created, consumer, log, reader, kAtOnce);
    ASSERT_TRUE(inboundOpened.ok()) << inboundOpened.cause();
    NatsInbound& inbound = *reader;

    struct Mode {
        const char* name;
        FaultMode mode;
        int failedTries;
    } modes[] = {{"once", FaultMode::Once, 1}, {"for a while", FaultMode::FromNthOn, 3}};
    std::uint64_t sequence = 0;
    for (const testing::PassingFailure& failure : testing::kPassingFailures) {
        for (const Mode& mode : modes) {
            std::string label = std::string(testing::ErrorName(failure.error)) + ", " + mode.name;
            std::remove((first / "Agorant").c_str());
            std::remove((second / "Agorant").c_str());
            out.str("");
            Texts sent;
            for (const char* text : {"one", "two", "three"}) {
                sent.push_back("MSG; " + label + " " + text + "\r\n");
                Publish(connection->Get(), "MSG; " + label + " " + text);
            }
            auto inbox = [](const TempFolder& folder) {
                return EntryTexts(
                    testing::Exists(folder / "Agorant") ? ReadBytes(folder / "Agorant") : "");
            };
            int waitingSteps = 0;
            ArmFaults(mode.mode, 4, failure.error, "write");
            for (int step = 0; step < 20 && inbox(second) != sent; ++step) {
                inbound.Step(std::stop_token());
                if (inbound.Waiting().empty()) continue;
                ++waitingSteps;
                EXPECT_EQ(inbox(first), Texts(sent.begin(), sent.begin() + 2)) << label;
                EXPECT_EQ(inbox(second), Texts(sent.begin(), sent.begin() + 1)) << label;
                EXPECT_EQ(ReadDoneMark(*mark, stream.created), sequence + 1) << label;
                // Under FromNthOn the record's own write fails as well.
                if (mode.mode == FaultMode::Once) {
                    EXPECT_EQ(ReadBytes(work / "kept"), std::to_string(stream.created) + " " +
                                                            std::to_string(sequence + 2) + "\n" +
                                                            first.Path() + "\n")
                        << label;
                }
                EXPECT_TRUE(WaitUntil([&] { return Unacknowledged(jetStream) == 2; },
                                      std::chrono::seconds(30)))
                    << label << ": " << Unacknowledged(jetStream) << " not acknowledged";
                if (waitingSteps == mode.failedTries) DisarmFaults();
            }
            DisarmFaults();
            sequence += 3;
            EXPECT_EQ(waitingSteps, mode.failedTries) << label;
            EXPECT_EQ(inbox(first), sent) << label;
            EXPECT_EQ(inbox(second), sent) << label;
            EXPECT_EQ(ReadDoneMark(*mark, stream.created), sequence) << label;
            EXPECT_FALSE(testing::Exists(work / "kept")) << label;
            EXPECT_TRUE(
                WaitUntil([&] { return Unacknowledged(jetStream) == 0; }, std::chrono::seconds(30)))
                << label;
            EXPECT_EQ(testing::LogLines(out.str()),
                      (Texts{"uvo-console: waiting: " + std::string(failure.cause) + " for " +
                                 second / "Agorant" + "; the entry is kept",
                             "uvo-console: delivering again: " + second / "Agorant" +
                                 " took the kept entry"}))
                << label;
        }
    }
    EXPECT_EQ(inbound.Delivered(), sequence);
}

}  // namespace
}  // namespace forumwright
