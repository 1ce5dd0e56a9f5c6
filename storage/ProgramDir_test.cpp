// ProgramDir() as the program sees it: in an executable of its own, because
// the other storage tests point it elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "storage/Declarations.h"

namespace forumwright {
namespace {

// The folder CMake builds this test into, with any symbolic link resolved
// as the system resolves it for the running executable.
const std::string kBuildFolder = std::filesystem::canonical(FORUMWRIGHT_TEST_FOLDER).string();

TEST(ProgramDirTest, IsTheFolderOfTheRunningExecutable) {
    EXPECT_EQ(ProgramDir(), kBuildFolder);
    EXPECT_EQ(InboxPath("Agorant"), kBuildFolder + "/Agorant");
    EXPECT_EQ(ThreadFilePath(255), kBuildFolder + "/FF.Thread");
}

TEST(ProgramDirTest, IsTheLastChoiceForWorkDir) {
    for (const char* name : {"UVO", "TEMP", "TMP"}) ::unsetenv(name);
    ResolveConsolePaths();
    EXPECT_EQ(WorkDir(), kBuildFolder);
    EXPECT_EQ(QueueFile(), kBuildFolder + "/UVOC/Input.POF");
}

}  // namespace
}  // namespace forumwright
