#include "console/Setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

TEST(ParseArgumentsTest, OnceAndFolders) {
    struct Case {
        Texts arguments;
        bool valid;
        bool once;
        Texts folders;
    } cases[] = {
        {{}, true, false, {}},
        {{"--once"}, true, true, {}},
        {{"a", "--once", "b"}, true, true, {"a", "b"}},
        {{"--", "--once", "-x"}, true, false, {"--once", "-x"}},
        {{"--bogus"}, false, false, {}},
        {{"-"}, false, false, {}},
    };
    for (const Case& c : cases) {
        std::optional<Options> options = ParseArguments(c.arguments);
        ASSERT_EQ(options.has_value(), c.valid) << ::testing::PrintToString(c.arguments);
        if (!options) continue;
        EXPECT_EQ(options->once, c.once) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(options->folders, c.folders) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ParseArgumentsTest, AcrossMachines) {
    struct Case {
        Texts arguments;
        bool valid;
        std::string machine;
        Texts forums;
        Texts folders;
        int replicas;
    } cases[] = {
        {{"--server", "nats://h:4222", "--machine", "alpha"}, true, "alpha", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--forum", "A", "--forum", "b c", "f", "--replicas",
          "3"},
         true,
         "m",
         {"A", "b c"},
         {"f"},
         3},
        {{"--server", "u"}, false, "", {}, {}, 1},
        {{"--machine", "m"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "a.b"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--once"}, false, "", {}, {}, 1},
        {{"--forum", "A"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--replicas", "6"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--replicas", "2x"}, false, "", {}, {}, 1},
    };
    for (const Case& c : cases) {
        std::optional<Options> options = ParseArguments(c.arguments);
        ASSERT_EQ(options.has_value(), c.valid) << ::testing::PrintToString(c.arguments);
        if (!options) continue;
        ASSERT_TRUE(options->nats) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(options->nats->machine, c.machine);
        EXPECT_EQ(options->nats->forums, c.forums);
        EXPECT_EQ(options->nats->replicas, c.replicas);
        EXPECT_EQ(options->folders, c.folders);
    }
    EXPECT_FALSE(ParseArguments({"--once"})->nats);
}

// A folder named twice, or under another name, would get every entry twice.
TEST(ParticipantFoldersTest, EachFolderOnce) {
    TempFolder own, other;
    std::filesystem::create_directory_symlink(other.Path(), own / "link");
    std::string error;
    Texts folders = ParticipantFolders(
        own.Path(), {other.Path(), own.Path() + "/.", own / "link", other.Path() + "/"}, error);
    EXPECT_EQ(folders, (Texts{other.Path(), own.Path() + "/."}));
    EXPECT_EQ(error, "");
}

TEST(ParticipantFoldersTest, OwnFolderOnlyWhenNoneIsNamed) {
    TempFolder own, other;
    std::string error;
    EXPECT_EQ(ParticipantFolders(own.Path(), {}, error), Texts{own.Path()});
    EXPECT_EQ(ParticipantFolders(own.Path(), {other.Path()}, error), Texts{other.Path()});
    EXPECT_EQ(error, "");
}

TEST(ParticipantFoldersTest, NamesTheFirstFolderItCannotUse) {
    TempFolder own;
    WriteBytes(own / "file", "");
    std::string error;
    EXPECT_EQ(ParticipantFolders(own.Path(), {own / "file", own / "missing"}, error), Texts{});
    EXPECT_EQ(error, "cannot use folder " + own / "file" + ": Not a directory");
}

TEST(OpenQueueFolderTest, CreatesTheFolderAndServesItAlone) {
    TempFolder work;
    QueueFolder first = OpenQueueFolder(work / "UVOC");
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_TRUE(std::filesystem::is_directory(work / "UVOC"));
    QueueFolder second = OpenQueueFolder(work / "UVOC");
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.taken);
    EXPECT_EQ(second.error, "another uvo-console already serves " + work / "UVOC");
    first = QueueFolder();
    EXPECT_TRUE(OpenQueueFolder(work / "UVOC").lock);
}

}  // namespace
}  // namespace forumwright
