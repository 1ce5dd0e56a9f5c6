// ProgramDir() as the program sees it: the folder of the running test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "storage/Declarations.h"

namespace forumwright {
namespace {

// The folder CMake builds this test into, with any symbolic link resolved
// as the system resolves it for the running executable.
const std::string kBuildFolder = std::filesystem::canonical(FORUMWRIGHT_TEST_FOLDER).string();

TEST(ProgramDirTest, IsTheFolderOfTheRunningExecutable) { EXPECT_EQ(ProgramDir(), kBuildFolder); }

TEST(ProgramDirTest, IsTheLastChoiceForWorkDir) {
    for (const char* name : {"UVO", "TEMP", "TMP"}) ::unsetenv(name);
    Declarations places = ResolveDeclarations();
    EXPECT_EQ(places.ProgramDir, kBuildFolder);
    EXPECT_EQ(places.WorkDir, kBuildFolder);
    EXPECT_EQ(places.QueueFile, kBuildFolder + "/UVOC/Input.POF");
}

TEST(ProgramDirTest, TheEnvironmentChoosesWorkDir) {
    ::setenv("UVO", "/u", 1);
    EXPECT_EQ(ResolveDeclarations().WorkDir, "/u");
    ::unsetenv("UVO");
}

}  // namespace
}  // namespace forumwright
