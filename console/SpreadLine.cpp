#include "console/SpreadLine.h"

#include "forum/ConsoleTexts.h"

namespace forumwright {
namespace {

constexpr std::string_view kSpread = "SPREAD ";
// The longest command word, "REPLYTO".
constexpr std::size_t kMaxCommandLength = 7;

// True when `rest` is spaces, "MSG" or "REPLYTO" in any case, spaces and ";".
// Looks no further than the ";" or the first character that rules it out.
bool StartsWithCommand(std::string_view rest) {
    std::string_view::size_type word = rest.find_first_not_of(' ');
    if (word == std::string_view::npos) return false;
    std::string_view::size_type end = word;
    while (end < rest.size() && end - word <= kMaxCommandLength && rest[end] != ' ' &&
           rest[end] != ';') {
        ++end;
    }
    std::string_view command = rest.substr(word, end - word);
    if (!IsCommand(command, "MSG") && !IsCommand(command, "REPLYTO")) return false;
    std::string_view::size_type semicolon = rest.find_first_not_of(' ', end);
    return semicolon != std::string_view::npos && rest[semicolon] == ';';
}

}  // namespace

std::optional<SpreadLine> ParseSpreadLine(std::string_view entryText) {
    if (entryText.ends_with("\r\n")) entryText.remove_suffix(2);
    if (!entryText.starts_with(kSpread)) return std::nullopt;
    std::string_view firstLine = entryText.substr(0, entryText.find_first_of("\r\n"));
    for (std::string_view::size_type colon = firstLine.find(':', kSpread.size());
         colon != std::string_view::npos; colon = firstLine.find(':', colon + 1)) {
        std::string_view rest = entryText.substr(colon + 1);
        if (!StartsWithCommand(rest)) continue;
        return SpreadLine{std::string(entryText.substr(kSpread.size(), colon - kSpread.size())),
                          std::string(rest.substr(rest.find_first_not_of(' ')))};
    }
    return std::nullopt;
}

}  // namespace forumwright
