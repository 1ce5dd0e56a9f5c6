// Payload and reply splitting. The input is an entry text: it must split at
// its first ";" into a tidy command word and argument, and a reply argument
// at its first ",". The input, cut at its first NUL byte into a forum name,
// a title and a message, is also composed into SPREAD lines and parsed back
// as the console would deliver them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/SpreadLine.h"
#include "forum/ConsoleTexts.h"
#include "fuzz/Check.h"
#include "fuzz/EntryModel.h"
#include "storage/File.h"

using namespace forumwright;

namespace {

using fuzzing::Check;

// What TidyText may leave at an end: never a space, and a trailing CR LF
// only where two stood.
bool IsTidy(std::string_view text) { return !text.starts_with(' ') && !text.ends_with(' '); }

void CheckSplitting(std::string_view text) {
    std::optional<Payload> payload = ParsePayload(text);
    Check(payload.has_value() == (text.find(';') != std::string_view::npos),
          "a payload exactly when the text holds a \";\"");
    if (!payload) return;
    Check(payload->command.find(';') == std::string::npos, "the command word ends at the first ;");
    Check(IsTidy(payload->command) && IsTidy(payload->argument), "command and argument are tidy");
    Check(text.find(payload->argument, text.find(';')) != std::string_view::npos,
          "the argument comes from after the first ;");
    Reply reply = SplitReply(payload->argument);
    Check(reply.title.find(',') == std::string::npos, "the title ends at the first ,");
    Check(IsTidy(reply.title) && IsTidy(reply.answer), "title and answer are tidy");
    if (payload->argument.find(',') == std::string::npos) {
        Check(reply.title.empty() && reply.answer == TidyText(payload->argument),
              "without a comma the whole argument is the answer");
    }
}

// The text between the colon after the forum name and the end of the
// entry, as ParseSpreadLine must give it for a line composed with `tidied`.
std::string DeliveredPayload(const std::string& line, const std::string& tidied) {
    std::string entry = fuzzing::ModelReadAll(line);
    entry.resize(entry.size() - 2);
    return entry.substr(std::string_view("SPREAD :").size() + tidied.size());
}

void CheckRoundTrip(std::string_view forum, std::string_view title, std::string_view message) {
    std::string tidied = TidyText(forum);
    std::string lines[] = {NewThreadLine(forum, message), ReplyLine(forum, title, message)};
    for (const std::string& line : lines) {
        std::optional<SpreadLine> parsed = ParseSpreadLine(fuzzing::ModelReadAll(line));
        // A forum name holding ":" or a line end may cut elsewhere; the
        // SPREAD-line target covers those.
        if (tidied.find_first_of(":\r\n") != std::string::npos) return;
        Check(parsed.has_value(), "a composed line parses");
        Check(parsed->forumName == tidied, "the forum name comes back tidied");
        Check(parsed->payload == DeliveredPayload(line, tidied), "the payload comes back whole");
    }
    // With no line ends and no separators inside, the parts come back bare.
    if (std::string_view(message).find('\r') != std::string_view::npos ||
        title.find_first_of(",\r") != std::string_view::npos) {
        return;
    }
    std::optional<Payload> reply = ParsePayload(TidyText(DeliveredPayload(lines[1], tidied)));
    Check(reply.has_value(), "a reply line holds a payload");
    Reply split = SplitReply(reply->argument);
    Check(split.title == TidyText(title), "the reply's title comes back tidied");
    Check(split.answer == TidyText(TidyText(message)), "the reply's answer comes back tidied");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckSplitting(input);
    CheckSplitting(TidyText(input));
    std::size_t first = input.find('\0');
    std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    if (second == std::string_view::npos) return 0;
    CheckRoundTrip(input.substr(0, first), input.substr(first + 1, second - first - 1),
                   input.substr(second + 1));
    return 0;
}
