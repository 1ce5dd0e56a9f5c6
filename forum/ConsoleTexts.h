// The texts exchanged with the console: SPREAD lines out, payloads in.
// Nothing is escaped or tested; every input gives a result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace forumwright {

// "SPREAD " + TidyText(forumName) + ":MSG; " + message.
std::string NewThreadLine(std::string_view forumName, std::string_view message);

// "SPREAD " + TidyText(forumName) + ":REPLYTO; " + title + "," + message.
std::string ReplyLine(std::string_view forumName, std::string_view title, std::string_view message);

// True when an answer can name the thread `title`: an answer names its
// thread by the text before its first ",", so a title holding a comma would
// have its answers filed under the title's first part, or nowhere.
bool TakesAnswers(std::string_view title);

// `message` with each "," made ";", so that as a thread's title it takes
// answers; a ";" is safe in a title, since only a payload's first one splits.
std::string CommasReplaced(std::string_view message);

struct Payload {
    std::string command;   // TidyText of the text before the first ";"
    std::string argument;  // TidyText of the text after it
};

// Splits an (already tidied) entry text at its first ";"; no ";" gives none.
std::optional<Payload> ParsePayload(std::string_view entryText);

// True when the command word's upper-case form equals `name`.
bool IsCommand(std::string_view command, std::string_view name);

struct Reply {
    std::string title;   // TidyText of the text before the first ","
    std::string answer;  // TidyText of the text after it
};

// Without a "," the title is empty and the answer is the whole argument.
Reply SplitReply(std::string_view argument);

}  // namespace forumwright
