/*
 * Drives PollInbox over a temporary program folder. After the ticks it checks the thread list, the
 * bytes left in the inbox, the thread files written and the names left in the program and work
 * folders. Cases cover command parsing, names and titles in other letter case, and drops that fail
 * with and without PollMemory. They also cover names or files that are no inbox and must be left
 * untouched.
 */
#include "forum/Poll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "forum/MemoryThreadList.h"
#include "storage/Declarations.h"
#include "tests/ProgramFolderTest.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::FileNames;
using testing::ReadBytes;
using testing::WriteBytes;

using Titles = std::vector<std::string>;
// A regular expression for an entry's header line, so thread contents are matched against a
// pattern rather than compared byte for byte.
const std::string& kHeader = testing::kEntryHeaderPattern;

class PollTest : public testing::ProgramFolderTest {
  protected:
    // Ticks without PollMemory, so an entry whose drop failed is applied again at the next tick.
    void Ticks(int count, const std::string& forum = "Agorant") {
        for (int tick = 0; tick < count; ++tick) PollInbox(places_, forum, threads_);
    }
    std::string Inbox(const std::string& forum = "Agorant") { return ReadBytes(program_ / forum); }
    // regex_match must cover the whole file, so an extra entry or trailing bytes make this false.
    bool ThreadHolds(const std::string& digits, const std::string& pattern) {
        return std::regex_match(ReadBytes(program_ / (digits + ".Thread")), std::regex(pattern));
    }

    MemoryThreadList threads_;
};

// Takes away the right to write in `folders` while it lives: as root by
// acting as the user "nobody", since root writes whatever the modes say.
class WithoutWriteRights {
  public:
    // The modes are set while still root, since once acting as another user the process could no
    // longer change folders it does not own.
    explicit WithoutWriteRights(std::vector<std::string> folders) : folders_(std::move(folders)) {
        for (const std::string& folder : folders_) ::chmod(folder.c_str(), 0555);
        if (asRoot_) {
            EXPECT_EQ(::seteuid(65534), 0);
        }
    }
    // The effective user is restored first, which works because only it was changed, so the chmod
    // back to 0700 runs with the owner's rights.
    ~WithoutWriteRights() {
        if (asRoot_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        for (const std::string& folder : folders_) ::chmod(folder.c_str(), 0700);
    }

  private:
    std::vector<std::string> folders_;
    // Initialized before the constructor body runs seteuid, which changes what geteuid reports, so
    // the destructor relies on this stored value.
    bool asRoot_ = ::geteuid() == 0;
};

TEST_F(PollTest, ThreeEntriesThreeTicksInFileOrder) {
    WriteBytes(program_ / "Agorant",
               "--- Entry 1\r\nMSG;Lunch plans\r\n--- Entry 2\r\nmsg ; Dinner\r\n"
               "--- Entry 3\r\n REPLYTO ; lunch PLANS , Noon is fine \r\n");
    Ticks(1);
    EXPECT_EQ(threads_.Titles(), Titles{"Lunch plans"});
    EXPECT_EQ(Inbox(),
              "--- Entry 2\r\nmsg ; Dinner\r\n--- Entry 3\r\n"
              " REPLYTO ; lunch PLANS , Noon is fine \r\n");
    // Two more ticks add Dinner and then apply the reply, which finds Lunch plans despite the
    // spaces and letter case and is trimmed to its text.
    Ticks(2);
    EXPECT_EQ(threads_.Titles(), (Titles{"Lunch plans", "Dinner"}));
    EXPECT_EQ(Inbox(), "");
    EXPECT_TRUE(ThreadHolds("0", kHeader + "Query: \r\nLunch plans\r\n\r\n" + kHeader +
                                     "\r\nAnswer:\r\nNoon is fine\r\n"));
    EXPECT_TRUE(ThreadHolds("1", kHeader + "Query: \r\nDinner\r\n\r\n"));
}

// Each case puts one entry before a second and checks that exactly the first is dropped, whatever
// its content did to the threads.
TEST_F(PollTest, OneEntryPerTickWhateverItHolds) {
    const std::string lunchAnswered = kHeader + "\r\nAnswer:\r\nNoon\r\n";
    struct Case {
        const char* name;
        Titles before;
        std::string entry;  // the inbox's only entry
        Titles after;
        std::map<std::string, std::string> threadFiles;  // digits -> pattern
    } cases[] = {
        {"new title, command in lower case",
         {},
         "msg;Lunch",
         {"Lunch"},
         {{"0", kHeader + "Query: \r\nLunch\r\n\r\n"}}},
        {"listed title in other case", {"Lunch"}, "MSG;LUNCH", {"Lunch"}, {}},
        {"empty title, first time", {}, "MSG;", {""}, {{"0", kHeader + "Query: \r\n\r\n\r\n"}}},
        {"empty title, listed", {""}, "MSG; ", {""}, {}},
        {"title of several lines",
         {},
         "MSG;one\r\ntwo",
         {"one\r\ntwo"},
         {{"0", kHeader + "Query: \r\none\r\ntwo\r\n\r\n"}}},
        {"no payload", {}, "MSG Lunch", {}, {}},
        {"header alone", {}, "", {}, {}},
        {"other command", {"Lunch"}, "HELLO;Lunch", {"Lunch"}, {}},
        {"reply with spaces",
         {"Lunch"},
         "  replyto ; lunch , Noon  ",
         {"Lunch"},
         {{"0", lunchAnswered}}},
        {"reply to no title", {"Lunch"}, "REPLYTO;Dinner,Noon", {"Lunch"}, {}},
        {"reply without comma",
         {"Lunch", ""},
         "REPLYTO;Noon",
         {"Lunch", ""},
         {{"1", lunchAnswered}}},
        {"reply without comma, no empty title", {"Lunch"}, "REPLYTO;Noon", {"Lunch"}, {}},
        {"title with a comma", {"a,b"}, "REPLYTO;a,b,Noon", {"a,b"}, {}},
        {"title ends at first comma",
         {"a,b", "a"},
         "REPLYTO;a,b,c",
         {"a,b", "a"},
         {{"1", kHeader + "\r\nAnswer:\r\nb,c\r\n"}}},
    };
    for (const Case& c : cases) {
        MemoryThreadList threads;
        for (const std::string& title : c.before) threads.Append(title);
        // An empty entry gives a header with no line after it, which is the header alone case.
        std::string inbox = "--- Entry 1\r\n" + (c.entry.empty() ? "" : c.entry + "\r\n");
        WriteBytes(program_ / "Agorant", inbox + "--- Entry 2\r\nnext\r\n");

        PollInbox(places_, "Agorant", threads);
        EXPECT_EQ(threads.Titles(), c.after) << c.name;
        EXPECT_EQ(Inbox(), "--- Entry 2\r\nnext\r\n") << c.name;
        std::vector<std::string> names = {"Agorant"};
        for (const auto& [digits, pattern] : c.threadFiles) {
            names.push_back(digits + ".Thread");
            EXPECT_TRUE(ThreadHolds(digits, pattern)) << c.name;
        }
        std::sort(names.begin(), names.end());
        // The sorted listing proves that no other thread file or scratch file was left in the
        // program folder.
        EXPECT_EQ(FileNames(program_.Path()), names) << c.name;
        for (const std::string& name : FileNames(program_.Path())) {
            ::unlink((program_ / name).c_str());
        }
    }
}

// With nothing to read, no thread is added, and the program folder ends holding only the empty
// inbox file.
TEST_F(PollTest, MissingInboxIsLeftEmpty) {
    Ticks(1);
    EXPECT_TRUE(threads_.Titles().empty());
    EXPECT_EQ(FileNames(program_.Path()), Titles{"Agorant"});
    EXPECT_EQ(Inbox(), "");
}

// Each tick reads the inbox of the name it is given, so switching names leaves the first inbox's
// second entry waiting, and numbering goes on, giving Dinner the file 1.Thread.
TEST_F(PollTest, ForumNameChangedBetweenTicks) {
    WriteBytes(program_ / "Agorant", "--- Entry 1\r\nMSG;Lunch\r\n--- Entry 2\r\nMSG;Later\r\n");
    WriteBytes(program_ / "My forum", "--- Entry 1\r\nMSG;Dinner\r\n");
    Ticks(1, "Agorant");
    Ticks(1, "My forum");
    Ticks(1, "My forum");
    EXPECT_EQ(threads_.Titles(), (Titles{"Lunch", "Dinner"}));
    EXPECT_TRUE(ThreadHolds("1", kHeader + "Query: \r\nDinner\r\n\r\n"));
    EXPECT_EQ(Inbox("Agorant"), "--- Entry 2\r\nMSG;Later\r\n");
    EXPECT_EQ(Inbox("My forum"), "");
}

// Extra ticks on the emptied inbox must not repeat the answer, which the whole-file match would
// catch.
TEST_F(PollTest, ReplyLandsExactlyOnce) {
    WriteBytes(program_ / "Agorant",
               "--- Entry 1\r\nMSG;Lunch\r\n--- Entry 2\r\nREPLYTO;Lunch,Noon\r\n");
    Ticks(5);
    EXPECT_TRUE(ThreadHolds(
        "0", kHeader + "Query: \r\nLunch\r\n\r\n" + kHeader + "\r\nAnswer:\r\nNoon\r\n"));
}

// With both folders read-only the drop fails but the MSG is applied. Without PollMemory the next
// tick finds Lunch listed already and only drops the entry, and the third tick applies the reply.
TEST_F(PollTest, EntryThatCouldNotBeDroppedIsAppliedAgain) {
    const std::string inbox = "--- Entry 1\r\nMSG;Lunch\r\n--- Entry 2\r\nREPLYTO;lunch,Noon\r\n";
    WriteBytes(program_ / "Agorant", inbox);
    {
        WithoutWriteRights locked({program_.Path(), work_.Path()});
        Ticks(1);
    }
    EXPECT_EQ(threads_.Titles(), Titles{"Lunch"});
    EXPECT_EQ(Inbox(), inbox);
    EXPECT_EQ(FileNames(program_.Path()), Titles{"Agorant"});
    // No scratch copy is left behind in the work folder after the failed drop.
    EXPECT_EQ(FileNames(work_.Path()), Titles{});

    Ticks(1);
    EXPECT_EQ(threads_.Titles(), Titles{"Lunch"});
    EXPECT_EQ(FileNames(program_.Path()), Titles{"Agorant"});
    Ticks(1);
    EXPECT_TRUE(ThreadHolds("0", kHeader + "\r\nAnswer:\r\nNoon\r\n"));
    EXPECT_EQ(Inbox(), "");
}

// A drop that fails again and again (no right to write in either folder)
// leaves the entry first; it is applied at the first tick only, and a new
// entry of the same text, once the inbox could be rewritten, is applied.
TEST_F(PollTest, EntryAppliedButNotDroppedIsAppliedOnce) {
    const std::string answer = kHeader + "\r\nAnswer:\r\nNoon\r\n";
    const std::string inbox = "--- Entry 1\r\nREPLYTO;lunch,Noon\r\n";
    threads_.Append("Lunch");
    // The thread file is opened to all users after this write, so the reply can be appended while
    // the test acts as another user.
    WriteBytes(program_ / "0.Thread", "--- Entry 1\r\nQuery: \r\nLunch\r\n\r\n");
    ::chmod((program_ / "0.Thread").c_str(), 0666);
    WriteBytes(program_ / "Agorant", inbox);
    // The memory carries across ticks: the three locked ticks apply the reply once. The first
    // unlocked tick only drops it and clears the memory, so the rewritten entry is applied again.
    PollMemory memory;
    {
        WithoutWriteRights locked({program_.Path(), work_.Path()});
        for (int tick = 0; tick < 3; ++tick) PollInbox(places_, "Agorant", threads_, memory);
    }
    EXPECT_EQ(Inbox(), inbox);
    EXPECT_TRUE(ThreadHolds("0", kHeader + "Query: \r\nLunch\r\n\r\n" + answer));

    // Write rights are back, so this tick drops the remembered entry without answering again.
    PollInbox(places_, "Agorant", threads_, memory);
    EXPECT_EQ(Inbox(), "");
    EXPECT_TRUE(ThreadHolds("0", kHeader + "Query: \r\nLunch\r\n\r\n" + answer));

    WriteBytes(program_ / "Agorant", inbox);
    PollInbox(places_, "Agorant", threads_, memory);
    EXPECT_TRUE(ThreadHolds("0", kHeader + "Query: \r\nLunch\r\n\r\n" + answer + answer));
}

// Each name is refused before any read: empty, dot names, names with a slash, and thread or
// scratch file names in any letter case.
TEST_F(PollTest, RefusedNamesReadAndDropNothing) {
    const std::string entry = "--- Entry 1\r\nMSG;not a forum's\r\n";
    WriteBytes(program_ / "0.Thread", entry);
    WriteBytes(program_ / "tmp1.SWP", entry);
    for (const char* name :
         {"", ".", "..", "0.Thread", "0.thread", "tmp1.SWP", "a/b", "../Agorant"}) {
        Ticks(1, name);
    }
    EXPECT_TRUE(threads_.Titles().empty());
    EXPECT_EQ(FileNames(program_.Path()), (Titles{"0.Thread", "tmp1.SWP"}));
    EXPECT_EQ(ReadBytes(program_ / "0.Thread"), entry);
    EXPECT_EQ(ReadBytes(program_ / "tmp1.SWP"), entry);
}

// The program folder may hold other files than inboxes (the program itself,
// to begin with): whatever name is typed, only a plain file that no one can
// run is read and shortened.
TEST_F(PollTest, FilesThatAreNoInboxAreLeftAlone) {
    const std::string program =
        "\x7F"
        "ELF--- Entry 1\r\nMSG;from a program\r\n";
    WriteBytes(program_ / "uvo-console", program);
    // The executable mode alone makes CheckInbox refuse this plain file, even though it holds an
    // entry line.
    ASSERT_EQ(::chmod((program_ / "uvo-console").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((program_ / "build.ninja").c_str(), 0700), 0);
    WriteBytes(program_ / "build.ninja/inside", "");
    ASSERT_EQ(::mkfifo((program_ / "pipe").c_str(), 0600), 0);
    // Two ticks per name, one name typed in upper case, show that the refusal holds at every tick
    // and across letter case.
    for (const char* name : {"uvo-console", "UVO-CONSOLE", "build.ninja", "pipe"}) Ticks(2, name);
    EXPECT_TRUE(threads_.Titles().empty());
    EXPECT_EQ(ReadBytes(program_ / "uvo-console"), program);
    EXPECT_EQ(FileNames(program_.Path()), (Titles{"build.ninja", "pipe", "uvo-console"}));
    EXPECT_EQ(FileNames(program_ / "build.ninja"), Titles{"inside"});
    EXPECT_EQ(FileNames(work_.Path()), Titles{});
}

// Forum names that differ only in letter case name one inbox, as they do
// for the relay that fills it.
TEST_F(PollTest, ANameTypedInOtherCaseReadsTheInboxOnDisk) {
    WriteBytes(program_ / "Agorant", "--- Entry 1\r\nMSG;Lunch\r\n--- Entry 2\r\nMSG;Later\r\n");
    Ticks(1, "agorant");
    Ticks(1, "AGORANT");
    EXPECT_EQ(threads_.Titles(), (Titles{"Lunch", "Later"}));
    // The listing shows the inbox keeps its name on disk and no file named in the typed case
    // appears.
    EXPECT_EQ(FileNames(program_.Path()), (Titles{"0.Thread", "1.Thread", "Agorant"}));
    EXPECT_EQ(Inbox("Agorant"), "");
}

}  // namespace
}  // namespace forumwright
