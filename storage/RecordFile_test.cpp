/*
 * Tests the record layer on real files in a temporary folder. They check that ReplaceRecord leaves
 * only the record, with the given text and mode, and that RewriteRecord cuts in place. They check
 * that ReadRecord honours its limit and refuses links, pipes and missing files. They also check
 * that a failed replace keeps the old record and removes its scratch file.
 */
#include "storage/RecordFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

TEST(RecordFileTest, ReplacedRecordHoldsTheTextAloneWithItsMode) {
    for (Lasts lasts : {Lasts::Kill, Lasts::PowerCut}) {
        TempFolder folder;
        const std::string path = folder / "record";
        WriteBytes(path, "an older and longer record\n");
        // A stale scratch file must be replaced rather than make O_EXCL fail, and must not remain
        // afterwards.
        WriteBytes(path + ".new", "left by a kill");
        Status status = ReplaceRecord(path, "state serving\n", lasts, 0644);
        ASSERT_TRUE(status.ok()) << status.cause();
        EXPECT_EQ(ReadBytes(path), "state serving\n");
        EXPECT_EQ(testing::FileNames(folder.Path()), std::vector<std::string>{"record"});
        struct stat made;
        ASSERT_EQ(::stat(path.c_str(), &made), 0);
        // Masked with 0777 because st_mode also carries the file type bits.
        EXPECT_EQ(made.st_mode & 0777, 0644u);
    }
}

// In place: longer texts are cut back to the new one, never emptied first.
TEST(RecordFileTest, RewrittenRecordIsCutToItsText) {
    TempFolder folder;
    const std::string path = folder / "kept";
    // The text goes from 24 bytes to 6, to empty and back to 6, so each rewrite must truncate what
    // a longer one left.
    for (const char* text : {"a first and long record\n", "short\n", "", "again\n"}) {
        Status status = RewriteRecord(path, text, Lasts::Kill);
        ASSERT_TRUE(status.ok()) << status.cause();
        EXPECT_EQ(ReadBytes(path), text);
        Result<std::string> read = ReadRecord(path);
        ASSERT_TRUE(read.ok()) << read.status().cause();
        EXPECT_EQ(*read, text);
    }
}

TEST(RecordFileTest, ReadGivesAtMostTheLimit) {
    TempFolder folder;
    WriteBytes(folder / "record", std::string(100'000, 'x'));
    // 70'000 exceeds the 64 KiB buffer, so that read takes two passes, the second asking for the
    // 4464 bytes left.
    for (std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{70'000}}) {
        Result<std::string> read = ReadRecord(folder / "record", limit);
        ASSERT_TRUE(read.ok()) << limit;
        EXPECT_EQ(*read, std::string(limit, 'x')) << limit;
    }
    EXPECT_EQ(ReadRecord(folder / "record")->size(), 100'000u);
}

// Nothing is read or written through a link; a missing file and a pipe,
// read without blocking, fail with their causes.
TEST(RecordFileTest, ALinkAPipeOrNothingIsNoRecord) {
    TempFolder folder;
    WriteBytes(folder / "victim", "keep me");
    std::filesystem::create_symlink(folder / "victim", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const struct {
        const char* name;
        int error;
    } cases[] = {{"link", ELOOP}, {"pipe", EINVAL}, {"missing", ENOENT}};
    for (const auto& c : cases) {
        Result<std::string> read = ReadRecord(folder / c.name);
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.status().error(), c.error) << c.name;
        EXPECT_EQ(read.status().cause().rfind("cannot read " + folder / c.name + ": ", 0), 0u)
            << c.name << ": " << read.status().cause();
    }
    // Rewrite and open both fail with ELOOP before writing anything, which the victim's unchanged
    // bytes below confirm.
    Status rewritten = RewriteRecord(folder / "link", "written", Lasts::PowerCut);
    EXPECT_EQ(rewritten.error(), ELOOP);
    Result<OpenFile> opened = OpenRecord(folder / "link", O_RDWR, Lasts::Kill);
    EXPECT_EQ(opened.status().error(), ELOOP);
    EXPECT_EQ(ReadBytes(folder / "victim"), "keep me");
    // ReplaceRecord renames over the link itself, so the link becomes a plain file and the victim
    // keeps its bytes.
    Status replaced = ReplaceRecord(folder / "link", "replaced", Lasts::PowerCut);
    ASSERT_TRUE(replaced.ok()) << replaced.cause();
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "link"));
    EXPECT_EQ(ReadBytes(folder / "link"), "replaced");
    EXPECT_EQ(ReadBytes(folder / "victim"), "keep me");
}

TEST(RecordFileTest, AFailedReplaceLeavesTheOldRecordAndNoScratch) {
    TempFolder folder;
    const std::string path = folder / "record";
    WriteBytes(path, "old\n");
    // A folder in the record's place: the rename cannot replace it.
    std::filesystem::create_directory(folder / "blocked");
    // blocked.new is made and written, then rename fails because a file cannot replace a folder,
    // so the scratch file must be removed.
    Status status = ReplaceRecord(folder / "blocked", "new\n", Lasts::PowerCut);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.cause().rfind("cannot replace " + folder / "blocked" + ": ", 0), 0u)
        << status.cause();
    EXPECT_FALSE(Exists(folder / "blocked.new"));
    EXPECT_EQ(ReadBytes(path), "old\n");
}

}  // namespace
}  // namespace forumwright
