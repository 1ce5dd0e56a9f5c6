#include "console/StateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/Must.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// The record at `path`, which must open.
StateFile Opened(const std::string& path, std::size_t size = StateFile::kRecordSize) {
    return testing::Must(StateFile::Open(path, size));
}

TEST(StateFileTest, KeepsTheLastRecordOnly) {
    TempFolder folder;
    {
        StateFile state = Opened(folder / "state");
        EXPECT_EQ(testing::Must(state.Read()), "");
        EXPECT_TRUE(state.Write("a long first record").ok());
        EXPECT_TRUE(state.Write("short").ok());
        EXPECT_EQ(testing::Must(state.Read()), "short");
        // A record not yet synced is what the next reader sees all the same.
        EXPECT_TRUE(state.Record("recorded, not synced").ok());
    }
    EXPECT_EQ(testing::Must(Opened(folder / "state").Read()), "recorded, not synced");
    EXPECT_EQ(ReadBytes(folder / "state").size(), StateFile::kRecordSize);
    struct stat status;
    ASSERT_EQ(::stat((folder / "state").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(StateFileTest, RefusesWhatDoesNotFit) {
    TempFolder folder;
    StateFile state = Opened(folder / "state");
    ASSERT_TRUE(state.Write("kept").ok());
    const std::string doesNotFit = "state record does not fit: " + folder / "state";
    EXPECT_EQ(state.Write(std::string(StateFile::kRecordSize, 'x')).cause(), doesNotFit);
    EXPECT_EQ(state.Write(std::string("a\0b", 3)).cause(), doesNotFit);
    EXPECT_EQ(state.Record(std::string(StateFile::kRecordSize, 'x')).cause(), doesNotFit);
    EXPECT_EQ(testing::Must(state.Read()), "kept");
    Result<StateFile> missing = StateFile::Open(folder / "missing/state");
    EXPECT_EQ(missing.status().cause(),
              "cannot open " + folder / "missing/state" + ": No such file or directory");
    EXPECT_FALSE(missing.ok());
}

// The two records the relay keeps, as the version before this one wrote
// them: a stream's state padded to 256 bytes, and the spool's mark of one
// line that fills its 34 bytes. Both are read as they are and rewritten in
// their own shape.
TEST(StateFileTest, ReadsAndRewritesTheRecordsOfTheVersionBefore) {
    const std::string mark = "0000000000000003 00000000000000A2\n";
    const std::string nextMark = "0000000000000004 0000000000000010\n";
    struct Case {
        const char* label;
        std::size_t size;
        std::string before;
        std::string text;
        std::string next;
        std::string after;
    } cases[] = {
        {"stream state", StateFile::kRecordSize,
         "1733400000 812" + std::string(StateFile::kRecordSize - 14, '\0'), "1733400000 812", "9",
         "9" + std::string(StateFile::kRecordSize - 1, '\0')},
        {"spool mark", mark.size(), mark, mark, nextMark, nextMark},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        WriteBytes(folder / "record", c.before);
        StateFile record = Opened(folder / "record", c.size);
        EXPECT_EQ(testing::Must(record.Read()), c.text) << c.label;
        EXPECT_TRUE(record.Write(c.next).ok()) << c.label;
        EXPECT_EQ(ReadBytes(folder / "record"), c.after) << c.label;
        EXPECT_EQ(testing::Must(Opened(folder / "record", c.size).Read()), c.next) << c.label;
    }
    // A record filled whole must end a line; longer files are no record.
    TempFolder folder;
    StateFile record = Opened(folder / "record", mark.size());
    EXPECT_FALSE(record.Write(std::string(mark.size(), 'x')).ok());
    WriteBytes(folder / "record", mark + "x");
    EXPECT_EQ(testing::Must(record.Read()), mark + "x");
}

}  // namespace
}  // namespace forumwright
