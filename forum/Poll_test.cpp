#include "forum/Poll.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "forum/MemoryThreadList.h"
#include "storage/Declarations.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::Exists;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

const std::string kHeader = "--- Entry [0-9A-F]+\r\n";

class PollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OverrideProgramDirForTesting(program_.Path());
        ::setenv("UVO", work_.Path().c_str(), 1);
        ResolveConsolePaths();
    }
    void Ticks(int count, const std::string& forum = "Agorant") {
        for (int tick = 0; tick < count; ++tick) PollInbox(forum, threads_);
    }
    std::string Inbox(const std::string& forum = "Agorant") { return ReadBytes(program_ / forum); }
    bool ThreadHolds(const std::string& digits, const std::string& pattern) {
        return std::regex_match(ReadBytes(program_ / (digits + ".Thread")), std::regex(pattern));
    }

    TempFolder program_;
    TempFolder work_;
    MemoryThreadList threads_;
};

TEST_F(PollTest, ThreeEntriesThreeTicksInFileOrder) {
    WriteBytes(program_ / "Agorant",
               "--- Entry 1\r\nMSG;Lunch plans\r\n--- Entry 2\r\nmsg ; Dinner\r\n"
               "--- Entry 3\r\n REPLYTO ; lunch PLANS , Noon is fine \r\n");
    Ticks(1);
    EXPECT_EQ(threads_.Titles(), std::vector<std::string>{"Lunch plans"});
    EXPECT_EQ(
        Inbox(),
        "--- Entry 2\r\nmsg ; Dinner\r\n--- Entry 3\r\n REPLYTO ; lunch PLANS , Noon is fine \r\n");
    Ticks(2);
    EXPECT_EQ(threads_.Titles(), (std::vector<std::string>{"Lunch plans", "Dinner"}));
    EXPECT_EQ(Inbox(), "");
    EXPECT_TRUE(ThreadHolds("0", kHeader + "Query: \r\nLunch plans\r\n\r\n" + kHeader +
                                     "\r\nAnswer:\r\nNoon is fine\r\n"));
    EXPECT_TRUE(ThreadHolds("1", kHeader + "Query: \r\nDinner\r\n\r\n"));
}

TEST_F(PollTest, MissingInboxIsLeftEmpty) {
    Ticks(1);
    EXPECT_TRUE(threads_.Titles().empty());
    EXPECT_TRUE(Exists(program_ / "Agorant"));
    EXPECT_EQ(Inbox(), "");
}

TEST_F(PollTest, RefusedNamesReadAndDropNothing) {
    WriteBytes(program_ / "0.Thread", "--- Entry 1\r\nMSG;from a thread file\r\n");
    WriteBytes(program_ / "tmp1.SWP", "--- Entry 1\r\nMSG;from a scratch file\r\n");
    WriteBytes(program_ / ProgramName(), "--- Entry 1\r\nMSG;from the program\r\n");
    for (const char* name : {"", ".", "..", "0.Thread", "tmp1.SWP", "a/b", "../Agorant"}) {
        Ticks(1, name);
    }
    Ticks(1, ProgramName());
    EXPECT_TRUE(threads_.Titles().empty());
    EXPECT_EQ(FileNames(program_.Path()),
              (std::vector<std::string>{"0.Thread", ProgramName(), "tmp1.SWP"}));
}

}  // namespace
}  // namespace forumwright
