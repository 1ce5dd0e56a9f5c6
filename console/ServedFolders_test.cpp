/*
 * Tests the Result-returning setup: participant folders are kept once each by identity, the own
 * folder is used only when none is named, the first unusable folder fails the call, and a held
 * queue lock refuses a second opener until it is released.
 */
#include "console/ServedFolders.h"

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
    Result<Texts> folders = ParticipantFolders(
        own.Path(), {other.Path(), own.Path() + "/.", own / "link", other.Path() + "/"});
    ASSERT_TRUE(folders.ok()) << folders.status().cause();
    EXPECT_EQ(*folders, (Texts{other.Path(), own.Path() + "/."}));
}

TEST(ParticipantFoldersTest, OwnFolderOnlyWhenNoneIsNamed) {
    TempFolder own, other;
    for (const Texts& named : {Texts{}, Texts{other.Path()}}) {
        Result<Texts> folders = ParticipantFolders(own.Path(), named);
        ASSERT_TRUE(folders.ok()) << folders.status().cause();
        EXPECT_EQ(*folders, named.empty() ? Texts{own.Path()} : named);
    }
}

TEST(ParticipantFoldersTest, NamesTheFirstFolderItCannotUse) {
    TempFolder own;
    WriteBytes(own / "file", "");
    // Both folders are unusable, but the file comes first, so its message is the one given.
    Result<Texts> folders = ParticipantFolders(own.Path(), {own / "file", own / "missing"});
    EXPECT_FALSE(folders.ok());
    EXPECT_EQ(folders.status().cause(), "cannot use folder " + own / "file" + ": Not a directory");
}

TEST(OpenQueueFolderTest, CreatesTheFolderAndServesItAlone) {
    TempFolder work;
    Result<OpenFile> first = OpenQueueFolder(work / "UVOC");
    ASSERT_TRUE(first.ok()) << first.status().cause();
    EXPECT_TRUE(*first);
    EXPECT_TRUE(std::filesystem::is_directory(work / "UVOC"));
    Result<OpenFile> second = OpenQueueFolder(work / "UVOC");
    EXPECT_FALSE(second.ok());
    EXPECT_TRUE(second.status().taken());
    EXPECT_EQ(second.status().cause(), "another uvo-console already serves " + work / "UVOC");
    // Replacing the first result closes its lock, after which the folder can be opened again.
    first = Result<OpenFile>(OpenFile());
    EXPECT_TRUE(OpenQueueFolder(work / "UVOC").ok());
}

}  // namespace
}  // namespace forumwright
