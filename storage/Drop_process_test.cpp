// The drop's promises between real processes: an appender and a drainer at
// work on one inbox at the same time, and a drainer killed at random moments.
// The drainer logs what it read durably before dropping it, as a consumer
// that must not lose an entry would; the log then shows what was read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/ChildProcess.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

std::string Payload(int number) { return "MSG;" + std::to_string(number); }

// One poll of the inbox: reads its first entry, logs the entry's first line
// durably, then drops it. False when the inbox was empty.
bool DrainOne(const std::string& inbox, const std::string& scratchFolder, int log) {
    FirstEntry entry = ReadFirstEntry(inbox);
    if (entry.length > 0) {
        std::string line = entry.text.substr(0, entry.text.find("\r\n") + 2);
        if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(log) != 0) {
            ::_exit(2);
        }
    }
    DropFirstEntry(inbox, entry, scratchFolder);
    return entry.length > 0;
}

int OpenLog(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The payload numbers in the log, in the order they were read; -1 stands
// for a line that is no payload.
std::vector<int> LoggedNumbers(const std::string& log) {
    std::vector<int> numbers;
    std::string bytes = ReadBytes(log);
    for (std::string::size_type at = 0; at < bytes.size();) {
        std::string::size_type end = bytes.find("\r\n", at);
        std::string line = bytes.substr(at, end - at);
        numbers.push_back(line.starts_with("MSG;") ? std::atoi(line.c_str() + 4) : -1);
        at = end == std::string::npos ? bytes.size() : end + 2;
    }
    return numbers;
}

// Where the numbers first break the rule that each is the one before it (an
// entry read again after a crash) or the next one; "" when they run 0, 1, ...
// to `count` - 1 with at most `repeats` numbers read again.
std::string FirstBreak(const std::vector<int>& numbers, int count, std::size_t repeats) {
    int expected = 0;
    for (std::size_t at = 0; at < numbers.size(); ++at) {
        if (expected > 0 && numbers[at] == expected - 1 && repeats-- > 0) continue;
        if (numbers[at] != expected) {
            return "read " + std::to_string(numbers[at]) + " at position " + std::to_string(at) +
                   " where " + std::to_string(expected) + " was due";
        }
        ++expected;
    }
    return expected == count ? "" : "only " + std::to_string(expected) + " entries were read";
}

class DropProcessTest : public ::testing::Test {
  protected:
    TempFolder work_;
    TempFolder folder_;
    TempFolder logs_;
    std::string inbox_ = folder_ / "inbox";
    std::string log_ = logs_ / "read";
};

TEST_F(DropProcessTest, AppenderAndDrainerTogetherPassEveryEntryOnceInOrder) {
    constexpr int kEntries = 10000;
    ChildProcess appender([&] {
        for (int number = 0; number < kEntries; ++number)
            testing::Must(AppendEntry(inbox_, Payload(number)));
    });
    ChildProcess drainer([&] {
        int log = OpenLog(log_);
        for (int read = 0; read < kEntries;) read += DrainOne(inbox_, work_.Path(), log) ? 1 : 0;
    });
    // Only a guard against a hang: each drop syncs twice, and on a disk
    // shared with other work 10,000 of them have taken minutes.
    EXPECT_EQ(appender.Wait(15min), 0) << "the appender failed or never ended";
    EXPECT_EQ(drainer.Wait(15min), 0) << "the drainer failed or never ended";

    EXPECT_EQ(FirstBreak(LoggedNumbers(log_), kEntries, 0), "");
    EXPECT_EQ(ReadBytes(inbox_), "");
    EXPECT_EQ(FileNames(work_.Path()), std::vector<std::string>());
    EXPECT_EQ(FileNames(folder_.Path()), std::vector<std::string>{"inbox"});
}

TEST_F(DropProcessTest, KilledDrainersLoseNothingAndRepeatAtMostTheEntryAtHand) {
    constexpr int kKills = 250;
    // The inbox starts with a hundred entries of some size, so that each
    // drop takes a while, and two more arrive before each drainer starts, so
    // that it never runs dry. The first drop, timed here, spreads the kills
    // over the first few drops of every drainer.
    int appended = 0;
    std::string bytes;
    for (; appended < 100; ++appended) {
        bytes += "--- Entry 0\r\n" + Payload(appended) + "\r\n" + std::string(200, 'p') + "\r\n";
    }
    WriteBytes(inbox_, bytes);
    int log = OpenLog(log_);
    auto start = std::chrono::steady_clock::now();
    DrainOne(inbox_, work_.Path(), log);
    auto oneDrop = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    std::mt19937 random(20240601);
    std::uniform_int_distribution<long> delay(0, 2 * oneDrop.count() + 500);
    for (int kill = 0; kill < kKills; ++kill) {
        for (int round = 0; round < 2; ++round)
            testing::Must(AppendEntry(inbox_, Payload(appended++)));
        ChildProcess drainer([&] {
            for (;;) DrainOne(inbox_, work_.Path(), log);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        drainer.Kill();
    }
    std::size_t whileKilled = LoggedNumbers(log_).size();
    for (int polls = 0; polls < 2 * appended && DrainOne(inbox_, work_.Path(), log); ++polls) {
    }
    ::close(log);

    std::vector<int> numbers = LoggedNumbers(log_);
    EXPECT_EQ(FirstBreak(numbers, appended, kKills), "");
    EXPECT_EQ(ReadBytes(inbox_), "");
    std::cout << whileKilled << " reads by the killed drainers, " << numbers.size() - appended
              << " of them repeats, " << FileNames(work_.Path()).size()
              << " scratch files left by the kills\n";
}

}  // namespace
}  // namespace forumwright
