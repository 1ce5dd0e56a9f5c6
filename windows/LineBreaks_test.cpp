/*
 * Checks both line-break conversions: ScreenLineBreaks turns each CR LF into a lone LF and leaves
 * a lone CR or LF as it is, while FileLineBreaks turns each lone LF into CR LF and keeps an
 * existing CR LF and a lone CR.
 */
#include "windows/LineBreaks.h"

#include <gtest/gtest.h>

namespace forumwright {
namespace {

TEST(LineBreaksTest, FileTextForTheScreen) {
    struct Case {
        const char* file;
        const char* screen;
    } cases[] = {
        {"", ""},
        {"\r\n", "\n"},
        {"\r\n--- Entry 3E8\r\nQuery: tea\r\n\r\n", "\n--- Entry 3E8\nQuery: tea\n\n"},
        {"no break", "no break"},
        {"lone\nfeed", "lone\nfeed"},
        {"lone\rreturn", "lone\rreturn"},
        {"\r\r\n", "\r\n"},
        {"end\r", "end\r"},
    };
    for (const Case& c : cases) EXPECT_EQ(ScreenLineBreaks(c.file), c.screen) << c.file;
}

TEST(LineBreaksTest, ScreenTextForTheFile) {
    struct Case {
        const char* screen;
        const char* file;
    } cases[] = {
        {"", ""},
        {"one line", "one line"},
        {"first\nsecond\n\nfourth", "first\r\nsecond\r\n\r\nfourth"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"kept\r\nas is", "kept\r\nas is"},
        {"lone\rreturn", "lone\rreturn"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileLineBreaks(c.screen), c.file) << c.screen;
}

TEST(LineBreaksTest, RoundTripOfATypedMessage) {
    const std::string typed = "Dear all,\n\nlunch at one?\n";
    // This holds because typed text has no CR: each LF gains one on the way to the file and loses
    // it on the way back.
    EXPECT_EQ(ScreenLineBreaks(FileLineBreaks(typed)), typed);
}

}  // namespace
}  // namespace forumwright
