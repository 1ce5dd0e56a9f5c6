/*
 * Builds and reads the NATS subjects and message IDs. A forum name is ASCII upper-cased and
 * hex-encoded into one token after kSubjectPrefix, optionally followed by "." and a machine name.
 * The readers split a subject with Tokens and accept it only when the token decodes to a name that
 * is already upper-cased.
 */
#include "console/nats/Subjects.h"

#include <algorithm>
#include <utility>

#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";

}  // namespace

std::string HexBytes(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High nibble first: byte 0xE9 gives "E9".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        // Only upper-case digits are found, so "4a" is refused.
        std::size_t high = kDigits.find(hex[at]);
        std::size_t low = kDigits.find(hex[at + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        // "41" gives 4 * 16 + 1 = 65, the byte 'A'.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string ForumSubject(std::string_view forumName) {
    return std::string(kSubjectPrefix) + HexBytes(AsciiUpper(forumName));
}

std::string OriginSubject(std::string_view forumName, std::string_view machine) {
    return ForumSubject(forumName) + "." + std::string(machine);
}

namespace {

// The forum's token and the origin's of a forum subject, the origin empty
// for the subject of the forum alone; nothing for any other subject.
std::optional<std::pair<std::string_view, std::string_view>> Tokens(std::string_view subject) {
    if (!subject.starts_with(kSubjectPrefix)) return std::nullopt;
    std::string_view forum = subject.substr(kSubjectPrefix.size());
    std::size_t dot = forum.find('.');
    // Without a dot the whole rest is the forum token and the origin is empty; "uvo.forum." gives
    // an empty token, which BytesFromHex later refuses.
    if (dot == std::string_view::npos) return std::pair(forum, std::string_view());
    std::string_view origin = forum.substr(dot + 1);
    // An origin that IsMachineName rejects, such as "a.b" or an empty one after a trailing dot,
    // makes the whole subject name no forum.
    if (!IsMachineName(origin)) return std::nullopt;
    return std::pair(forum.substr(0, dot), origin);
}

}  // namespace

std::optional<std::string> FoldedForumOfSubject(std::string_view subject) {
    auto tokens = Tokens(subject);
    if (!tokens) return std::nullopt;
    std::optional<std::string> folded = BytesFromHex(tokens->first);
    // Upper-casing again must change nothing, so a token decoding to a lower-case letter, such as
    // "61", is refused and only ForumSubject's own output is accepted.
    if (!folded || AsciiUpper(*folded) != *folded) return std::nullopt;
    return folded;
}

std::optional<std::string> OriginOfSubject(std::string_view subject) {
    auto tokens = Tokens(subject);
    // Needs a non-empty origin and a valid forum token, so "uvo.forum.4G.alpha" gives nothing
    // though "alpha" is a machine name.
    if (!tokens || tokens->second.empty() || !FoldedForumOfSubject(subject)) return std::nullopt;
    return std::string(tokens->second);
}

std::string InboxPrefix(std::string_view owner) {
    return IsMachineName(owner) ? "_INBOX_" + std::string(owner) : std::string();
}

std::string MessageId(std::string_view machine, std::uint64_t epoch, std::uint64_t serial,
                      std::uint64_t offset) {
    // With the tests' numbers, ("alpha", 0xAB, 10, 0x100) gives "alpha-AB-A-100".
    return std::string(machine) + "-" + HexNumber(epoch) + "-" + HexNumber(serial) + "-" +
           HexNumber(offset);
}

}  // namespace forumwright
