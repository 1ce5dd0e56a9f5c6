/*
 * Checks ParseKeptEntry against fixed texts in the current shape, the earlier shape and shapes cut
 * short by a failed write. Where a case is marked, it also checks that KeptEntryText writes the
 * same bytes back. A second test goes through real files to check that a write replaces longer
 * content and that read failures carry the path or the errno.
 */
#include "console/KeptEntryRecord.h"

#include <gtest/gtest.h>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

using Through = std::vector<std::pair<std::string, std::uint64_t>>;

// Records as the landed relay wrote them, and one of the version before,
// which named one entry and the folders done with it.
TEST(KeptEntryRecordTest, ReadsTheRecordsTheLandedVersionsWrote) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<KeptEntryRecord> record;
        // Only whole records in the current shape come back byte for byte; an earlier-shape record
        // would be written in the current shape, and a cut-short one would lose its torn tail.
        bool rewritten = false;  // written again, it is the same bytes
    } cases[] = {
        {"a batch in hand", "1733400000 14\n\nfrom 12\n14 /home/ann/Agorant\n13 /home/bob/Tea\n",
         KeptEntryRecord{
             "1733400000", 14, 12, Through{{"/home/ann/Agorant", 14}, {"/home/bob/Tea", 13}}, {}},
         true},
        {"an append begun",
         "spool 9 300\n\nfrom 200\n300 /a/Agorant\nbegun 300 2049 77 120 10 /b/Agorant\n"
         "--- E 1\r\nx",
         KeptEntryRecord{"spool 9", 300, 200, Through{{"/a/Agorant", 300}},
                         BegunAppend{"/b/Agorant", 300, {2049, 77, 120}, "--- E 1\r\nx"}},
         true},
        {"an append whose bytes were cut short", "s 5\n\nfrom 5\nbegun 5 1 2 3 9 /b/Agorant\n--- E",
         KeptEntryRecord{"s", 5, 5, {}, {}}},
        {"the version before", "1733400000 7\n/home/ann\n/home/bob\n",
         KeptEntryRecord{"1733400000", 7, 7, Through{{"/home/ann", 7}, {"/home/bob", 7}}, {}}},
        {"a last line cut short", "s 5\n\nfrom 4\n5 /a/Agorant\n4 /b/Ago",
         KeptEntryRecord{"s", 5, 4, Through{{"/a/Agorant", 5}}, {}}},
        {"no batch", "s x\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<KeptEntryRecord> parsed = ParseKeptEntry(c.text);
        // An ASSERT failure inside the loop ends the whole test, so the later cases are then not
        // checked.
        ASSERT_EQ(parsed.has_value(), c.record.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->scope, c.record->scope);
        EXPECT_EQ(parsed->last, c.record->last);
        EXPECT_EQ(parsed->first, c.record->first);
        EXPECT_EQ(parsed->through, c.record->through);
        if (c.rewritten) {
            EXPECT_EQ(KeptEntryText(*parsed), c.text);
        }
        // The begun fields are compared only after the text checks, because a rewrite must match
        // even when the record has no append.
        ASSERT_EQ(parsed->begun.has_value(), c.record->begun.has_value());
        if (!parsed->begun) continue;
        EXPECT_EQ(parsed->begun->inbox, c.record->begun->inbox);
        EXPECT_EQ(parsed->begun->number, c.record->begun->number);
        EXPECT_EQ(parsed->begun->start.device, c.record->begun->start.device);
        EXPECT_EQ(parsed->begun->start.inode, c.record->begun->start.inode);
        EXPECT_EQ(parsed->begun->start.size, c.record->begun->start.size);
        EXPECT_EQ(parsed->begun->bytes, c.record->begun->bytes);
    }
}

TEST(KeptEntryRecordTest, WritesInPlaceAndReadsBack) {
    TempFolder folder;
    std::string path = folder / "kept";
    KeptEntryRecord record{"s", 3, 1, Through{{"/a/Agorant", 3}}, {}};
    // A 100-byte file is written first, so the exact match below shows that the shorter record
    // replaces all the earlier bytes instead of leaving a tail.
    WriteBytes(path, std::string(100, 'x'));
    ASSERT_TRUE(WriteKeptEntry(path, record).ok());
    EXPECT_EQ(ReadBytes(path), "s 3\n\nfrom 1\n3 /a/Agorant\n");
    Result<KeptEntryRecord> read = ReadKeptEntry(path);
    ASSERT_TRUE(read.ok()) << read.status().cause();
    EXPECT_EQ(read->through, record.through);
    // "nothing" has no space before a number, so the first line names no batch.
    WriteBytes(path, "nothing\n");
    EXPECT_EQ(ReadKeptEntry(path).status().cause(), path + " names no batch");
    // A missing file fails with the system's own error, ENOENT, not a parse failure.
    EXPECT_EQ(ReadKeptEntry(folder / "missing").status().error(), ENOENT);
}

}  // namespace
}  // namespace forumwright
