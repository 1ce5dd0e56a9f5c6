/*
 * Tests the composing and splitting of console texts, including edge cases of spaces, empty parts
 * and repeated separators. A further case checks that a title made by CommasReplaced comes back
 * unchanged through ReplyLine, ParsePayload and SplitReply.
 */
#include "forum/ConsoleTexts.h"

#include <gtest/gtest.h>

#include "storage/File.h"

namespace forumwright {
namespace {

TEST(SpreadLineTest, ComposesBothCommands) {
    EXPECT_EQ(NewThreadLine("Agorant", "Lunch at noon"), "SPREAD Agorant:MSG; Lunch at noon");
    EXPECT_EQ(ReplyLine("Agorant", "Lunch at noon", "Yes, at one"),
              "SPREAD Agorant:REPLYTO; Lunch at noon,Yes, at one");
    EXPECT_EQ(ReplyLine("Agorant", "Tea, coffee", "Sure"),
              "SPREAD Agorant:REPLYTO; Tea, coffee,Sure");
    // The forum name is tidied to "two words", while the message keeps its spaces and CRLF.
    EXPECT_EQ(NewThreadLine("  two words \r\n", " a\r\nb "), "SPREAD two words:MSG;  a\r\nb ");
    EXPECT_EQ(NewThreadLine("", ""), "SPREAD :MSG; ");
    // An empty title still leaves the comma, so the reply argument splits into an empty title and
    // "m".
    EXPECT_EQ(ReplyLine("F", "", "m"), "SPREAD F:REPLYTO; ,m");
}

TEST(ParsePayloadTest, SplitsAtTheFirstSemicolon) {
    struct Case {
        const char* text;
        bool payload;
        const char* command;
        const char* argument;
    } cases[] = {
        {"MSG; Lunch at noon", true, "MSG", "Lunch at noon"},
        {"REPLYTO; Lunch at noon,Yes, at one", true, "REPLYTO", "Lunch at noon,Yes, at one"},
        {"  msg  ;  a;b  ", true, "msg", "a;b"},
        {";x", true, "", "x"},
        {"MSG;", true, "MSG", ""},
        {"\tMSG; x", true, "\tMSG", "x"},
        {"MSG; a\r\nb", true, "MSG", "a\r\nb"},
        {"no payload", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        std::optional<Payload> payload = ParsePayload(c.text);
        ASSERT_EQ(payload.has_value(), c.payload) << c.text;
        if (!payload) continue;
        EXPECT_EQ(payload->command, c.command) << c.text;
        EXPECT_EQ(payload->argument, c.argument) << c.text;
    }
}

TEST(ParsePayloadTest, CommandWordsIgnoreCase) {
    EXPECT_TRUE(IsCommand("msg", "MSG"));
    EXPECT_TRUE(IsCommand("RePlYtO", "REPLYTO"));
    EXPECT_FALSE(IsCommand("MSGX", "MSG"));
    EXPECT_FALSE(IsCommand("", "MSG"));
    EXPECT_FALSE(IsCommand("SPREAD Agorant:MSG", "MSG"));
}

TEST(SplitReplyTest, SplitsAtTheFirstComma) {
    struct Case {
        const char* argument;
        const char* title;
        const char* answer;
    } cases[] = {
        {"Lunch at noon,Yes, at one", "Lunch at noon", "Yes, at one"},
        {"Tea, coffee,Sure", "Tea", "coffee,Sure"},
        {"  t  ,  a  ", "t", "a"},
        {"no comma", "", "no comma"},
        {",", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        Reply reply = SplitReply(c.argument);
        EXPECT_EQ(reply.title, c.title) << c.argument;
        EXPECT_EQ(reply.answer, c.answer) << c.argument;
    }
}

// A title that takes answers gets back, through the payload of a reply
// to it, exactly itself; a title with commas, once they are replaced, too.
TEST(TakesAnswersTest, AnAnswerNamesExactlyTheTitlesThatTakeAnswers) {
    struct Case {
        const char* message;
        bool takesAnswers;
        const char* replaced;
    } cases[] = {
        {"Fire drill at noon", true, "Fire drill at noon"},
        {"Tea, coffee", false, "Tea; coffee"},
        {",", false, ";"},
        {"a,b,,c\r\nd,", false, "a;b;;c\r\nd;"},
        {"Tea; coffee", true, "Tea; coffee"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TakesAnswers(c.message), c.takesAnswers) << c.message;
        std::string title = CommasReplaced(c.message);
        EXPECT_EQ(title, c.replaced) << c.message;
        // Every title CommasReplaced gives must take answers, whatever the input held.
        EXPECT_TRUE(TakesAnswers(title)) << c.message;
        std::string line = ReplyLine("Agorant", title, "Sure, fine");
        // Takes the text after the first ":" (the forum name "Agorant" holds none), for example
        // "REPLYTO; ;,Sure, fine" for the title ";".
        std::optional<Payload> payload = ParsePayload(line.substr(line.find(':') + 1));
        ASSERT_TRUE(payload) << c.message;
        // Compared with TidyText(title) because SplitReply tidies. For ";", the payload argument
        // is ";,Sure, fine" and its title is ";", so a semicolon in a title stays whole because
        // only the payload's first ";" splits.
        EXPECT_EQ(SplitReply(payload->argument).title, TidyText(title)) << c.message;
        EXPECT_EQ(SplitReply(payload->argument).answer, "Sure, fine") << c.message;
    }
}

}  // namespace
}  // namespace forumwright
