// Entries put before the rest of an entry file: the count of what it
// holds, the bytes, and that the program's drop then takes them first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

TEST(PutBeforeEntriesTest, CountsWhatTheFileHoldsAndPutsTheHeadFirst) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        std::size_t held;
        const char* after;  // with the head "--- Entry 1\r\nMSG; a\r\n"
    } cases[] = {
        {"no file", nullptr, 0, "--- Entry 1\r\nMSG; a\r\n"},
        {"empty", "", 0, "--- Entry 1\r\nMSG; a\r\n"},
        {"two entries", "--- Entry 2\r\nx\r\n--- Entry 3\r\ny\r\n", 2,
         "--- Entry 1\r\nMSG; a\r\n--- Entry 2\r\nx\r\n--- Entry 3\r\ny\r\n"},
        {"a CR alone ends a line, an LF alone does not", "--- E\r--- F\n--- G\r\n", 2,
         "--- Entry 1\r\nMSG; a\r\n--- E\r\n--- F\n--- G\r\n"},
        {"header alone", "---", 1, "--- Entry 1\r\nMSG; a\r\n---\r\n"},
    };
    for (const Case& c : cases) {
        TempFolder folder, work;
        std::string inbox = folder / "Agorant";
        if (c.before != nullptr) WriteBytes(inbox, c.before);
        std::size_t told = 99;
        Status put = PutBeforeEntries(
            inbox,
            [&told](std::size_t held) {
                told = held;
                return EntryBytes("MSG; a", 1);
            },
            work.Path());
        ASSERT_TRUE(put.ok()) << c.name << ": " << put.cause();
        EXPECT_EQ(told, c.held) << c.name;
        EXPECT_EQ(ReadBytes(inbox), c.after) << c.name;
        FirstEntry first = ReadFirstEntry(inbox);
        EXPECT_EQ(first.text, "MSG; a\r\n") << c.name;
        EXPECT_EQ(DropFirstEntry(inbox, first, work.Path()), DropResult::Dropped) << c.name;
    }
}

TEST(PutBeforeEntriesTest, NoHeadLeavesTheFileAsItIs) {
    TempFolder folder, work;
    std::string inbox = folder / "Agorant";
    WriteBytes(inbox, "--- Entry 2\nx");
    struct stat before, after;
    ASSERT_EQ(::stat(inbox.c_str(), &before), 0);
    EXPECT_TRUE(PutBeforeEntries(
                    inbox, [](std::size_t) { return std::string(); }, work.Path())
                    .ok());
    ASSERT_EQ(::stat(inbox.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadBytes(inbox), "--- Entry 2\nx");
}

// Refused with the file as it was: text before the first header would
// join the last entry put first; a folder is no entry file.
TEST(PutBeforeEntriesTest, RefusesWhatWouldMergeOrIsNoFile) {
    struct Case {
        const char* name;
        const char* bytes;  // nullptr: a folder
        int error;
    } cases[] = {
        {"text before the first header", "loose\r\n--- Entry 2\r\nx\r\n", EINVAL},
        {"text alone", "loose", EINVAL},
        {"a folder", nullptr, EISDIR},
    };
    for (const Case& c : cases) {
        TempFolder folder, work;
        std::string inbox = folder / "Agorant";
        if (c.bytes != nullptr) WriteBytes(inbox, c.bytes);
        if (c.bytes == nullptr) std::filesystem::create_directory(inbox);
        Status put = PutBeforeEntries(
            inbox, [](std::size_t) { return EntryBytes("x", 1); }, work.Path());
        EXPECT_EQ(put.error(), c.error) << c.name << ": " << put.cause();
        EXPECT_EQ(put.cause().rfind("PutBeforeEntries " + inbox + ": ", 0), 0u) << c.name;
        if (c.bytes != nullptr) {
            EXPECT_EQ(ReadBytes(inbox), c.bytes) << c.name;
        }
    }
}

}  // namespace
}  // namespace forumwright
