// Reading the SPREAD lines that the program appends to the console queue.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace forumwright {

struct SpreadLine {
    std::string forumName;  // as the line carries it, not tested here
    std::string payload;    // from the command word to the end of the entry
};

// Reads the text of one queue entry (as ReadFirstEntry gives it: every line
// followed by CR LF) as "SPREAD ", a forum name, ":" and a payload. The forum
// name lies on the first line and ends at the first ":" that is followed by
// "MSG" or "REPLYTO" (any case, spaces allowed around it) and ";", so a
// forum name may itself hold ":". The payload keeps every byte from the
// command word on, less the one CR LF that ends the entry's last line.
// Anything else gives no SpreadLine. Linear in the length of the text.
std::optional<SpreadLine> ParseSpreadLine(std::string_view entryText);

}  // namespace forumwright
