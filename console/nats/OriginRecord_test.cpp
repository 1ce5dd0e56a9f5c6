#include "console/nats/OriginRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;

// Entries of one origin as they arrive: which are delivered, and the lines
// said about the gaps.
TEST(OriginCountsTest, GapsAreSaidAndFilledAndNothingGoesTwice) {
    struct Arrival {
        std::string epoch;
        std::uint64_t number;
        bool delivered;
        std::string said;
    };
    std::vector<Arrival> arrivals = {
        {"e1", 40, true, ""},  // never heard of: no gap before it
        {"e1", 41, true, ""},
        {"e1", 41, false, ""},  // delivered already
        {"e1", 45, true, "entries of alpha missing: 42 to 44 (its entry 45 came)"},
        {"e1", 47, true, "entries of alpha missing: 46 (its entry 47 came)"},
        {"e1", 43, true, "entry 43 of alpha arrived, 3 run(s) of its entries still missing"},
        {"e1", 43, false, ""},
        {"e1", 42, true, "entry 42 of alpha arrived, 2 run(s) of its entries still missing"},
        {"e1", 44, true, "entry 44 of alpha arrived, 1 run(s) of its entries still missing"},
        {"e1", 46, true, "entry 46 of alpha arrived; no entry of alpha is missing now"},
        {"e1", 10, false, ""},
        {"e2", 1, true, ""},  // its outbox made anew: counted again
        {"e2", 2, true, ""},
    };
    OriginCounts counts;
    for (const Arrival& arrival : arrivals) {
        std::string said;
        bool delivered = counts.Count("alpha", arrival.epoch, arrival.number,
                                      [&](const std::string& line) { said += line; });
        EXPECT_EQ(delivered, arrival.delivered) << arrival.epoch << " " << arrival.number;
        EXPECT_EQ(said, arrival.said) << arrival.epoch << " " << arrival.number;
    }
    EXPECT_EQ(counts.Text(), "alpha e2 2\n");
}

// An origin that leaves more gaps than are kept gives up its oldest, said.
TEST(OriginCountsTest, TheOldestGapIsGivenUpBeyondTheLimit) {
    OriginCounts counts;
    std::string said;
    auto say = [&](const std::string& line) { said = line; };
    counts.Count("beta", "e", 1, say);
    for (std::uint64_t number = 3; number <= 3 + 2 * kMaxGaps; number += 2) {
        counts.Count("beta", "e", number, say);
    }
    EXPECT_EQ(said, "entries of beta lost: 2 (too many gaps to keep)");
    EXPECT_EQ(counts.Origins().at("beta").missing.size(), kMaxGaps);
    EXPECT_TRUE(counts.Count("beta", "e", 4, say));
    EXPECT_FALSE(counts.Count("beta", "e", 2, say));
}

class OriginRecordTest : public ::testing::Test {
  protected:
    std::string Path() const { return folder_ / "Nats-office-1.origins"; }
    OriginCounts Read(std::int64_t created, std::uint64_t done, bool& stale) {
        std::optional<StateFile> file;
        EXPECT_TRUE(StateFile::Open(Path(), file, kOriginRecordSize).ok());
        Result<OriginCounts> counts = ReadOriginRecord(*file, created, done, stale);
        EXPECT_TRUE(counts.ok());
        return counts.ok() ? *counts : OriginCounts{};
    }
    TempFolder folder_;
};

// The record is trusted for its own mark or an earlier one, and taken as
// none when it is behind the mark, of another stream, torn or missing.
TEST_F(OriginRecordTest, ARecordBehindTheMarkOrTornCountsAfresh) {
    OriginCounts counts;
    auto quiet = [](const std::string&) {};
    counts.Count("alpha", "e1", 5, quiet);
    counts.Count("alpha", "e1", 9, quiet);
    counts.Count("beta", "e7", 2, quiet);
    {
        std::optional<StateFile> file;
        ASSERT_TRUE(StateFile::Open(Path(), file, kOriginRecordSize).ok());
        ASSERT_TRUE(RecordOrigins(*file, counts, 77, 120).ok());
    }
    struct Case {
        const char* name;
        std::int64_t created;
        std::uint64_t done;
        bool stale;
    } cases[] = {
        {"its own mark", 77, 120, false},
        {"a mark behind it (killed before the mark moved)", 77, 119, false},
        {"a mark ahead of it", 77, 121, true},
        {"another stream's mark", 78, 120, true},
    };
    for (const Case& c : cases) {
        bool stale = false;
        OriginCounts read = Read(c.created, c.done, stale);
        EXPECT_EQ(stale, c.stale) << c.name;
        EXPECT_EQ(read.Text(), c.stale ? "" : "alpha e1 9 6-8\nbeta e7 2\n") << c.name;
    }
    std::string torn = testing::ReadBytes(Path());
    torn[torn.find("9 6-8")] = '8';
    WriteBytes(Path(), torn);
    bool stale = false;
    EXPECT_EQ(Read(77, 120, stale).Text(), "");
    EXPECT_TRUE(stale);
    // None at all, as a relay of an earlier version leaves it: no counts,
    // nothing said.
    std::filesystem::remove(Path());
    EXPECT_EQ(Read(77, 120, stale).Text(), "");
    EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace forumwright
