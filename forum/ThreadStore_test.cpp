/*
 * Tests TitlesMatch on byte strings and, where one is available, in a UTF-8 locale. Also tests how
 * the thread store writes and reads thread files in the fixture's program folder. Some tests add
 * titles through AddThread, which writes a query entry. Others append to the MemoryThreadList
 * directly, which writes nothing, so files exist only for positions that were added or answered.
 * Entry headers carry a stamp, so files are matched against regular expressions built from
 * kEntryHeader rather than compared byte for byte.
 */
#include "forum/ThreadStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <regex>
#include <string>

#include "forum/MemoryThreadList.h"
#include "storage/Declarations.h"
#include "tests/ProgramFolderTest.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

class ThreadStoreTest : public testing::ProgramFolderTest {
  protected:
    // Reads the thread file of a position given as its upper-case hex digits, such as "FF" for
    // 255.
    std::string Thread(const std::string& digits) {
        return ReadBytes(program_ / (digits + ".Thread"));
    }

    MemoryThreadList threads_;
};

// A pattern for one stamped entry header line, so that a match does not depend on the stamp's
// value.
const std::string& kEntryHeader = testing::kEntryHeaderPattern;

// Sets a UTF-8 locale for the test's length and puts the former one back.
class Utf8Locale {
  public:
    // Copies the current name before switching, since the string setlocale returns can be
    // overwritten by its next call.
    Utf8Locale() : former_(std::setlocale(LC_ALL, nullptr)) {
        // When C.UTF-8 is missing, the locale is left as it was and the test skips.
        available_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    }
    ~Utf8Locale() { std::setlocale(LC_ALL, former_.c_str()); }
    bool Available() const { return available_; }

  private:
    std::string former_;
    bool available_;
};

// Runs in the locale the test program starts in. Only letter case folds; spaces, punctuation and
// CR LF against LF all count.
TEST(TitlesMatchTest, UpperCaseFormsAgree) {
    struct Case {
        const char* first;
        const char* second;
        bool match;
    } cases[] = {
        {"Lunch plans", "LUNCH PLANS", true},
        {"lunch plans", "Lunch Plans", true},
        {"", "", true},
        {"a\r\nb", "A\r\nB", true},
        {"Lunch plans", "Lunch  plans", false},
        {"Lunch plans", "Lunch plans ", false},
        {"Lunch", "Lunch.", false},
        {"a\r\nb", "a\nb", false},
        {"", " ", false},
        {"\xE9", "\xC9", false},  // single bytes that do not decode compare as bytes
        {"\xFF", "\xFF", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TitlesMatch(c.first, c.second), c.match) << c.first << " / " << c.second;
    }
}

TEST(TitlesMatchTest, LettersOfTheLocale) {
    Utf8Locale locale;
    if (!locale.Available()) GTEST_SKIP() << "no C.UTF-8 locale on this system";
    EXPECT_TRUE(TitlesMatch("caf\xC3\xA9", "CAF\xC3\x89"));  // café / CAFÉ
    EXPECT_TRUE(
        TitlesMatch("\xC5\xBE"
                    "aba",
                    "\xC5\xBD"
                    "ABA"));  // žaba / ŽABA
    EXPECT_FALSE(TitlesMatch("cafe", "caf\xC3\xA9"));
    EXPECT_TRUE(TitlesMatch("x\xC3", "X\xC3"));  // a cut-off character stays a byte
    // A cut-off lead byte does not equal the whole character that it begins.
    EXPECT_FALSE(TitlesMatch("x\xC3", "X\xC3\x89"));
}

TEST_F(ThreadStoreTest, QueryAndAnswerEntries) {
    ASSERT_TRUE(AddThread(program_.Path(), threads_, "Lunch plans"));
    AnswerThreads(program_.Path(), threads_, "Lunch plans", "Noon is fine");

    std::string file = Thread("0");
    std::smatch stamps;
    ASSERT_TRUE(
        std::regex_match(file, stamps,
                         std::regex("--- Entry ([0-9A-F]+)\r\nQuery: \r\nLunch plans\r\n\r\n"
                                    "--- Entry ([0-9A-F]+)\r\n\r\nAnswer:\r\nNoon is fine\r\n")))
        << file;
    // With the stamps 4F1A2C and 4F1A90 this is the 85-byte file of the example.
    EXPECT_EQ(file.size(), 50 + stamps.length(1) + stamps.length(2) + 11 + 12);

    threads_.Select(0);
    ThreadView view = ThreadViewText(program_.Path(), threads_);
    // The view is CR LF followed by the file exactly as it was written.
    EXPECT_EQ(view.text, "\r\n" + file);
    EXPECT_TRUE(view.selected);
    EXPECT_EQ(threads_.Titles(), std::vector<std::string>{"Lunch plans"});
}

// With 257 titles the file names reach three hex digits; each name is in upper case with no
// leading zeros.
TEST_F(ThreadStoreTest, ThreadNumbersInFileNames) {
    for (int position = 0; position <= 256; ++position) {
        ASSERT_TRUE(AddThread(program_.Path(), threads_, "title " + std::to_string(position)));
    }
    struct Case {
        int position;
        const char* digits;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "A"}, {15, "F"}, {16, "10"}, {255, "FF"}, {256, "100"}};
    for (const Case& c : cases) {
        std::regex query(kEntryHeader + "Query: \r\ntitle " + std::to_string(c.position) +
                         "\r\n\r\n");
        EXPECT_TRUE(std::regex_match(Thread(c.digits), query)) << c.digits;
    }
    // One file for each added title and nothing else.
    EXPECT_EQ(FileNames(program_.Path()).size(), 257u);
}

TEST_F(ThreadStoreTest, EntryShapes) {
    struct Case {
        const char* name;
        std::string title;
        std::string answer;
        std::string file;  // a regular expression
    } cases[] = {
        {"empty title", "", "yes",
         kEntryHeader + "Query: \r\n\r\n\r\n" + kEntryHeader + "\r\nAnswer:\r\nyes\r\n"},
        {"empty answer", "t", "",
         kEntryHeader + "Query: \r\nt\r\n\r\n" + kEntryHeader + "\r\nAnswer:\r\n\r\n"},
        {"lines in both", "one\r\ntwo", "a\r\nb\r\nc",
         kEntryHeader + "Query: \r\none\r\ntwo\r\n\r\n" + kEntryHeader +
             "\r\nAnswer:\r\na\r\nb\r\nc\r\n"},
    };
    for (const Case& c : cases) {
        // A fresh folder and list for each case, so every title lands at position 0 and in
        // 0.Thread.
        TempFolder program;
        MemoryThreadList threads;
        AddThread(program.Path(), threads, c.title);
        AnswerThreads(program.Path(), threads, c.title, c.answer);
        std::string file = ReadBytes(program / "0.Thread");
        EXPECT_TRUE(std::regex_match(file, std::regex(c.file))) << c.name << ": " << file;
    }
}

TEST_F(ThreadStoreTest, HasThreadIgnoresCase) {
    // An empty list holds nothing, not even the empty title.
    EXPECT_FALSE(HasThread(threads_, ""));
    AddThread(program_.Path(), threads_, "Lunch plans");
    AddThread(program_.Path(), threads_, "");
    EXPECT_TRUE(HasThread(threads_, "LUNCH plans"));
    EXPECT_TRUE(HasThread(threads_, ""));
    // A prefix of a title is not a match.
    EXPECT_FALSE(HasThread(threads_, "Lunch"));
}

TEST_F(ThreadStoreTest, AnswerReachesEveryMatchingTitleOnly) {
    // Appended directly, so no thread files exist before the answers.
    threads_.Append("Lunch");
    threads_.Append("Dinner");
    threads_.Append("LUNCH");
    threads_.Append("");
    // "lunch" reaches positions 0 and 2, but not "Dinner" or the empty title.
    AnswerThreads(program_.Path(), threads_, "lunch", "Noon");
    std::regex answer(kEntryHeader + "\r\nAnswer:\r\nNoon\r\n");
    EXPECT_TRUE(std::regex_match(Thread("0"), answer));
    EXPECT_TRUE(std::regex_match(Thread("2"), answer));
    EXPECT_FALSE(Exists(program_ / "1.Thread"));
    EXPECT_FALSE(Exists(program_ / "3.Thread"));

    // A title nobody listed creates no file, and the empty title reaches only the empty one.
    AnswerThreads(program_.Path(), threads_, "Breakfast", "never");
    AnswerThreads(program_.Path(), threads_, "", "empty only");
    EXPECT_EQ(FileNames(program_.Path()),
              (std::vector<std::string>{"0.Thread", "2.Thread", "3.Thread"}));
    EXPECT_TRUE(
        std::regex_match(Thread("3"), std::regex(kEntryHeader + "\r\nAnswer:\r\nempty only\r\n")));
}

TEST_F(ThreadStoreTest, FailedWriteIsSkipped) {
    threads_.Append("Lunch");
    threads_.Append("lunch");
    // A directory in place of 0.Thread makes that append fail; position 1 is still answered.
    ASSERT_EQ(::mkdir((program_ / "0.Thread").c_str(), 0777), 0);
    AnswerThreads(program_.Path(), threads_, "LUNCH", "Noon");
    EXPECT_TRUE(
        std::regex_match(Thread("1"), std::regex(kEntryHeader + "\r\nAnswer:\r\nNoon\r\n")));

    ASSERT_EQ(::mkdir((program_ / "2.Thread").c_str(), 0777), 0);
    // AddThread still succeeds when its query entry cannot be written, and the title stays listed.
    EXPECT_TRUE(AddThread(program_.Path(), threads_, "Dinner"));
    EXPECT_EQ(threads_.Titles().back(), "Dinner");
}

TEST_F(ThreadStoreTest, FileFromEarlierRunShowsFirst) {
    // A file left from an earlier run is appended to and not replaced, so its entry shows first.
    WriteBytes(program_ / "0.Thread", "--- Entry 1\r\nold\r\n");
    AddThread(program_.Path(), threads_, "new");
    threads_.Select(0);
    EXPECT_TRUE(std::regex_match(
        ThreadViewText(program_.Path(), threads_).text,
        std::regex("\r\n--- Entry 1\r\nold\r\n" + kEntryHeader + "Query: \r\nnew\r\n\r\n")));
}

// Twenty answers written in quick succession each get their own header; the pattern needs all 21
// headers, in order.
TEST_F(ThreadStoreTest, EntriesInTheSameHundredthStaySeparate) {
    AddThread(program_.Path(), threads_, "t");
    for (int i = 0; i < 20; ++i)
        AnswerThreads(program_.Path(), threads_, "t", "answer " + std::to_string(i));
    std::string expected = kEntryHeader + "Query: \r\nt\r\n\r\n";
    for (int i = 0; i < 20; ++i)
        expected += kEntryHeader + "\r\nAnswer:\r\nanswer " + std::to_string(i) + "\r\n";
    EXPECT_TRUE(std::regex_match(Thread("0"), std::regex(expected)));
}

TEST_F(ThreadStoreTest, ViewText) {
    // With no titles, the text is empty and nothing is selected.
    EXPECT_EQ(ThreadViewText(program_.Path(), threads_).text, "");
    EXPECT_FALSE(ThreadViewText(program_.Path(), threads_).selected);

    threads_.Append("missing");
    threads_.Append("emptied");
    // A missing file and an empty file both show as CR LF alone, still selected.
    WriteBytes(program_ / "1.Thread", "");
    threads_.Append("lf only");
    // The expected text keeps the lone LF, turns the lone CR into CR LF, and ends the file with CR
    // LF.
    WriteBytes(program_ / "2.Thread", "--- Entry 1\nsame line\rnext");
    struct Case {
        std::optional<int> selected;
        const char* text;
        bool isSelected;
    } cases[] = {{std::nullopt, "", false},
                 {0, "\r\n", true},
                 {1, "\r\n", true},
                 {2, "\r\n--- Entry 1\nsame line\r\nnext\r\n", true}};
    for (const Case& c : cases) {
        // An empty optional clears the selection.
        threads_.Select(c.selected);
        ThreadView view = ThreadViewText(program_.Path(), threads_);
        EXPECT_EQ(view.text, c.text) << c.selected.value_or(-1);
        EXPECT_EQ(view.selected, c.isSelected) << c.selected.value_or(-1);
    }
}

TEST_F(ThreadStoreTest, FullListTakesNoMoreTitles) {
    // Appends 32,766 titles without files, so "last" lands at position 32,766, which is 7FFE in
    // hex.
    for (int position = 0; position < kMaxThreads - 1; ++position) threads_.Append("");
    EXPECT_TRUE(AddThread(program_.Path(), threads_, "last"));
    EXPECT_TRUE(Exists(program_ / "7FFE.Thread"));
    // The full list refuses the title: the count stays at kMaxThreads and no file is written for
    // it.
    EXPECT_FALSE(AddThread(program_.Path(), threads_, "one too many"));
    EXPECT_EQ(threads_.Count(), kMaxThreads);
    EXPECT_EQ(threads_.Titles().back(), "last");
    EXPECT_EQ(FileNames(program_.Path()), std::vector<std::string>{"7FFE.Thread"});
}

}  // namespace
}  // namespace forumwright
