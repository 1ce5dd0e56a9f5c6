#include "console/nats/Subjects.h"

#include <algorithm>

#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";
constexpr std::size_t kMaxMachineName = 64;

}  // namespace

std::string HexBytes(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        std::size_t high = kDigits.find(hex[at]);
        std::size_t low = kDigits.find(hex[at + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string ForumSubject(std::string_view forumName) {
    return std::string(kSubjectPrefix) + HexBytes(AsciiUpper(forumName));
}

std::optional<std::string> FoldedForumOfSubject(std::string_view subject) {
    if (!subject.starts_with(kSubjectPrefix)) return std::nullopt;
    std::optional<std::string> folded = BytesFromHex(subject.substr(kSubjectPrefix.size()));
    if (!folded || AsciiUpper(*folded) != *folded) return std::nullopt;
    return folded;
}

bool IsMachineName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxMachineName && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

std::string InboxPrefix(std::string_view owner) {
    return IsMachineName(owner) ? "_INBOX_" + std::string(owner) : std::string();
}

std::string MessageId(std::string_view machine, std::uint64_t epoch, std::uint64_t serial,
                      std::uint64_t offset) {
    return std::string(machine) + "-" + HexNumber(epoch) + "-" + HexNumber(serial) + "-" +
           HexNumber(offset);
}

}  // namespace forumwright
