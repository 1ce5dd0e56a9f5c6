#include "console/Spool.h"
#include "console/RelayLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "storage/File.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

class SpoolTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(work_ / "UVOC"); }

    SpooledEntry Take(Spool& spool) {
        Result<std::optional<SpooledEntry>> next = spool.TakeNext();
        EXPECT_EQ(next.status().cause(), "");
        if (!next.ok() || !*next) {
            ADD_FAILURE() << "no entry";
            return SpooledEntry{};
        }
        return **next;
    }
    void Done(Spool& spool, const SpooledEntry& entry) {
        Status marked = spool.MarkDone(entry);
        EXPECT_TRUE(marked.ok()) << marked.cause();
    }
    // Texts handed out until none is left, each marked done.
    Texts DrainTexts(Spool& spool) {
        Texts texts;
        for (Result<std::optional<SpooledEntry>> next = spool.TakeNext();
             next.ok() && *next && texts.size() < 100; next = spool.TakeNext()) {
            texts.push_back((*next)->text);
            Done(spool, **next);
        }
        return texts;
    }
    std::string Mark() const { return ReadBytes(work_ / "UVOC/Spool.mark"); }

    TempFolder work_;
    std::string queue_ = work_ / "UVOC/Input.POF";
    std::ostringstream log_;
    RelayLog status_{log_};
};

TEST_F(SpoolTest, TakesTheQueueWholeAndHandsItOutInOrder) {
    const std::string queued =
        "ahead\r\n--- Entry 1\r\none\r\n--- Entry 2\r\ntwo\rlines\r\n--- Entry 3\r\nthree";
    WriteBytes(queue_, queued);
    Spool spool(queue_, status_);
    SpooledEntry first = Take(spool);
    EXPECT_FALSE(Exists(queue_));
    EXPECT_EQ(ReadBytes(work_ / "UVOC/Spool1.POF"), queued);
    struct Expected {
        std::uint64_t offset;
        std::uint64_t end;
        const char* text;
    } expected[] = {
        {0, 25, "ahead\r\none\r\n"},
        {25, 49, "two\r\nlines\r\n"},
        {49, 67, "three\r\n"},
    };
    SpooledEntry entry = first;
    for (const Expected& e : expected) {
        EXPECT_EQ(entry.serial, 1u) << e.text;
        EXPECT_EQ(entry.offset, e.offset) << e.text;
        EXPECT_EQ(entry.end, e.end) << e.text;
        EXPECT_EQ(entry.text, e.text);
        // Not yet done: the same entry again.
        EXPECT_EQ(Take(spool).offset, e.offset) << e.text;
        Done(spool, entry);
        char mark[40];
        std::snprintf(mark, sizeof mark, "0000000000000001 %016llX\n",
                      static_cast<unsigned long long>(e.end));
        EXPECT_EQ(Mark(), mark) << e.text;
        if (e.end != 67) entry = Take(spool);
    }
    Result<std::optional<SpooledEntry>> last = spool.TakeNext();
    ASSERT_TRUE(last.ok()) << last.status().cause();
    EXPECT_FALSE(*last);
    EXPECT_EQ(FileNames(work_ / "UVOC"), Texts{"Spool.mark"});
    EXPECT_EQ(log_.str(), "");
}

// A spool left half done by a run that ended without warning is finished,
// under the same identities, before the queue is taken again.
TEST_F(SpoolTest, ARestartFinishesTheSpoolFirstUnderTheSameIdentities) {
    testing::Must(AppendEntry(queue_, "A"));
    testing::Must(AppendEntry(queue_, "B"));
    testing::Must(AppendEntry(queue_, "C"));
    SpooledEntry inHand;
    {
        Spool killed(queue_, status_);
        Done(killed, Take(killed));
        inHand = Take(killed);
    }
    testing::Must(AppendEntry(queue_, "D"));
    Spool restarted(queue_, status_);
    SpooledEntry again = Take(restarted);
    EXPECT_EQ(again.serial, inHand.serial);
    EXPECT_EQ(again.offset, inHand.offset);
    EXPECT_EQ(again.text, "B\r\n");
    Done(restarted, again);
    EXPECT_EQ(Take(restarted).text, "C\r\n");
    EXPECT_EQ(DrainTexts(restarted), (Texts{"C\r\n", "D\r\n"}));
    EXPECT_EQ(Mark().substr(0, 17), "0000000000000002 ");
}

TEST_F(SpoolTest, OnlyTheEntryInHandOrOneAfterItCanBeMarkedDone) {
    testing::Must(AppendEntry(queue_, "A"));
    testing::Must(AppendEntry(queue_, "B"));
    Spool spool(queue_, status_);
    SpooledEntry first = Take(spool);
    SpooledEntry stranger = first;
    stranger.serial = 7;
    SpooledEntry empty = first;
    empty.offset = first.end;
    std::string before = Mark();
    for (const SpooledEntry& entry : {stranger, empty}) {
        EXPECT_FALSE(spool.MarkDone(entry).ok()) << entry.serial << " " << entry.offset;
    }
    EXPECT_EQ(Mark(), before);
    Done(spool, first);
    EXPECT_FALSE(spool.MarkDone(first).ok());
    EXPECT_EQ(DrainTexts(spool), (Texts{"B\r\n"}));
}

// Entries read ahead are handed on together and marked done by their last:
// neither it nor any before it comes again, not after a restart either, and
// reading ahead stops at the spool's end without taking the queue, at the
// count asked for, or once the texts hold the bytes asked for.
TEST_F(SpoolTest, EntriesReadAheadAreDoneWithTheLastOfThem) {
    struct Case {
        std::size_t count;
        std::size_t bytes;
        Texts ahead;
    } cases[] = {
        {10, 1000, {"B\r\n", "C\r\n"}},  // to the spool's end, not into the queue
        {1, 1000, {"B\r\n"}},           {10, 3, {"B\r\n"}},  // "B\r\n" holds the 3 bytes: no more
        {10, 4, {"B\r\n", "C\r\n"}},    {0, 1000, {}},
    };
    for (const Case& test : cases) {
        std::filesystem::remove_all(work_ / "UVOC");
        SetUp();
        for (const char* text : {"A", "B", "C"}) testing::Must(AppendEntry(queue_, text));
        Texts ahead;
        {
            Spool spool(queue_, status_);
            SpooledEntry first = Take(spool);
            testing::Must(AppendEntry(queue_, "D"));
            SpooledEntry last = first;
            for (SpooledEntry& next : spool.EntriesAfter(first, test.count, test.bytes)) {
                EXPECT_EQ(next.offset, last.end) << next.text;
                last = next;
                ahead.push_back(last.text);
            }
            EXPECT_EQ(Take(spool).offset, first.offset);
            Done(spool, last);
            if (last.offset != first.offset) {
                EXPECT_FALSE(spool.MarkDone(first).ok());
            }
        }
        EXPECT_EQ(ahead, test.ahead) << test.count << " " << test.bytes;
        Texts rest{"B\r\n", "C\r\n"};
        rest.erase(rest.begin(), rest.begin() + static_cast<long>(ahead.size()));
        rest.push_back("D\r\n");
        Spool restarted(queue_, status_);
        EXPECT_EQ(DrainTexts(restarted), rest) << test.count << " " << test.bytes;
    }
    EXPECT_EQ(log_.str(), "");
}

// What a restart makes of the spools and the mark that an earlier run left:
// the spool the mark names goes on from the mark, a newer one from its
// start, an older one is done; a mark that cannot belong to its spool
// (damaged, past its end) costs repeats, never entries. The queue ("C")
// always comes last.
TEST_F(SpoolTest, ARestartTakesUpTheSpoolsItFinds) {
    const std::string ab = "--- Entry 1\r\nA\r\n--- Entry 2\r\nB\r\n";  // B at 0x10
    const std::string notFit = "uvo-console: " + work_ / "UVOC/Spool.mark" + " does not fit " +
                               work_ / "UVOC/Spool1.POF" + "; delivering it again from its start\n";
    struct Case {
        const char* label;
        const char* mark;
        std::vector<std::pair<const char*, std::string>> spools;
        Texts handedOut;
        std::string log;
    } cases[] = {
        {"mark at B",
         "0000000000000001 0000000000000010\n",
         {{"Spool1.POF", ab}},
         {"B\r\n", "C\r\n"},
         ""},
        {"no mark yet", nullptr, {{"Spool1.POF", ab}}, {"A\r\n", "B\r\n", "C\r\n"}, ""},
        {"newer spool from its start",
         "0000000000000001 0000000000000010\n",
         {{"Spool1.POF", ab}, {"Spool2.POF", "--- Entry 3\r\nD\r\n"}},
         {"B\r\n", "D\r\n", "C\r\n"},
         ""},
        {"older spool done",
         "0000000000000002 0000000000000010\n",
         {{"Spool1.POF", ab}, {"Spool2.POF", ab}},
         {"B\r\n", "C\r\n"},
         ""},
        {"damaged mark", "garbage", {{"Spool1.POF", ab}}, {"A\r\n", "B\r\n", "C\r\n"}, notFit},
        {"mark past the end",
         "0000000000000001 00000000000000FF\n",
         {{"Spool1.POF", ab}},
         {"A\r\n", "B\r\n", "C\r\n"},
         notFit},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(work_ / "UVOC");
        std::filesystem::create_directory(work_ / "UVOC");
        for (const auto& [name, bytes] : c.spools) WriteBytes(work_ / "UVOC" + "/" + name, bytes);
        if (c.mark) WriteBytes(work_ / "UVOC/Spool.mark", c.mark);
        testing::Must(AppendEntry(queue_, "C"));
        std::ostringstream log;
        RelayLog status(log);
        Spool spool(queue_, status);
        EXPECT_EQ(DrainTexts(spool), c.handedOut) << c.label;
        EXPECT_EQ(log.str(), c.log) << c.label;
        EXPECT_EQ(FileNames(work_ / "UVOC"), Texts{"Spool.mark"}) << c.label;
        // The queue's serial is above every spool's.
        EXPECT_GT(Mark().substr(0, 16), "000000000000000" + std::to_string(c.spools.size()))
            << c.label;
    }
}

TEST_F(SpoolTest, AnEmptyOrMissingQueueIsNotTaken) {
    Spool spool(queue_, status_);
    for (int take = 0; take < 2; ++take) {
        if (take == 1) WriteBytes(queue_, "");
        Result<std::optional<SpooledEntry>> next = spool.TakeNext();
        ASSERT_TRUE(next.ok()) << take << ": " << next.status().cause();
        EXPECT_FALSE(*next) << take;
    }
    EXPECT_EQ(FileNames(work_ / "UVOC"), (Texts{"Input.POF", "Spool.mark"}));
}

}  // namespace
}  // namespace forumwright
