// The drop and the append where the file system gets in the way: a
// read-only or full one, another file system for the scratch file, an inbox
// that cannot be read. Each case that needs a mount or another user runs in
// a child process with a mount namespace of its own, so nothing outside the
// child sees the mounts, and is skipped where the machine refuses them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/ChildProcess.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ChildOutcome;
using testing::FileNames;
using testing::ReadBytes;
using testing::RunInChild;
using testing::TempFolder;
using testing::WriteBytes;
using Names = std::vector<std::string>;

const std::string kInbox = "--- A\r\nfirst\r\n--- B\r\n" + std::string(20000, 'r') + "\r\n";
const std::string kRest = "--- B\r\n" + std::string(20000, 'r') + "\r\n";

// "" when `names` are what is expected, else a line saying what differs.
std::string Compare(const std::string& what, const Names& names, const Names& expected) {
    if (names == expected) return "";
    std::string text = what + " holds:";
    for (const std::string& name : names) text += " " + name;
    return text + "\n";
}

std::string CompareBytes(const std::string& path, const std::string& expected) {
    std::string bytes = ReadBytes(path);
    if (bytes == expected) return "";
    return path + " holds " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(expected.size()) + " expected\n";
}

class DropFailureTest : public ::testing::Test {
  protected:
    static void Expect(const ChildOutcome& outcome, const std::string& label) {
        // The rest of the test still runs: a case that the machine allows
        // can still fail it.
        if (outcome.skipped) {
            GTEST_SKIP() << label << ": " << outcome.message;
        }
        EXPECT_EQ(outcome.message, "") << label;
    }
    // Reads and drops the inbox's first entry; what the child finds wrong.
    std::string DropExpecting(const std::string& after, const Names& workDirNames) {
        DropFirstEntry(inbox_, ReadFirstEntry(inbox_), work_.Path());
        return CompareBytes(inbox_, after) +
               Compare("the inbox's folder", FileNames(folder_.Path()), {"inbox"}) +
               Compare("WorkDir", FileNames(work_.Path()), workDirNames);
    }

    TempFolder work_;
    TempFolder folder_;
    std::string inbox_ = folder_ / "inbox";
};

TEST_F(DropFailureTest, ScratchElsewhereOrNowhereStillCompletes) {
    struct Case {
        const char* label;
        std::function<void(const std::string& work, const std::string& folder)> mount;
        // How many copies of the rest the drop writes.
        int copies;
    } cases[] = {
        // The scratch file goes beside the inbox at once.
        {"WorkDir on a tmpfs of its own",
         [](const std::string& work, const std::string&) { testing::MountTmpfs(work, 1 << 20); },
         1},
        // Two mounts of one file system: rename refuses (EXDEV) though the
        // device is the same, so only the rename shows it.
        {"WorkDir a bind mount of the inbox's folder",
         [](const std::string& work, const std::string& folder) {
             testing::BindMount(folder, work);
         },
         2},
        // No scratch file can be made there: it goes beside the inbox.
        {"WorkDir read-only",
         [](const std::string& work, const std::string&) {
             testing::MountTmpfs(work, 1 << 20, true);
         },
         1},
    };
    for (const Case& c : cases) {
        WriteBytes(inbox_, kInbox);
        Expect(RunInChild([&] {
                   testing::EnterPrivateMountNamespace();
                   c.mount(work_.Path(), folder_.Path());
                   bool bound = FileNames(work_.Path()) == Names{"inbox"};
                   long long before = testing::IoCount("wchar:");
                   std::string wrong = DropExpecting(kRest, bound ? Names{"inbox"} : Names{});
                   // Whole copies of the rest; a sanitizer may write a few bytes more.
                   long long copies =
                       (testing::IoCount("wchar:") - before) / static_cast<long long>(kRest.size());
                   if (before >= 0 && copies != c.copies) {
                       wrong += "wrote " + std::to_string(copies) + " copies of the rest\n";
                   }
                   return wrong;
               }),
               c.label);
    }
}

TEST_F(DropFailureTest, FullFileSystemLeavesTheInboxAsItWas) {
    struct Case {
        const char* label;
        bool workDirOnTheFullFileSystem;
    } cases[] = {{"WorkDir on the full file system", true}, {"WorkDir elsewhere", false}};
    for (const Case& c : cases) {
        Expect(RunInChild([&] {
                   testing::EnterPrivateMountNamespace();
                   testing::MountTmpfs(folder_.Path(), 256 << 10);
                   WriteBytes(inbox_, kInbox);
                   std::string work =
                       c.workDirOnTheFullFileSystem ? folder_ / "work" : work_.Path();
                   ::mkdir(work.c_str(), 0700);
                   testing::FillFileSystem(folder_.Path());
                   if (DropFirstEntry(inbox_, ReadFirstEntry(inbox_), work) != DropResult::Failed) {
                       return std::string("the drop did not say it failed\n");
                   }
                   return CompareBytes(inbox_, kInbox) + Compare("WorkDir", FileNames(work), {});
               }),
               c.label);
    }
}

TEST_F(DropFailureTest, AppendOnAFullFileSystemLeavesTheFileAsItWas) {
    Expect(RunInChild([&] {
               testing::EnterPrivateMountNamespace();
               testing::MountTmpfs(folder_.Path(), 256 << 10);
               WriteBytes(inbox_, kInbox);
               testing::FillFileSystem(folder_.Path());
               if (AppendEntry(inbox_, std::string(64 << 10, 'x')).ok()) {
                   return std::string("AppendEntry did not fail\n");
               }
               return CompareBytes(inbox_, kInbox);
           }),
           "full file system");
}

TEST_F(DropFailureTest, UnreadableInboxIsLeftAsItWas) {
    WriteBytes(inbox_, kInbox);
    ::chmod(inbox_.c_str(), 0);
    for (const std::string& folder : {work_.Path(), folder_.Path()}) ::chmod(folder.c_str(), 0777);
    // What a reader that could read it saw, so that the drop has an entry
    // to remove; the drop itself runs as a user that cannot read the file.
    FirstEntry seen = ReadFirstEntry(inbox_);
    Expect(RunInChild([&] {
               testing::BecomeNobody();
               if (ReadFirstEntry(inbox_).length != 0) return std::string("the inbox was read\n");
               if (DropFirstEntry(inbox_, seen, work_.Path()) != DropResult::Failed) {
                   return std::string("the drop did not say it failed\n");
               }
               return std::string();
           }),
           "unreadable inbox");
    EXPECT_EQ(ReadBytes(inbox_), kInbox);
    EXPECT_EQ(FileNames(work_.Path()), Names());
    EXPECT_EQ(FileNames(folder_.Path()), Names{"inbox"});
}

}  // namespace
}  // namespace forumwright
