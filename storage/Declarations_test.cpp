/*
 * Feeds ResolveDeclarations a map-backed Environment. The tests check which variable wins, that an
 * empty value counts as absent, that values are kept as they are, that lookup stops at the winner,
 * and that paths are joined without being normalised.
 */
#include "storage/Declarations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace forumwright {
namespace {

using Variables = std::map<std::string, std::string>;

TEST(ResolveDeclarationsTest, FirstNonEmptyVariableWins) {
    struct Case {
        const char* label;
        Variables variables;  // an absent name is an absent variable
        std::string workDir;
    } cases[] = {
        {"UVO wins", {{"UVO", "/u"}, {"TEMP", "/t"}, {"TMP", "/m"}}, "/u"},
        {"empty UVO counts as absent", {{"UVO", ""}, {"TEMP", "/t"}, {"TMP", "/m"}}, "/t"},
        {"TMP last", {{"TEMP", ""}, {"TMP", "/m"}}, "/m"},
        {"none", {{"TMP", ""}}, "/opt/forum wright"},
        {"spaces kept", {{"UVO", "  "}, {"TEMP", "/t"}, {"TMP", "/m"}}, "  "},
        {"relative and trailing slash kept", {{"UVO", "rel/dir/"}}, "rel/dir/"},
    };
    for (const Case& c : cases) {
        Declarations places = ResolveDeclarations("/opt/forum wright", [&c](const char* name) {
            // A name missing from the map reads as empty, which is what ProcessEnvironment gives
            // for an unset variable.
            auto found = c.variables.find(name);
            return found == c.variables.end() ? std::string() : found->second;
        });
        EXPECT_EQ(places.WorkDir, c.workDir) << c.label;
        EXPECT_EQ(places.QueueFile, c.workDir + "/UVOC/Input.POF") << c.label;
        EXPECT_EQ(places.ProgramDir, "/opt/forum wright") << c.label;
    }
}

TEST(ResolveDeclarationsTest, ReadsNoVariableAfterTheOneThatWins) {
    std::string asked;
    ResolveDeclarations("/p", [&asked](const char* name) {
        asked += std::string(name) + " ";
        return std::string(name) == "TEMP" ? std::string("/t") : std::string();
    });
    // TEMP wins, so TMP is never asked; each name asked adds one trailing space.
    EXPECT_EQ(asked, "UVO TEMP ");
}

TEST(ResolveDeclarationsTest, ConsoleFolderAndQueue) {
    EXPECT_EQ(ConsoleFolderIn("/w"), "/w/UVOC");
    // The trailing slash is kept, giving a double slash.
    EXPECT_EQ(QueueFileIn("/w/"), "/w//UVOC/Input.POF");
}

}  // namespace
}  // namespace forumwright
