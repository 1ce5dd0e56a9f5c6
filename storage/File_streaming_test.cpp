// The entry-file operations cost the same on a huge inbox as on a small one:
// ReadFirstEntry stops at the second header, and the drop's memory does not
// grow with the file. The huge part of each file is a hole (ftruncate), so
// that making it costs nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/ChildProcess.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;

constexpr off_t kHuge = off_t{1} << 30;

// Peak resident memory of this process, in kilobytes.
long PeakMemory() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class FileStreamingTest : public ::testing::Test {
  protected:
    // An inbox of `head` followed by a hole that makes it `size` bytes long.
    std::string HugeInbox(const std::string& head, off_t size) {
        std::string path = folder_ / "inbox";
        WriteBytes(path, head);
        if (::truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path;
        return path;
    }

    TempFolder work_;
    TempFolder folder_;
};

TEST_F(FileStreamingTest, ReadFirstEntryStopsAtTheSecondHeader) {
    const std::string first = "--- A\r\nsmall\r\n";
    struct Case {
        const char* label;
        std::string head;
    } cases[] = {
        {"a huge rest", first + "--- B\r\nrest\r\n"},
        // The hole makes the header one line of a gigabyte.
        {"a huge second header", first + "--- B"},
    };
    for (const Case& c : cases) {
        std::string inbox = HugeInbox(c.head, kHuge);
        long long before = testing::IoCount("rchar:");
        if (before < 0) GTEST_SKIP() << "the kernel does not count the bytes a process reads";
        FirstEntry entry = ReadFirstEntry(inbox);
        long long read = testing::IoCount("rchar:") - before;
        EXPECT_EQ(entry.text, "small\r\n") << c.label;
        EXPECT_EQ(entry.length, first.size()) << c.label;
        EXPECT_LT(read, 1 << 20) << c.label << ": bytes read for a first entry of " << first.size();
    }
}

TEST_F(FileStreamingTest, DropMemoryDoesNotGrowWithTheFile) {
    constexpr off_t kSize = off_t{64} << 20;
    const std::string head = "--- A\r\n1\r\n--- B\r\n";
    std::string inbox = HugeInbox(head, kSize);
    testing::ChildOutcome outcome = testing::RunInChild([&] {
        long before = PeakMemory();
        DropFirstEntry(inbox, ReadFirstEntry(inbox), work_.Path());
        long grown = PeakMemory() - before;
        return grown < 16 * 1024 ? std::string()
                                 : "the drop took " + std::to_string(grown) + " KB more memory";
    });
    EXPECT_EQ(outcome.message, "");
    struct stat after;
    ASSERT_EQ(::stat(inbox.c_str(), &after), 0);
    // The second header, the hole as one line of zero bytes, and its end.
    EXPECT_EQ(after.st_size, kSize - 10 + 2);
}

}  // namespace
}  // namespace forumwright
