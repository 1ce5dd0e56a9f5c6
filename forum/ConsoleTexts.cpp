/*
 * Composes the SPREAD lines sent to the console and splits what comes back. A payload splits at
 * its first ";" and a reply argument at its first ",", and each part is tidied with TidyText.
 */
#include "forum/ConsoleTexts.h"

#include <algorithm>

#include "storage/File.h"

namespace forumwright {
namespace {

// Only the forum name is tidied; the command and anything appended later go in unchanged after ":"
// and before "; ".
std::string SpreadLine(std::string_view forumName, std::string_view command) {
    std::string line = "SPREAD ";
    line += TidyText(forumName);
    line += ":";
    line += command;
    line += "; ";
    return line;
}

// Folds ASCII letters only; every other byte, including those above 0x7F, is left as it is.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string NewThreadLine(std::string_view forumName, std::string_view message) {
    return SpreadLine(forumName, "MSG").append(message);
}

std::string ReplyLine(std::string_view forumName, std::string_view title,
                      std::string_view message) {
    return SpreadLine(forumName, "REPLYTO").append(title).append(",").append(message);
}

bool TakesAnswers(std::string_view title) { return title.find(',') == std::string_view::npos; }

std::string CommasReplaced(std::string_view message) {
    std::string replaced(message);
    std::ranges::replace(replaced, ',', ';');
    return replaced;
}

std::optional<Payload> ParsePayload(std::string_view entryText) {
    std::string_view::size_type semicolon = entryText.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    return Payload{TidyText(entryText.substr(0, semicolon)),
                   TidyText(entryText.substr(semicolon + 1))};
}

bool IsCommand(std::string_view command, std::string_view name) {
    // ranges::equal also compares lengths, so "MSGX" and "" fail; both sides are folded, so `name`
    // may be given in any case.
    return std::ranges::equal(command, name,
                              [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); });
}

Reply SplitReply(std::string_view argument) {
    std::string_view::size_type comma = argument.find(',');
    // Without a comma the whole argument is the answer and the title is left empty.
    if (comma == std::string_view::npos) return Reply{{}, TidyText(argument)};
    return Reply{TidyText(argument.substr(0, comma)), TidyText(argument.substr(comma + 1))};
}

}  // namespace forumwright
