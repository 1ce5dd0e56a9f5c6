#include "storage/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/OpenFile.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::EntryTexts;
using testing::Exists;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WatchedForCloses;
using testing::WriteBytes;

class FileTest : public ::testing::Test {
  protected:
    std::string Inbox(const std::string& bytes) {
        WriteBytes(folder_ / "inbox", bytes);
        return folder_ / "inbox";
    }
    DropResult ReadThenDrop(const std::string& path) {
        return DropFirstEntry(path, ReadFirstEntry(path), work_.Path());
    }

    TempFolder work_;
    TempFolder folder_;
};

TEST(EntryStampTest, HexOfHundredths) {
    struct Case {
        unsigned long hundredths;
        const char* stamp;
    } cases[] = {{0, "0"}, {255, "FF"}, {1000, "3E8"}, {360000, "57E40"}, {8639999, "83D5FF"}};
    for (const Case& c : cases) EXPECT_EQ(EntryStamp(c.hundredths), c.stamp) << c.hundredths;
}

TEST(EntryHeaderTest, FirstThreeCharactersDecide) {
    EXPECT_TRUE(IsEntryHeader("---"));
    EXPECT_TRUE(IsEntryHeader("--- Entry 3E8"));
    EXPECT_TRUE(IsEntryHeader("----------"));
    EXPECT_FALSE(IsEntryHeader("--"));
    EXPECT_FALSE(IsEntryHeader(" ---"));
    EXPECT_FALSE(IsEntryHeader(""));
}

TEST(TidyTextTest, OneLineEndThenSpaces) {
    struct Case {
        const char* given;
        const char* tidied;
    } cases[] = {
        {"a title\r\n", "a title"},
        {"  word \r\n", "word"},
        {"word\r\n\r\n", "word\r\n"},
        {"word\r\n ", "word\r\n"},
        {"word\t", "word\t"},
        {"\r\n", ""},
        {"", ""},
        {"   ", ""},
        {"\tword", "\tword"},
        {"word\n", "word\n"},
        {" in side ", "in side"},
    };
    for (const Case& c : cases) EXPECT_EQ(TidyText(c.given), c.tidied) << '"' << c.given << '"';
}

TEST_F(FileTest, ReadFirstEntryCases) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"empty file", "", "\r\n"},
        {"header only", "--- Entry 0\r\n", ""},
        {"no header", "a\r\nb", "a\r\nb\r\n"},
        {"lines ahead of the first header", "x\r\n--- E\r\ny\r\n--- F\r\nz\r\n", "x\r\ny\r\n"},
        {"one entry", "--- E\r\nMSG; t\r\n", "MSG; t\r\n"},
        {"message line starting with ---", "--- E\r\na\r\n---b\r\nc\r\n", "a\r\n"},
        {"CR alone ends a line", "--- E\r\na\rb\r\n", "a\r\nb\r\n"},
        {"LF alone is part of the line", "--- E\r\na\nb\r\n", "a\nb\r\n"},
        {"CR alone before a header", "--- E\ra\r--- F\rb", "a\r\n"},
        {"empty lines kept", "--- E\r\n\r\n\r\n--- F\r\n", "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFirstEntry(Inbox(c.bytes)).text, c.text) << c.label;
    }
}

TEST_F(FileTest, ReadFirstEntryOfAMissingFileIsOneEmptyLine) {
    FirstEntry entry = ReadFirstEntry(folder_ / "missing");
    EXPECT_EQ(entry.text, "\r\n");
    EXPECT_EQ(entry.length, 0u);
    EXPECT_FALSE(Exists(folder_ / "missing"));
}

TEST_F(FileTest, ReadThenDropCases) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string after;
    } cases[] = {
        {"two entries keep the second", "--- A\r\n1\r\n--- B\r\n2\r\n", "--- B\r\n2\r\n"},
        {"one entry empties the file", "--- A\r\n1\r\n", ""},
        {"no header empties the file", "a\r\nb\r\n", ""},
        {"lines ahead go with the first entry", "x\r\n--- A\r\n1\r\n--- B\r\n", "--- B\r\n"},
        {"kept line ends become CR LF", "--- A\r\n--- B\rx\ny\r--- C\r\nlast",
         "--- B\r\nx\ny\r\n--- C\r\nlast\r\n"},
        {"empty file stays empty", "", ""},
        {"three entries keep two", "--- A\r\n--- B\r\n--- C\r\n", "--- B\r\n--- C\r\n"},
    };
    for (const Case& c : cases) {
        std::string path = Inbox(c.bytes);
        ReadThenDrop(path);
        EXPECT_EQ(ReadBytes(path), c.after) << c.label;
        EXPECT_EQ(FileNames(work_.Path()), std::vector<std::string>()) << c.label;
    }
}

TEST_F(FileTest, DropOnAMissingFileLeavesItEmpty) {
    ReadThenDrop(folder_ / "missing");
    EXPECT_EQ(ReadBytes(folder_ / "missing"), "");
}

TEST_F(FileTest, DropNeverTakesWhatArrivedAfterTheRead) {
    std::string path = folder_ / "inbox";
    FirstEntry seen = ReadFirstEntry(path);
    ASSERT_TRUE(AppendEntry(path, "MSG; new").ok());
    EXPECT_EQ(DropFirstEntry(path, seen, work_.Path()), DropResult::NothingToDrop);
    EXPECT_EQ(ReadFirstEntry(path).text, "MSG; new\r\n");

    seen = ReadFirstEntry(path);
    ASSERT_TRUE(AppendEntry(path, "MSG; second").ok());
    EXPECT_EQ(DropFirstEntry(path, seen, work_.Path()), DropResult::Dropped);
    EXPECT_EQ(ReadFirstEntry(path).text, "MSG; second\r\n");
}

TEST_F(FileTest, DropPassesOverScratchNamesLeftBehind) {
    for (const char* name : {"tmp1.SWP", "tmp2.SWP", "tmp3.SWP", "tmp4.SWP", "tmp5.SWP", "tmp6.SWP",
                             "tmp7.SWP", "tmp8.SWP", "tmp9.SWP"}) {
        WriteBytes(work_ / name, "left");
    }
    std::string path = Inbox("--- A\r\n--- B\r\n");
    ReadThenDrop(path);
    EXPECT_EQ(ReadBytes(path), "--- B\r\n");
    EXPECT_EQ(FileNames(work_.Path()).size(), 9u);
}

// A drop killed between naming its copy and the rename, or whose unlink
// failed, leaves a scratch file that no drop holds: the next drop that meets
// the name removes it. One that a running drop holds locked stays.
TEST_F(FileTest, DropRemovesAScratchFileThatADeadDropLeft) {
    struct Case {
        const char* label;
        const char* content;
        bool held;
        std::vector<std::string> after;
    } cases[] = {
        {"a left copy of an inbox's rest", "--- B\r\nkept\r\n", false, {}},
        {"a left empty copy", "", false, {}},
        {"a copy that a running drop holds", "--- B\r\n", true, {"tmp1.SWP"}},
    };
    for (const Case& c : cases) {
        WriteBytes(work_ / "tmp1.SWP", c.content);
        OpenFile holder(::open((work_ / "tmp1.SWP").c_str(), O_RDONLY | O_CLOEXEC));
        if (c.held) {
            ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0) << c.label;
        }
        std::string path = Inbox("--- A\r\n--- B\r\n");
        EXPECT_EQ(ReadThenDrop(path), DropResult::Dropped) << c.label;
        EXPECT_EQ(ReadBytes(path), "--- B\r\n") << c.label;
        EXPECT_EQ(FileNames(work_.Path()), c.after) << c.label;
        std::remove((work_ / "tmp1.SWP").c_str());
    }
}

TEST_F(FileTest, DropWithoutAScratchFolderGoesThroughTheInboxFolder) {
    std::string path = Inbox("--- A\r\n--- B\r\n");
    EXPECT_EQ(DropFirstEntry(path, ReadFirstEntry(path), work_ / "missing"), DropResult::Dropped);
    EXPECT_EQ(ReadBytes(path), "--- B\r\n");
    EXPECT_EQ(FileNames(folder_.Path()), std::vector<std::string>{"inbox"});
}

// A holder that never lets go (a console stopped half-way through an append)
// costs a few seconds, not the program.
TEST_F(FileTest, AHeldLockIsGivenUpAndTheFileLeftAsItWas) {
    std::string path = Inbox("--- A\r\n--- B\r\n");
    FirstEntry seen = ReadFirstEntry(path);
    OpenFile holder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);

    EXPECT_EQ(DropFirstEntry(path, seen, work_.Path()), DropResult::Failed);
    Status appended = AppendEntry(path, "x");
    EXPECT_FALSE(appended.ok());
    EXPECT_EQ(appended.cause(), "AppendEntry " + path + ": " + std::strerror(appended.error()));
    EXPECT_EQ(ReadBytes(path), "--- A\r\n--- B\r\n");
    EXPECT_EQ(FileNames(work_.Path()), std::vector<std::string>());
}

// An entry that the next header closes is whole whoever holds the lock, so
// it is read at once; one that ends the file may be an append still being
// written, so the read waits for the appender to let go.
TEST_F(FileTest, OnlyAnEntryThatEndsTheFileWaitsForTheLock) {
    std::string path = Inbox("--- A\r\nwhole\r\n--- B\r\n");
    OpenFile holder(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    EXPECT_EQ(ReadFirstEntry(path).text, "whole\r\n");

    path = Inbox("--- A\r\nhal");
    holder = OpenFile(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    FirstEntry read;
    std::thread reader([&] { read = ReadFirstEntry(path); });
    EXPECT_TRUE(WaitUntil([&] { return WatchedForCloses(path); }, std::chrono::seconds(4)));
    ASSERT_EQ(::write(holder.Get(), "f\r\n--- B\r\n", 10), 10);
    holder = OpenFile();
    reader.join();
    EXPECT_EQ(read.text, "half\r\n");
    EXPECT_EQ(read.length, 13u);
}

// A waiter gets the lock once the holder lets go, whether it closes the file
// (what every holder here does, and what the wait wakes on) or only unlocks.
TEST_F(FileTest, AWaitingAppendGoesOnWhenTheHolderLetsGo) {
    for (bool closes : {true, false}) {
        std::string path = Inbox("--- A\r\n");
        OpenFile holder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
        std::thread appender([&] { EXPECT_TRUE(AppendEntry(path, "x").ok()); });
        EXPECT_TRUE(WaitUntil([&] { return WatchedForCloses(path); }, std::chrono::seconds(4)))
            << closes;
        EXPECT_EQ(ReadBytes(path), "--- A\r\n") << closes;
        if (closes) {
            holder = OpenFile();
        } else {
            ::flock(holder.Get(), LOCK_UN);
        }
        appender.join();
        EXPECT_EQ(EntryTexts(ReadBytes(path)), (std::vector<std::string>{"", "x\r\n"})) << closes;
    }
}

// Anything but a plain file under an inbox's name (a pipe would block its
// reader; a link, to a file outside or to one not yet there, would lead
// the operation elsewhere; a folder holds files of its own) is read as no
// entry, and neither the drop nor the append nor a whole read touches it or
// what it leads to: it stays what it was, and no scratch file is left. The
// drop is handed an entry of that very file, so that it has something to
// take away.
TEST_F(FileTest, AnInboxThatIsNoPlainFileIsNeitherReadNorWritten) {
    const std::string outside = "--- Entry 1\r\nSPREAD Agorant:MSG; private\r\n";
    std::string inbox = folder_ / "inbox";
    struct Case {
        const char* label;
        std::function<void()> make;
        // The name the operations are given.
        std::string path;
        mode_t type;
        std::vector<std::string> inside;
        // What the append fails with, where it says.
        std::optional<std::errc> appendError;
    } cases[] = {
        {"a pipe",
         [&] { ASSERT_EQ(::mkfifo(inbox.c_str(), 0600), 0); },
         inbox,
         S_IFIFO,
         {},
         std::nullopt},
        {"a link to a file outside",
         [&] { ASSERT_EQ(::symlink((work_ / "outside").c_str(), inbox.c_str()), 0); },
         inbox,
         S_IFLNK,
         {},
         std::errc::too_many_symbolic_link_levels},
        {"a link to a file not yet there",
         [&] { ASSERT_EQ(::symlink((work_ / "not yet there").c_str(), inbox.c_str()), 0); },
         inbox,
         S_IFLNK,
         {},
         std::errc::too_many_symbolic_link_levels},
        {"a folder",
         [&] {
             ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
             WriteBytes(inbox + "/inside", "x");
         },
         inbox,
         S_IFDIR,
         {"inside"},
         std::nullopt},
        {"a folder named with a trailing slash",
         [&] { ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0); },
         inbox + "/",
         S_IFDIR,
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(inbox);
        WriteBytes(work_ / "outside", outside);
        c.make();
        EXPECT_EQ(ReadFirstEntry(c.path).text, "\r\n");
        struct stat before;
        ASSERT_EQ(::lstat(inbox.c_str(), &before), 0);
        FirstEntry seen{"x\r\n", 3, before.st_dev, before.st_ino};
        EXPECT_EQ(DropFirstEntry(c.path, seen, work_.Path()), DropResult::Failed);
        Status appended = AppendEntry(c.path, "x");
        EXPECT_FALSE(appended.ok()) << "AppendEntry wrote";
        if (c.appendError) {
            EXPECT_EQ(std::error_code(appended.error(), std::generic_category()), *c.appendError);
        }
        EXPECT_FALSE(ReadAll(c.path).ok());
        EXPECT_EQ(ReadBytes(work_ / "outside"), outside);
        EXPECT_EQ(FileNames(work_.Path()), std::vector<std::string>{"outside"});
        EXPECT_EQ(FileNames(folder_.Path()), std::vector<std::string>{"inbox"});
        struct stat after;
        ASSERT_EQ(::lstat(inbox.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.type);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (c.type == S_IFDIR) {
            EXPECT_EQ(FileNames(inbox), c.inside);
        }
    }
}

TEST_F(FileTest, AppendEntryWritesHeaderTextAndLineEnd) {
    std::string path = folder_ / "queue";
    ASSERT_TRUE(AppendEntry(path, "first\r\nsecond").ok());
    ASSERT_TRUE(AppendEntry(path, "").ok());
    std::string bytes = ReadBytes(path);
    std::string::size_type split = bytes.find("\r\nfirst\r\nsecond\r\n--- Entry ");
    ASSERT_NE(split, std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(0, 10), "--- Entry ");
    EXPECT_TRUE(bytes.ends_with("\r\n\r\n")) << bytes;
    for (char c : bytes.substr(10, split - 10)) EXPECT_TRUE(std::isdigit(c) || std::isupper(c));
}

TEST_F(FileTest, AppendEntryJoinsALastLineWithoutEnd) {
    std::string path = Inbox("--- A\r\ntail");
    ASSERT_TRUE(AppendEntry(path, "x").ok());
    EXPECT_EQ(ReadFirstEntry(path).text.substr(0, 14), "tail--- Entry ");
}

TEST_F(FileTest, AppendEntryIntoAMissingFolderFails) {
    Status appended = AppendEntry(folder_ / "UVOC/Input.POF", "x");
    EXPECT_EQ(appended.error(), ENOENT);
    EXPECT_EQ(appended.cause(),
              "AppendEntry " + (folder_ / "UVOC/Input.POF") + ": No such file or directory");
    EXPECT_FALSE(Exists(folder_ / "UVOC"));
}

// Entries appended in one write whose bytes the writer kept: after a kill,
// whether they landed is told from the file, also after the program's drop
// took entries from its front (making line ends CR LF); a write cut short
// is truncated away. Only a file emptied since cannot tell, and reads No.
TEST_F(FileTest, AppendLandedTellsAWrittenBatchFromOneThatWasNot) {
    const std::string before = "--- Entry 10\r\nold one\r\n--- Entry 11\r\nold two\r\n";
    const std::string batch =
        EntryBytes("new one", 20) + EntryBytes("new\rtwo", 20) + EntryBytes("new three", 20);
    const std::string dropped = EntryBytes("new\r\ntwo", 20) + EntryBytes("new three", 20);
    struct Case {
        const char* name;
        std::size_t written;  // bytes of the batch that reached the file
        int drops;            // entries the program dropped since
        Landed landed;
        std::string after;  // the file once looked at
    } cases[] = {
        {"not written", 0, 0, Landed::No, before},
        {"written", batch.size(), 0, Landed::Yes, before + batch},
        {"written, one dropped", batch.size(), 1, Landed::Yes,
         "--- Entry 11\r\nold two\r\n" + EntryBytes("new one", 20) + dropped},
        {"written, three dropped", batch.size(), 3, Landed::Yes, dropped},
        {"written, all dropped", batch.size(), 5, Landed::No, ""},
        {"not written, one dropped", 0, 1, Landed::No, "--- Entry 11\r\nold two\r\n"},
        {"cut short in an entry", 30, 0, Landed::No, before},
        {"cut short after an entry", EntryBytes("new one", 20).size(), 0, Landed::No, before},
    };
    for (const Case& c : cases) {
        std::string inbox = Inbox(before);
        AppendStart start;
        ASSERT_TRUE(AppendBytes(inbox, "", [&](const AppendStart& at) {
                        start = at;
                        return Status::Ok();
                    }).ok());
        WriteBytes(inbox, before + batch.substr(0, c.written));
        for (int drop = 0; drop < c.drops; ++drop) ReadThenDrop(inbox);
        EXPECT_EQ(AppendLanded(inbox, start, batch), c.landed) << c.name;
        EXPECT_EQ(ReadBytes(inbox), c.after) << c.name;
    }
    std::remove((folder_ / "inbox").c_str());
    EXPECT_EQ(AppendLanded(folder_ / "inbox", {}, batch), Landed::No);
}

TEST_F(FileTest, AppendBytesWritesEntriesAsAppendEntryDoes) {
    std::string inbox = Inbox("--- Entry 1\r\nfirst\r\n");
    AppendStart start;
    ASSERT_TRUE(AppendBytes(inbox, EntryBytes("a", 255) + EntryBytes("b\rc", 255),
                            [&](const AppendStart& at) {
                                start = at;
                                return Status::Ok();
                            })
                    .ok());
    EXPECT_EQ(ReadBytes(inbox),
              "--- Entry 1\r\nfirst\r\n--- Entry FF\r\na\r\n--- Entry FF\r\nb\rc\r\n");
    struct stat status;
    ASSERT_EQ(::stat(inbox.c_str(), &status), 0);
    EXPECT_EQ(start.inode, status.st_ino);
    EXPECT_EQ(start.size, 20u);
    // A failure from `before` ends the append before any byte, and is given back.
    Status refused = AppendBytes(inbox, EntryBytes("d", 1), [](const AppendStart&) {
        return Status::Failed("no record", ENOSPC);
    });
    EXPECT_EQ(refused.cause(), "no record");
    EXPECT_EQ(refused.error(), ENOSPC);
    EXPECT_EQ(EntryTexts(ReadBytes(inbox)).size(), 3u);
}

TEST_F(FileTest, ReadAllCases) {
    EXPECT_EQ(testing::Must(ReadAll(Inbox("--- A\r\nx\ry\nz"))), "--- A\r\nx\r\ny\nz\r\n");
    EXPECT_EQ(testing::Must(ReadAll(Inbox(""))), "");
    Result<std::string> missing = ReadAll(folder_ / "missing");
    EXPECT_EQ(missing.status().cause(),
              "ReadAll " + (folder_ / "missing") + ": No such file or directory");
    EXPECT_FALSE(ReadAll(folder_.Path()).ok());
}

}  // namespace
}  // namespace forumwright
