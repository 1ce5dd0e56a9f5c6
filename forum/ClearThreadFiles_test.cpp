#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "forum/ClearThreadFiles.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

using Names = std::vector<std::string>;

// Waits, at most ten seconds, until `folder` holds exactly `names`.
bool FolderComesToHold(const std::string& folder, const Names& names) {
    return testing::WaitUntil([&] { return FileNames(folder) == names; }, std::chrono::seconds(10));
}

// Sets an environment variable for the test's length.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* former = ::getenv(name);
        if (former != nullptr) former_ = former;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { ::setenv(name_, former_.c_str(), 1); }

  private:
    const char* name_;
    std::string former_;
};

// Fills `folder` with files the deletion must take and files it must leave,
// and gives the names that must stay.
Names FillProgramFolder(const std::string& folder) {
    for (const char* name : {"0.Thread", "1F.THREAD", "7ffe.thread", "Agorant.tHrEaD", ".thread",
                             "Agorant", "0.Thread.bak", "thread", "0Thread", "notes.txt"}) {
        WriteBytes(folder + "/" + name, "--- Entry 1\r\n");
    }
    ::mkdir((folder + "/sub.thread").c_str(), 0777);
    WriteBytes(folder + "/sub.thread/1.Thread", "");
    return {"0.Thread.bak", "0Thread", "Agorant", "notes.txt", "sub.thread", "thread"};
}

// Both deletions, the one at exit and the one at start, take the same names
// of the program folder and nothing else; the one at start has done so when
// it returns. A link named like a thread file is no plain file: it stays,
// and so does what it points at.
TEST(ClearThreadFilesTest, DeletesThreadFilesOfTheProgramFolderOnly) {
    struct Deletion {
        const char* label;
        std::function<bool(const std::string& program, const Names& kept)> run;
    };
    const Deletion deletions[] = {
        {"at exit",
         [](const std::string& program, const Names& kept) {
             return ClearThreadFiles(program).ok() && FolderComesToHold(program, kept);
         }},
        {"at start",
         [](const std::string& program, const Names& kept) {
             RemoveThreadFiles(program);
             return FileNames(program) == kept;
         }},
    };
    for (const Deletion& deletion : deletions) {
        for (const char* name :
             {"with space; and semicolon", "quote's \"here\" $(true) *", "-dash"}) {
            SCOPED_TRACE(std::string(deletion.label) + ", folder " + name);
            TempFolder root;
            std::string program = root / name;
            ASSERT_EQ(::mkdir(program.c_str(), 0777), 0);
            Names kept = FillProgramFolder(program);
            WriteBytes(root / "outside", "kept bytes");
            ASSERT_EQ(::symlink((root / "outside").c_str(), (program + "/2.Thread").c_str()), 0);
            kept.push_back("2.Thread");
            std::ranges::sort(kept);
            // The folder names cut at a space or a semicolon, as a shell would.
            ::mkdir((root / "with").c_str(), 0777);
            WriteBytes(root / "with/0.Thread", "");
            WriteBytes(root / "0.Thread", "");

            EXPECT_TRUE(deletion.run(program, kept));
            EXPECT_EQ(FileNames(program + "/sub.thread"), Names{"1.Thread"});
            EXPECT_TRUE(Exists(root / "with/0.Thread"));
            EXPECT_TRUE(Exists(root / "0.Thread"));
            EXPECT_EQ(ReadBytes(root / "outside"), "kept bytes");
        }
    }
}

TEST(ClearThreadFilesTest, RelativeFolderWithLeadingDash) {
    TempFolder root;
    ASSERT_EQ(::mkdir((root / "-maxdepth").c_str(), 0777), 0);
    Names kept = FillProgramFolder(root / "-maxdepth");
    std::string former = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(root.Path().c_str()), 0);
    Status started = ClearThreadFiles("-maxdepth");
    ASSERT_EQ(::chdir(former.c_str()), 0);
    ASSERT_TRUE(started.ok()) << started.cause();
    EXPECT_TRUE(FolderComesToHold(root / "-maxdepth", kept));
}

TEST(ClearThreadFilesTest, RemoveThreadFilesInAMissingFolderDoesNothing) {
    TempFolder root;
    RemoveThreadFiles(root / "missing");
    EXPECT_EQ(FileNames(root.Path()), Names{});
}

// A find that waits for a go-ahead file before it runs, so the test can see
// that ClearThreadFiles has returned while the deletion has not yet begun.
TEST(ClearThreadFilesTest, ReturnsBeforeTheDeletionAndLeavesNoChild) {
    TempFolder program;
    TempFolder tools;
    WriteBytes(program / "0.Thread", "");
    std::string realPath = ::getenv("PATH");
    WriteBytes(tools / "find",
               "#!/bin/sh\n"
               "for i in $(seq 1000); do [ -e \"" +
                   tools / "go" +
                   "\" ] && break; sleep 0.01; done\n"
                   "printf '%s\\n' \"$@\" > \"" +
                   tools / "arguments" +
                   "\"\n"
                   "PATH='" +
                   realPath + "' exec find \"$@\"\n");
    ASSERT_EQ(::chmod((tools / "find").c_str(), 0755), 0);
    ScopedVariable path("PATH", tools.Path() + ":" + realPath);

    Status started = ClearThreadFiles(program.Path());
    ASSERT_TRUE(started.ok()) << started.cause();
    EXPECT_TRUE(Exists(program / "0.Thread"));
    EXPECT_FALSE(Exists(tools / "arguments"));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    WriteBytes(tools / "go", "");
    EXPECT_TRUE(FolderComesToHold(program.Path(), {}));
    EXPECT_TRUE(FolderComesToHold(tools.Path(), {"arguments", "find", "go"}));
    EXPECT_EQ(ReadBytes(tools / "arguments"),
              program.Path() + "\n-maxdepth\n1\n-type\nf\n-iname\n*.thread\n-delete\n");
}

TEST(ClearThreadFilesTest, FalseWhenFindCannotBeStarted) {
    TempFolder program;
    TempFolder emptyPath;
    WriteBytes(program / "0.Thread", "");
    ScopedVariable path("PATH", emptyPath.Path());
    Status started = ClearThreadFiles(program.Path());
    EXPECT_FALSE(started.ok());
    EXPECT_EQ(started.error(), ENOENT);
    EXPECT_EQ(started.cause(),
              "cannot start the deletion of the thread files: No such file or directory");
    EXPECT_TRUE(Exists(program / "0.Thread"));
}

}  // namespace
}  // namespace forumwright
