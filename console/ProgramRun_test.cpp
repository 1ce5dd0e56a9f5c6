#include "console/ProgramRun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "storage/FileLock.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;

// A process that holds the folder as the program does, until it is killed.
pid_t HoldInChild(const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        OpenFile lock = LockFolder(folder);
        char held = lock ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    bool ok = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
    return ok ? child : -1;
}

void End(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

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
    pid_t first = HoldInChild(folder.Path());
    ASSERT_GT(first, 0);
    std::string run = ProgramRun(folder.Path());
    EXPECT_EQ(run.rfind(std::to_string(first) + "-", 0), 0u) << run;
    EXPECT_EQ(ProgramRun(folder.Path()), run);
    End(first);
    EXPECT_EQ(ProgramRun(folder.Path()), "");
    pid_t second = HoldInChild(folder.Path());
    ASSERT_GT(second, 0);
    EXPECT_NE(ProgramRun(folder.Path()), run);
    EXPECT_NE(ProgramRun(folder.Path()), "");
    End(second);
}

}  // namespace
}  // namespace forumwright
