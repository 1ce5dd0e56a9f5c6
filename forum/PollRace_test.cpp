// The console appends to the inbox from a process of its own, at any moment,
// while ticks run back to back. Every entry must be applied exactly once:
// none lost to a drop that replaced the inbox, none applied twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "storage/File.h"
#include "tests/Must.h"
#include "tests/ProgramFolderTest.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 1000;

bool IsEmpty(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_size == 0;
}

// The appender: answer n to the thread "race", n counting up. Every second
// entry goes in right after a tick has emptied the inbox, the others after a
// random pause. Gives the exit code of the appending process.
int AppendAtRandomMoments(const std::string& inbox) {
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> pause(0, 400);
    try {
        for (int n = 0; n < kEntries; ++n) {
            if (n % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            } else {
                auto deadline = Clock::now() + std::chrono::seconds(2);
                while (!IsEmpty(inbox) && Clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            }
            testing::Must(AppendEntry(inbox, "REPLYTO;race," + std::to_string(n)));
        }
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}

class PollRaceTest : public testing::ProgramFolderTest {};

TEST_F(PollRaceTest, EveryEntryAppliedExactlyOnce) {
    std::string inbox = program_ / "Agorant";
    WriteBytes(inbox, "");
    MemoryThreadList threads;
    threads.Append("race");

    pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) ::_exit(AppendAtRandomMoments(inbox));

    auto deadline = Clock::now() + std::chrono::minutes(2);
    int status = -1;
    bool appending = true;
    while (appending || !IsEmpty(inbox)) {
        PollInbox(places_, "Agorant", threads);
        if (appending && ::waitpid(appender, &status, WNOHANG) == appender) appending = false;
        if (Clock::now() > deadline) {
            ::kill(appender, SIGKILL);
            ::waitpid(appender, nullptr, 0);
            FAIL() << "the ticks did not drain the inbox in time";
        }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the appender failed";

    std::vector<int> applied;
    std::string thread = ReadBytes(program_ / "0.Thread");
    std::regex answer("\r\nAnswer:\r\n([0-9]+)\r\n");
    for (std::sregex_iterator it(thread.begin(), thread.end(), answer), end; it != end; ++it) {
        applied.push_back(std::stoi((*it)[1]));
    }
    std::vector<int> expected(kEntries);
    for (int n = 0; n < kEntries; ++n) expected[n] = n;
    EXPECT_EQ(applied, expected);
    EXPECT_EQ(threads.Titles(), std::vector<std::string>{"race"});
}

}  // namespace
}  // namespace forumwright
