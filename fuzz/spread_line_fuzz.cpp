// SPREAD-line parsing on any queue entry text: a line that parses is
// exactly "SPREAD ", its forum name, ":", spaces and its payload; the forum
// name stays on the first line; the payload starts with a command word; and
// a first line that holds ":MSG;" or ":REPLYTO;" always parses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/SpreadLine.h"
#include "forum/ConsoleTexts.h"
#include "fuzz/Check.h"

using namespace forumwright;

namespace {

using fuzzing::Check;

bool StartsWithCommandWord(std::string_view payload) {
    for (std::string_view word : {"MSG", "REPLYTO"}) {
        if (payload.size() < word.size() || !IsCommand(payload.substr(0, word.size()), word)) {
            continue;
        }
        std::size_t semicolon = payload.find_first_not_of(' ', word.size());
        if (semicolon != std::string_view::npos && payload[semicolon] == ';') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view entry(reinterpret_cast<const char*>(data), size);
    std::optional<SpreadLine> line = ParseSpreadLine(entry);
    std::string_view text = entry.ends_with("\r\n") ? entry.substr(0, size - 2) : entry;
    std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
    if (text.starts_with("SPREAD ") && (firstLine.find(":MSG;") != std::string_view::npos ||
                                        firstLine.find(":REPLYTO;") != std::string_view::npos)) {
        Check(line.has_value(), "a first line with :MSG; or :REPLYTO; parses");
    }
    if (!line) return 0;
    Check(line->forumName.find_first_of("\r\n") == std::string::npos,
          "the forum name lies on the first line");
    Check(StartsWithCommandWord(line->payload), "the payload starts with its command word");
    std::string head = "SPREAD " + line->forumName + ":";
    Check(text.size() >= head.size() + line->payload.size() && text.starts_with(head) &&
              text.ends_with(line->payload),
          "the line is SPREAD, the forum name, a colon and the payload");
    std::string_view between =
        text.substr(head.size(), text.size() - head.size() - line->payload.size());
    Check(between.find_first_not_of(' ') == std::string_view::npos,
          "only spaces stand between the colon and the payload");
    return 0;
}
