/*
 * Checks ParseSpreadLine in two ways. A table of raw entry texts gives the forum name and payload
 * each must yield, or none. Lines built by NewThreadLine and ReplyLine must parse back to the
 * forum name and then, through ParsePayload, to the command and argument they were built from.
 * Each check prints its input, so a failing row can be found.
 */
#include "console/SpreadLine.h"

#include <gtest/gtest.h>

#include "forum/ConsoleTexts.h"

namespace forumwright {
namespace {

// The "a:MSGX:MSG", "a:msg:MSG" and "a: MSG x:MSG" rows show that the name ends only at a ":"
// followed by a whole command word, spaces and ";". "SPREAD F\r\nx:MSG; y" shows that the ":" must
// lie on the first line.
TEST(ParseSpreadLineTest, ForumNameEndsBeforeTheCommandWord) {
    struct Case {
        const char* entryText;
        // A null forum name marks a row where no SpreadLine may come back; its payload is then
        // unused.
        const char* forumName;  // nullptr: not a SPREAD line
        const char* payload;
    } cases[] = {
        {"SPREAD Agorant:MSG; Lunch at noon\r\n", "Agorant", "MSG; Lunch at noon"},
        {"SPREAD Agorant:REPLYTO; Lunch at noon,Yes, at one\r\n", "Agorant",
         "REPLYTO; Lunch at noon,Yes, at one"},
        {"SPREAD Agorant:msg; x\r\n", "Agorant", "msg; x"},
        {"SPREAD Agorant:  RePlyTo  ; t,a\r\n", "Agorant", "RePlyTo  ; t,a"},
        {"SPREAD The Pub:MSG; x\r\n", "The Pub", "MSG; x"},
        {"SPREAD a:b:MSG; x\r\n", "a:b", "MSG; x"},
        {"SPREAD a:MSGX:MSG; x\r\n", "a:MSGX", "MSG; x"},
        {"SPREAD a:msg:MSG; x\r\n", "a:msg", "MSG; x"},
        {"SPREAD a: MSG x:MSG; x\r\n", "a: MSG x", "MSG; x"},
        {"SPREAD F:MSG; a:REPLYTO; b\r\n", "F", "MSG; a:REPLYTO; b"},
        {"SPREAD F:MSG; line one\r\nline two\r\n", "F", "MSG; line one\r\nline two"},
        {"SPREAD F:MSG; ends in a line end\r\n\r\n", "F", "MSG; ends in a line end\r\n"},
        {"SPREAD F:MSG;  spaces stay  \r\n", "F", "MSG;  spaces stay  "},
        {"SPREAD F:MSG; \r\n", "F", "MSG; "},
        {"SPREAD F:MSG;", "F", "MSG;"},
        {"SPREAD :MSG; x\r\n", "", "MSG; x"},
        {"SPREAD F\r\nx:MSG; y\r\n", nullptr, nullptr},
        {"SPREAD F:NOTE; x\r\n", nullptr, nullptr},
        {"SPREAD F:MSG x\r\n", nullptr, nullptr},
        {"SPREAD F:MSG\r\n; x\r\n", nullptr, nullptr},
        {"SPREAD F:; x\r\n", nullptr, nullptr},
        {"spread F:MSG; x\r\n", nullptr, nullptr},
        {" SPREAD F:MSG; x\r\n", nullptr, nullptr},
        {"SPREADF:MSG; x\r\n", nullptr, nullptr},
        {"MSG; x\r\n", nullptr, nullptr},
        {"SPREAD F\r\n", nullptr, nullptr},
        {"\r\n", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<SpreadLine> line = ParseSpreadLine(c.entryText);
        // ASSERT ends the test at the first row whose presence is wrong, so the field checks never
        // read an absent value.
        ASSERT_EQ(line.has_value(), c.forumName != nullptr) << c.entryText;
        if (!line) continue;
        EXPECT_EQ(line->forumName, c.forumName) << c.entryText;
        EXPECT_EQ(line->payload, c.payload) << c.entryText;
    }
}

// What the program sends comes back as the payload it expects to receive.
TEST(ParseSpreadLineTest, ReadsTheProgramsOwnLines) {
    // Every row expects the forum name "Agorant", so the first row, built from "  Agorant ",
    // expects the spaces around the name to be gone.
    struct Case {
        std::string line;
        const char* command;
        const char* argument;
    } cases[] = {
        {NewThreadLine("  Agorant ", "Lunch at noon"), "MSG", "Lunch at noon"},
        {ReplyLine("Agorant", "Lunch at noon", "Yes, at one"), "REPLYTO",
         "Lunch at noon,Yes, at one"},
        {ReplyLine("Agorant", "", "no thread"), "REPLYTO", ",no thread"},
        {NewThreadLine("Agorant", "two\r\nlines"), "MSG", "two\r\nlines"},
        {NewThreadLine("Agorant", ""), "MSG", ""},
    };
    for (const Case& c : cases) {
        // The built line gets the CR LF that ends an entry's last line, as ParseSpreadLine is
        // given entry texts.
        std::optional<SpreadLine> line = ParseSpreadLine(c.line + "\r\n");
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(line->forumName, "Agorant") << c.line;
        // The payload is checked only through ParsePayload, so a row passes when the command and
        // argument come back whole.
        std::optional<Payload> payload = ParsePayload(line->payload);
        ASSERT_TRUE(payload) << c.line;
        EXPECT_EQ(payload->command, c.command) << c.line;
        EXPECT_EQ(payload->argument, c.argument) << c.line;
    }
}

}  // namespace
}  // namespace forumwright
