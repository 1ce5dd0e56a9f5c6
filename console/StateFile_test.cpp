#include "console/StateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;

TEST(StateFileTest, KeepsTheLastRecordOnly) {
    TempFolder folder;
    {
        StateFile state(folder / "state");
        EXPECT_EQ(state.Read(), "");
        state.Write("a long first record");
        state.Write("short");
        EXPECT_EQ(state.Read(), "short");
        // A record not yet synced is what the next reader sees all the same.
        state.Record("recorded, not synced");
    }
    EXPECT_EQ(StateFile(folder / "state").Read(), "recorded, not synced");
    EXPECT_EQ(ReadBytes(folder / "state").size(), StateFile::kRecordSize);
    struct stat status;
    ASSERT_EQ(::stat((folder / "state").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(StateFileTest, RefusesWhatDoesNotFit) {
    TempFolder folder;
    StateFile state(folder / "state");
    state.Write("kept");
    EXPECT_THROW(state.Write(std::string(StateFile::kRecordSize, 'x')), std::invalid_argument);
    EXPECT_THROW(state.Write(std::string("a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(state.Record(std::string(StateFile::kRecordSize, 'x')), std::invalid_argument);
    EXPECT_EQ(state.Read(), "kept");
    EXPECT_THROW(StateFile(folder / "missing/state"), std::system_error);
}

}  // namespace
}  // namespace forumwright
