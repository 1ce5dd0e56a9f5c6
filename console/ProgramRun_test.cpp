#include "console/ProgramRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "storage/FileLock.h"
#include "tests/ChildProcess.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::FolderHolder;
using testing::TempFolder;

// Only an exclusive lock on the folder itself is a run; each holder is
// another run, and none once it has ended; looking takes no lock.
TEST(ProgramRunTest, TheHolderOfTheFoldersLockIsTheRun) {
    TempFolder folder, other;
    EXPECT_EQ(ProgramRun(folder.Path()), "");
    EXPECT_EQ(ProgramRun(folder / "missing"), "");
    {
        OpenFile shared = LockFolder(folder.Path(), LOCK_SH);
        ASSERT_TRUE(shared);
        EXPECT_EQ(ProgramRun(folder.Path()), "");
    }
    {
        OpenFile mine = LockFolder(folder.Path());
        ASSERT_TRUE(mine);
        std::string run = ProgramRun(folder.Path());
        EXPECT_EQ(run.rfind(std::to_string(::getpid()) + "-", 0), 0u) << run;
        EXPECT_EQ(ProgramRun(other.Path()), "");
    }
    FolderHolder first(folder.Path());
    std::string run = ProgramRun(folder.Path());
    EXPECT_EQ(run.rfind(std::to_string(first.Pid()) + "-", 0), 0u) << run;
    EXPECT_EQ(ProgramRun(folder.Path()), run);
    first.End();
    EXPECT_EQ(ProgramRun(folder.Path()), "");
    FolderHolder second(folder.Path());
    EXPECT_NE(ProgramRun(folder.Path()), run);
    EXPECT_NE(ProgramRun(folder.Path()), "");
}

}  // namespace
}  // namespace forumwright
