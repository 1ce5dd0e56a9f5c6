/*
 * Table-driven tests of CheckOwnFolder. Each case plants a folder with a given mode, a file, a
 * link or nothing under a fresh temporary folder, and may hand it to another user. Each then
 * checks the returned Status and what is left on disk. The cases with another owner run only as
 * root.
 */
#include "storage/OwnFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/ChildProcess.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;

const std::string kWritable =
    "other users may write to it (mode %); chmod 700 makes it yours alone";

// Writable("770") gives the refusal text with "770" in place of its one %.
std::string Writable(const std::string& mode) {
    std::string text = kWritable;
    return text.replace(text.find('%'), 1, mode);
}

// What may stand where the console's folder belongs, and what the check
// must say of it (empty: the folder may be used).
struct Case {
    const char* label;
    const char* made;  // "folder", "file", "link", "none", "no parent"
    mode_t mode;
    bool nobodys;  // chowned to another user
    std::string refusal;
};

void Check(const Case& c) {
    SCOPED_TRACE(c.label);
    TempFolder root;
    std::string folder = root / "UVOC";
    std::string made = c.made;
    // The parent is never made, so mkdir fails with ENOENT, and the last check confirms that no
    // parent was created.
    if (made == "no parent") folder = root / "missing/UVOC";
    bool planted = true;
    if (made == "folder") {
        // chmod after mkdir because mkdir's mode is cut by the umask, so 0755 or 01777 would
        // otherwise not be what is planted.
        planted = ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), c.mode) == 0;
    } else if (made == "file") {
        testing::WriteBytes(folder, "");
    } else if (made == "link") {
        planted = ::mkdir((root / "real").c_str(), 0700) == 0 &&
                  ::symlink((root / "real").c_str(), folder.c_str()) == 0;
    }
    if (c.nobodys)
        planted = planted && ::lchown(folder.c_str(), testing::kNobody, testing::kNobody) == 0;
    ASSERT_TRUE(planted);

    Status checked = CheckOwnFolder(folder);
    // An empty refusal means Ok with an empty cause; any other refusal must match the whole cause
    // text, folder path included.
    EXPECT_EQ(checked.ok(), c.refusal.empty());
    EXPECT_EQ(checked.cause(),
              c.refusal.empty() ? "" : "cannot use folder " + folder + ": " + c.refusal);
    struct stat status;
    if (made == "none") {
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
    if (made == "folder") {
        // Refused or not, the folder is left as it was.
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(testing::Exists(root / "missing"), false);
}

TEST(OwnFolderTest, TakesTheUsersOwnFolderAndMakesAMissingOne) {
    // 0755 and 0500 pass because only group or other write bits refuse, and sticky 01777 is
    // refused like 0777.
    const Case cases[] = {
        {"missing", "none", 0, false, ""},
        {"0700", "folder", 0700, false, ""},
        {"0755", "folder", 0755, false, ""},
        {"read-only", "folder", 0500, false, ""},
        {"writable by the group", "folder", 0770, false, Writable("770")},
        {"writable by all", "folder", 0777, false, Writable("777")},
        {"writable by all, sticky", "folder", 01777, false, Writable("777")},
        {"a link to a folder of the user's", "link", 0, false,
         "it is a symbolic link, not a folder of its own"},
        {"a file", "file", 0, false, "Not a directory"},
        {"in a missing folder", "no parent", 0, false, "No such file or directory"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(OwnFolderTest, RefusesAnotherUsersFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const Case cases[] = {
        {"another user's, 0700", "folder", 0700, true, "it belongs to another user (uid 65534)"},
        {"another user's, writable by all", "folder", 0777, true,
         "it belongs to another user (uid 65534)"},
        {"another user's link to a folder of the user's", "link", 0, true,
         "it is a symbolic link, not a folder of its own"},
    };
    for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace forumwright
