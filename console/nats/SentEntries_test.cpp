#include "console/nats/SentEntries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/nats/NatsRepair.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

std::vector<std::uint64_t> Numbers(const std::vector<SentEntries::Entry>& entries) {
    std::vector<std::uint64_t> numbers;
    for (const SentEntries::Entry& entry : entries) numbers.push_back(entry.number);
    return numbers;
}

// What is asked for is found by its epoch and number, each once, payload
// and forum whole; what is not kept comes back as runs of lost numbers.
TEST(SentEntriesTest, FindsWhatWasKeptAndNamesTheRestLost) {
    TempFolder folder;
    SentEntries sent(folder / "Nats-office-1.sent", std::chrono::hours(1));
    ASSERT_TRUE(sent.Open().ok());
    ASSERT_TRUE(sent.Keep("e1", {{1, "Agorant", "one\r\nline"}, {2, "agorant", "two"}}).ok());
    ASSERT_TRUE(
        sent.Keep("e1", {{2, "agorant", "two"}, {4, "Other", ""}, {5, "Agorant", "5"}}).ok());
    ASSERT_TRUE(sent.Keep("e2", {{3, "Agorant", "other epoch"}}).ok());
    struct Case {
        NumberRuns wanted;
        std::vector<std::uint64_t> found;
        NumberRuns lost;
    } cases[] = {
        {{{1, 2}}, {1, 2}, {}},
        {{{2, 6}}, {2, 4, 5}, {{3, 3}, {6, 6}}},
        {{{1, 1}, {3, 4}, {9, 12}}, {1, 4}, {{3, 3}, {9, 12}}},
        {{{std::uint64_t{1} << 40, (std::uint64_t{1} << 61)}},
         {},
         {{std::uint64_t{1} << 40, std::uint64_t{1} << 61}}},
    };
    for (const Case& c : cases) {
        NumberRuns lost;
        std::vector<SentEntries::Entry> found = sent.Find("e1", c.wanted, lost);
        EXPECT_EQ(Numbers(found), c.found) << RunsText(c.wanted);
        EXPECT_EQ(lost, c.lost) << RunsText(c.wanted);
    }
    NumberRuns lost;
    std::vector<SentEntries::Entry> found = sent.Find("e1", {{1, 1}}, lost);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].forumName, "Agorant");
    EXPECT_EQ(found[0].payload, "one\r\nline");
}

// What is older than the keeping time goes when the file is opened; a torn
// last entry (a kill in the middle of its write) is left out.
TEST(SentEntriesTest, WhatIsOlderThanTheKeepingTimeGoes) {
    TempFolder folder;
    std::string path = folder / "Nats-office-1.sent";
    WriteBytes(path, "e1 1 1000 41 3\nold\ne1 2 99999999999 41 3\nnew\ne1 3 99999999999 41 9\ntor");
    SentEntries sent(path, std::chrono::hours(24));
    ASSERT_TRUE(sent.Open().ok());
    EXPECT_EQ(ReadBytes(path), "e1 2 99999999999 41 3\nnew\n");
    NumberRuns lost;
    EXPECT_EQ(Numbers(sent.Find("e1", {{1, 3}}, lost)), std::vector<std::uint64_t>{2});
    EXPECT_EQ(lost, (NumberRuns{{1, 1}, {3, 3}}));
}

// A request's runs are read only as the relay writes them: in order, apart,
// a few, of numbers that cannot wrap.
TEST(SentEntriesTest, RequestRuns) {
    EXPECT_EQ(RunsOfText("1-1 3-7 9-9"), (NumberRuns{{1, 1}, {3, 7}, {9, 9}}));
    EXPECT_EQ(RunsText({{1, 1}, {3, 7}}), "1-1 3-7");
    std::string many;
    for (int run = 1; run <= 65; ++run)
        many += std::to_string(run * 2) + "-" + std::to_string(run * 2) + " ";
    many.pop_back();
    for (std::string bad :
         std::vector<std::string>{"", "0-1", "2-1", "1-2 2-3", "3-4 1-1", "1-2,3-4", "1-", "-1",
                                  "1-2 ", "1-4611686018427387904", many}) {
        EXPECT_EQ(RunsOfText(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace forumwright
