/*
 * Checks name forming and recognition against tables, SpoolSerial's insistence on one spelling per
 * serial, InboxPath's case-insensitive lookup in real temporary folders, CheckInbox on each kind
 * of directory entry, and the limits of machine names. Each table test streams a label or name
 * into its failure message so a failing case can be identified.
 */
#include "storage/Names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

// The cases cover the digit boundaries 9/10 and 15/16, zero, and the largest unsigned long long.
// An empty folder still gets its "/" separator.
TEST(NamesTest, FormsEveryNameTheSystemUses) {
    struct Case {
        std::string formed;
        const char* expected;
    } cases[] = {
        {HexNumber(0), "0"},
        {HexNumber(0xFF), "FF"},
        {HexNumber(0x83D5FF), "83D5FF"},
        {HexNumber(~0ULL), "FFFFFFFFFFFFFFFF"},
        {ThreadFileName(0), "0.Thread"},
        {ThreadFileName(9), "9.Thread"},
        {ThreadFileName(10), "A.Thread"},
        {ThreadFileName(15), "F.Thread"},
        {ThreadFileName(16), "10.Thread"},
        {ThreadFileName(255), "FF.Thread"},
        {ThreadFileName(4096), "1000.Thread"},
        {ThreadFileName(32766), "7FFE.Thread"},
        {ThreadFilePath("/p", 255), "/p/FF.Thread"},
        {ThreadFilePath("", 0), "/0.Thread"},
        {ScratchFileName(1), "tmp1.SWP"},
        {ScratchFileName(0x1000), "tmp1000.SWP"},
        {SpoolFileName(1), "Spool1.POF"},
        {SpoolFileName(0x1F), "Spool1F.POF"},
        {AsciiUpper("Agorant é 1;"), "AGORANT é 1;"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.formed, c.expected) << c.expected;
}

// Only the names SpoolFileName forms, spelt as it spells them, are spools.
TEST(NamesTest, SpoolSerials) {
    // The rejected names cover a leading zero, a lower-case digit, no digits, a wrong-case prefix
    // or suffix, trailing text, 17 digits, and the queue and mark files. "Spool0.POF" is accepted
    // because HexNumber(0) is "0".
    struct Case {
        const char* name;
        std::optional<unsigned long long> serial;
    } cases[] = {
        {"Spool1.POF", 1},
        {"Spool1F.POF", 0x1F},
        {"SpoolFFFFFFFFFFFFFFFF.POF", ~0ULL},
        {"Spool0.POF", 0},
        {"Spool01.POF", std::nullopt},
        {"Spool1f.POF", std::nullopt},
        {"Spool.POF", std::nullopt},
        {"spool1.POF", std::nullopt},
        {"Spool1.pof", std::nullopt},
        {"Spool1.POF.bak", std::nullopt},
        {"Spool10000000000000000.POF", std::nullopt},
        {"Spool.mark", std::nullopt},
        {"Input.POF", std::nullopt},
    };
    // Comparing optionals makes nullopt equal nullopt, so each rejection is checked as strictly as
    // each serial.
    for (const Case& c : cases) EXPECT_EQ(SpoolSerial(c.name), c.serial) << c.name;
}

// What each test of a name makes of it. Every name the system forms must
// pass its own test and fail the inbox test; a forum may be called anything
// else.
TEST(NamesTest, RecognisesEveryNameTheSystemUses) {
    // In each case at most one flag is true: a name the system forms fails the inbox test.
    struct Case {
        std::string name;
        bool inbox, thread, scratch;
    } cases[] = {
        {"Agorant", true, false, false},
        {"My forum", true, false, false},
        {" spaced ", true, false, false},
        {"-dash", true, false, false},
        {"...", true, false, false},
        {".hidden", true, false, false},
        {"uvo-console", true, false, false},
        {"Agorant.thread", true, false, false},
        {".thread", true, false, false},
        {"0.Thread.bak", true, false, false},
        {"G.Thread", true, false, false},
        {"tmp.SWP", true, false, false},
        {"tmpX1.SWP", true, false, false},
        {"1tmp.SWP", true, false, false},
        {"", false, false, false},
        {".", false, false, false},
        {"..", false, false, false},
        {"/", false, false, false},
        {"a/b", false, false, false},
        {"Agorant/", false, false, false},
        {std::string("Agorant\0x", 9), false, false, false},
        {ThreadFileName(0), false, true, false},
        {ThreadFileName(32766), false, true, false},
        {"ff.THREAD", false, true, false},
        {"0123456789abcdef.thread", false, true, false},
        {ScratchFileName(1), false, false, true},
        {ScratchFileName(255), false, false, true},
        {"TMP1a.swp", false, false, true},
    };
    // Near misses stay inbox names: "G.Thread" has a non-hex digit, "tmp.SWP" has no digits, and
    // "0.Thread.bak" does not end in the suffix. The NUL case is built with length 9 so the NUL
    // stays inside the name.
    for (const Case& c : cases) {
        EXPECT_EQ(IsInboxName(c.name), c.inbox) << "inbox: " << c.name;
        EXPECT_EQ(IsThreadFileName(c.name), c.thread) << "thread: " << c.name;
        EXPECT_EQ(IsScratchFileName(c.name), c.scratch) << "scratch: " << c.name;
    }
}

// "[" and "{" differ by 0x20, as 'A' and 'a' do, but they are not letters, so they stay unequal.
TEST(NamesTest, AsciiCaseOnly) {
    EXPECT_TRUE(EqualIgnoringAsciiCase("Agorant", "aGORANT"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("Agorant", "Agoran"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("é", "É"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("[", "{"));
}

// Each case gets a fresh folder of empty files. An exact match wins over case variants, and among
// variants the first in byte order wins. Spaces are part of the name, so " Agorant" does not meet
// "Agorant". Non-ASCII bytes must match exactly: the last case differs from the existing name in
// its final bytes, so the typed name is kept.
TEST(InboxPathTest, MeetsANameThatDiffersInCase) {
    struct Case {
        Texts existing;
        const char* typed;
        const char* chosen;
    } cases[] = {
        {{}, "Agorant", "Agorant"},
        {{"agorant"}, "Agorant", "agorant"},
        {{"Agorant", "AGORANT"}, "Agorant", "Agorant"},
        {{"agorant", "AGORANT"}, "Agorant", "AGORANT"},
        {{"Agoranta", "gorant"}, "Agorant", "Agorant"},
        {{" Agorant "}, " agorant ", " Agorant "},
        {{"Agorant"}, " Agorant", " Agorant"},
        {{"Forum_\xC3\xA9"}, "forum_\xC3\xA9", "Forum_\xC3\xA9"},
        {{"Forum_\xC3\xA9"}, "FORUM_\xC3\x89", "FORUM_\xC3\x89"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        for (const std::string& name : c.existing) WriteBytes(folder / name, "");
        EXPECT_EQ(InboxPath(folder.Path(), c.typed), folder / c.chosen) << c.typed;
    }
}

// The folder cannot be listed, so the lookup falls back to the typed name.
TEST(InboxPathTest, AFolderThatCannotBeListedGivesTheNameAsTyped) {
    EXPECT_EQ(InboxPath("/no/such/folder", "agorant"), "/no/such/folder/agorant");
}

// Mode 0610 sets only the group execute bit, which is enough to refuse the file. "dangling" points
// at a missing target, yet it is refused as a link because CheckInbox never follows it. "missing"
// is never created.
TEST(CheckInboxTest, OnlyAMissingOrPlainNonExecutableFileIsAnInbox) {
    TempFolder folder;
    WriteBytes(folder / "plain", "");
    WriteBytes(folder / "program", "");
    ASSERT_EQ(::chmod((folder / "program").c_str(), 0755), 0);
    WriteBytes(folder / "group-executable", "");
    ASSERT_EQ(::chmod((folder / "group-executable").c_str(), 0610), 0);
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0666), 0);
    ASSERT_EQ(::symlink((folder / "plain").c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "gone").c_str(), (folder / "dangling").c_str()), 0);
    struct Case {
        const char* name;
        const char* refusal;
    } cases[] = {
        {"missing", ""},
        {"plain", ""},
        {"program", "an executable file"},
        {"group-executable", "an executable file"},
        {"folder", "not a regular file"},
        {"pipe", "not a regular file"},
        {"link", "a symbolic link"},
        {"dangling", "a symbolic link"},
    };
    for (const Case& c : cases) {
        Status checked = CheckInbox(folder / c.name);
        // A refusal text of "" means Ok is expected, and the test also expects an Ok status to
        // carry an empty cause.
        EXPECT_EQ(checked.ok(), std::string(c.refusal).empty()) << c.name;
        EXPECT_EQ(checked.cause(), c.refusal) << c.name;
    }
}

// 64 characters pass and 65 fail. A dot, a space, "*", ">", "/" or a lone non-ASCII byte each
// makes a name bad.
TEST(NamesTest, MachineNames) {
    for (std::string good :
         std::vector<std::string>{"a", "alpha-2", "Office_PC", std::string(64, 'm')}) {
        EXPECT_TRUE(IsMachineName(good)) << good;
    }
    for (std::string bad : std::vector<std::string>{"", "a.b", "a b", "a*", "a>", "\xE9",
                                                    std::string(65, 'm'), "a/b"}) {
        EXPECT_FALSE(IsMachineName(bad)) << bad;
    }
}

}  // namespace
}  // namespace forumwright
