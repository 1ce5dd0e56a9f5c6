#include "storage/Declarations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>

namespace forumwright {
namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// Sets the three variables for one test and restores them afterwards.
class WorkDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"UVO", "TEMP", "TMP"}) {
            const char* value = ::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        OverrideProgramDirForTesting("/opt/forum wright");
    }
    void TearDown() override {
        Apply(saved_);
        ResolveConsolePaths();
    }
    static void Apply(const Environment& environment) {
        for (const auto& [name, value] : environment) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    Environment saved_;
};

TEST_F(WorkDirTest, FirstNonEmptyVariableWins) {
    struct Case {
        const char* label;
        Environment environment;
        std::string workDir;
    } cases[] = {
        {"UVO wins", {{"UVO", "/u"}, {"TEMP", "/t"}, {"TMP", "/m"}}, "/u"},
        {"empty UVO counts as absent", {{"UVO", ""}, {"TEMP", "/t"}, {"TMP", "/m"}}, "/t"},
        {"TMP last", {{"UVO", std::nullopt}, {"TEMP", ""}, {"TMP", "/m"}}, "/m"},
        {"none", {{"UVO", std::nullopt}, {"TEMP", std::nullopt}, {"TMP", ""}}, "/opt/forum wright"},
        {"spaces kept", {{"UVO", "  "}, {"TEMP", "/t"}, {"TMP", "/m"}}, "  "},
        {"relative and trailing slash kept", {{"UVO", "rel/dir/"}}, "rel/dir/"},
    };
    for (const Case& c : cases) {
        Apply(c.environment);
        ResolveConsolePaths();
        EXPECT_EQ(WorkDir(), c.workDir) << c.label;
        EXPECT_EQ(QueueFile(), c.workDir + "/UVOC/Input.POF") << c.label;
    }
}

TEST(PathsTest, InboxPathTakesTheNameAsTyped) {
    OverrideProgramDirForTesting("/p");
    EXPECT_EQ(InboxPath("Agorant"), "/p/Agorant");
    EXPECT_EQ(InboxPath(" two words "), "/p/ two words ");
    EXPECT_EQ(InboxPath(""), "/p/");
}

TEST(PathsTest, ProgramNameIsTheExecutableFileName) { EXPECT_EQ(ProgramName(), "storage_tests"); }

TEST(PathsTest, ThreadFileNamesAreUpperCaseHexWithoutLeadingZeros) {
    OverrideProgramDirForTesting("/p");
    struct Case {
        unsigned number;
        const char* path;
    } cases[] = {{0, "/p/0.Thread"},     {9, "/p/9.Thread"},       {10, "/p/A.Thread"},
                 {15, "/p/F.Thread"},    {16, "/p/10.Thread"},     {255, "/p/FF.Thread"},
                 {256, "/p/100.Thread"}, {4096, "/p/1000.Thread"}, {32766, "/p/7FFE.Thread"}};
    for (const Case& c : cases) EXPECT_EQ(ThreadFilePath(c.number), c.path) << c.number;
}

}  // namespace
}  // namespace forumwright
