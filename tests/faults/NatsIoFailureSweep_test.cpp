// The inbound side across machines with every file-system call of a batch
// failed in turn (the Nth alone, and every one from the Nth on, with EIO,
// ENOSPC and EINTR): the inbox writes, the record of what is being
// written, the done mark. Each inbox holds the whole batch or none of it,
// and a relay started again afterwards brings every inbox every message
// once, in order. A real nats-server on loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "tests/NatsServer.h"
#include "tests/faults/FaultInjection.h"
#include "tests/faults/NatsFaults.h"

namespace forumwright {
namespace {

using Texts = std::vector<std::string>;

TEST(NatsIoFailureSweep, EachInboxTakesTheWholeBatchOrNoneAndLaterEveryMessageOnce) {
    testing::NatsServer server;
    testing::InboundFolders folders;
    const Texts sent = {"MSG; one", "MSG; two", "MSG; three"};
    Texts expected;
    for (const std::string& text : sent) expected.push_back(text + "\r\n");
    long calls = 0;
    for (testing::FaultMode mode : {testing::FaultMode::Once, testing::FaultMode::FromNthOn}) {
        for (int error : {EIO, ENOSPC, EINTR}) {
            for (long n = 1;; ++n) {
                std::string label =
                    std::string(mode == testing::FaultMode::Once ? "the Nth call"
                                                                 : "every call from the Nth") +
                    " failing with " + testing::ErrorName(error) + ", N = " + std::to_string(n);
                folders.Clear();
                ASSERT_EQ(testing::PublishAfresh(server.Url(), sent), "") << label;
                testing::RunInbound(server.Url(), folders, sent.size(), 3,
                                    [&] { testing::ArmFaults(mode, n, error); });
                calls = testing::DisarmFaults();
                for (const testing::TempFolder* folder : {&folders.first, &folders.second}) {
                    Texts held = folders.Inbox(*folder);
                    EXPECT_TRUE(held.empty() || held == expected) << label << ": " << held.size();
                }
                EXPECT_EQ(testing::RunInbound(server.Url(), folders, sent.size(), 20), "") << label;
                EXPECT_EQ(folders.Inbox(folders.first), expected) << label;
                EXPECT_EQ(folders.Inbox(folders.second), expected) << label;
                if (calls < n || ::testing::Test::HasFailure()) break;
                ASSERT_LT(n, 500) << "the batch does not end";
            }
        }
    }
    std::cout << "a batch into two inboxes: each of its " << calls << " calls failed in turn\n";
}

}  // namespace
}  // namespace forumwright
