/*
 * Tests the out-parameter setup: repeated names collapse to one folder, the own folder is the
 * default, the first bad folder is reported, and a held queue lock refuses a second opener until
 * released.
 */
#include "console/Setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

// A folder named twice, or under another name, would get every entry twice.
TEST(ParticipantFoldersTest, EachFolderOnce) {
    TempFolder own, other;
    std::filesystem::create_directory_symlink(other.Path(), own / "link");
    std::string error;
    Texts folders = ParticipantFolders(
        own.Path(), {other.Path(), own.Path() + "/.", own / "link", other.Path() + "/"}, error);
    EXPECT_EQ(folders, (Texts{other.Path(), own.Path() + "/."}));
    EXPECT_EQ(error, "");
}

TEST(ParticipantFoldersTest, OwnFolderOnlyWhenNoneIsNamed) {
    TempFolder own, other;
    // One `error` serves both calls, which works because neither writes it on success.
    std::string error;
    EXPECT_EQ(ParticipantFolders(own.Path(), {}, error), Texts{own.Path()});
    EXPECT_EQ(ParticipantFolders(own.Path(), {other.Path()}, error), Texts{other.Path()});
    EXPECT_EQ(error, "");
}

TEST(ParticipantFoldersTest, NamesTheFirstFolderItCannotUse) {
    TempFolder own;
    WriteBytes(own / "file", "");
    std::string error;
    EXPECT_EQ(ParticipantFolders(own.Path(), {own / "file", own / "missing"}, error), Texts{});
    EXPECT_EQ(error, "cannot use folder " + own / "file" + ": Not a directory");
}

TEST(OpenQueueFolderTest, CreatesTheFolderAndServesItAlone) {
    TempFolder work;
    QueueFolder first = OpenQueueFolder(work / "UVOC");
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_TRUE(std::filesystem::is_directory(work / "UVOC"));
    QueueFolder second = OpenQueueFolder(work / "UVOC");
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.taken);
    EXPECT_EQ(second.error, "another uvo-console already serves " + work / "UVOC");
    // Assigning an empty QueueFolder releases the first lock, so a new opener succeeds.
    first = QueueFolder();
    EXPECT_TRUE(OpenQueueFolder(work / "UVOC").lock);
}

}  // namespace
}  // namespace forumwright
