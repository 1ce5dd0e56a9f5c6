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

#include "console/RelayLog.h"
#include "console/StateFile.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsInbound.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "tests/Must.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"
#include "tests/TestFiles.h"
#include "tests/faults/FaultFolders.h"
#include "tests/faults/FaultInjection.h"
#include "tests/faults/NatsFaults.h"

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
using testing::kFaultMachine;
using testing::Publish;
using testing::StreamLast;

// Two folders following the forum, three messages per case, fetched as one
// batch: the second inbox write, the batch into the second folder, fails
// after the first folder took it.
TEST(NatsKeptEntryTest, AFailureThatMayPassHoldsTheMessageUntilItGoesIn) {
    testing::NatsServer server;
    TempFolder first, second, work;
    std::ostringstream out;
    RelayLog log(out);
    NatsOptions options;
    options.server = server.Url();
    options.machine = kFaultMachine;
    Result<std::unique_ptr<NatsConnection>> opened =
        NatsConnection::Open(options, {}, log, [] { return false; });
    ASSERT_TRUE(opened.ok()) << opened.status().cause();
    std::unique_ptr<NatsConnection> connection = std::move(*opened);
    jsCtx* jetStream = connection->JetStream();
    Result<std::int64_t> stream = EnsureStream(jetStream, 1);
    ASSERT_TRUE(stream.ok()) << stream.status().cause();
    Result<ConsumerCheck> consumer = MakeConsumer(jetStream, ConsumerName(kFaultMachine, 0), 0);
    ASSERT_TRUE(consumer.ok()) << consumer.status().cause();
    const std::int64_t created = *stream;
    Result<StateFile> mark = StateFile::Open(work / "done");
    ASSERT_TRUE(mark.ok());
    Result<std::unique_ptr<NatsInbound>> reader = NatsInbound::Open(
        *connection, {kFaultMachine}, {{first.Path(), second.Path()}, {"Agorant"}},
        {created, *consumer}, {*mark, work / "kept", {}, {}}, log, kAtOnce);
    ASSERT_TRUE(reader.ok()) << reader.status().cause();
    NatsInbound& inbound = **reader;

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
            long last = static_cast<long>(sequence) + 3;
            ASSERT_TRUE(
                WaitUntil([&] { return StreamLast(jetStream) == last; }, std::chrono::seconds(30)))
                << label;
            // The relay's pull request left open by the case before takes
            // them as they come: one batch once the server has handed all
            // three over and the client has read what came before a round
            // trip. Without an open request the next fetch gets them whole.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    jsConsumerInfo* info = nullptr;
                    if (js_GetConsumerInfo(&info, jetStream, std::string(kStreamName).c_str(),
                                           consumer->name.c_str(), nullptr, nullptr) != NATS_OK) {
                        return false;
                    }
                    bool handed = info->NumWaiting == 0 || info->NumPending == 0;
                    jsConsumerInfo_Destroy(info);
                    return handed;
                },
                std::chrono::seconds(30)))
                << label;
            ASSERT_EQ(natsConnection_FlushTimeout(connection->Get(), 10000), NATS_OK) << label;
            int waitingSteps = 0;
            ArmFaults(mode.mode, 2, failure.error, "write");
            for (int step = 0; step < 20 && inbox(second) != sent; ++step) {
                EXPECT_TRUE(inbound.Step(std::stop_token()).ok()) << label;
                if (inbound.Waiting().empty()) continue;
                ++waitingSteps;
                EXPECT_EQ(inbox(first), sent) << label;
                EXPECT_EQ(inbox(second), Texts()) << label;
                EXPECT_EQ(testing::Must(ReadDoneMark(*mark, created)), sequence) << label;
                // The batch's id and first number, then how far each inbox
                // has come; the append begun on the second follows.
                std::string last = std::to_string(sequence + 3);
                EXPECT_TRUE(ReadBytes(work / "kept")
                                .starts_with(std::to_string(created) + " " + last + "\n\nfrom " +
                                             std::to_string(sequence + 1) + "\n" + last + " " +
                                             first / "Agorant" + "\nbegun " + last + " "))
                    << label << ": " << ReadBytes(work / "kept");
                if (waitingSteps == mode.failedTries) DisarmFaults();
            }
            DisarmFaults();
            sequence += 3;
            EXPECT_EQ(waitingSteps, mode.failedTries) << label;
            EXPECT_EQ(inbox(first), sent) << label;
            EXPECT_EQ(inbox(second), sent) << label;
            EXPECT_EQ(testing::Must(ReadDoneMark(*mark, created)), sequence) << label;
            EXPECT_FALSE(testing::Exists(work / "kept")) << label;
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
