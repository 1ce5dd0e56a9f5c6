/*
 * Forms and recognises the file names of program folders and the work folder, and finds a forum's
 * inbox. Builders wrap a machine name or an upper-case HexNumber in fixed prefixes and suffixes.
 * Thread and scratch recognisers fold only ASCII letters, but SpoolSerial demands the exact
 * spelling SpoolFileName produces. Only InboxPath, which picks the directory entry that serves as
 * the inbox, and CheckInbox, which decides whether that entry may be used, touch the file system.
 */
#include "storage/Names.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace forumwright {
namespace {

// Shifts only 'a' to 'z'; every other byte passes through unchanged, so no locale setting can
// alter the result.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `prefix`, one or more hexadecimal digits and `suffix`, letters in any case.
bool IsNumberedName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // At least one digit is required: "tmp.SWP" has 7 characters, exactly 3 for the prefix plus 4
    // for the suffix, so it is rejected.
    if (name.size() <= prefix.size() + suffix.size()) return false;
    std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Prefix and suffix compare in any case, and digits may be either case. With an empty prefix,
    // the first comparison is of two empty views and always holds.
    return EqualIgnoringAsciiCase(name.substr(0, prefix.size()), prefix) &&
           EqualIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix) &&
           digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Used by IsMachineName: 64 characters pass, 65 fail.
constexpr std::size_t kMaxMachineName = 64;

}  // namespace

// Takes the lowest digit first and inserts each one at the front. Example: 255 gives 15 ("F"),
// then 15 ("F"), then 0, which ends the loop: "FF". The do-while makes zero give "0" rather than
// "".
std::string HexNumber(unsigned long long number) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[number % 16]);
        number /= 16;
    } while (number != 0);
    return text;
}

std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    std::ranges::transform(upper, upper.begin(), [](char c) { return AsciiUpper(c); });
    return upper;
}

bool EqualIgnoringAsciiCase(std::string_view first, std::string_view second) {
    // std::ranges::equal returns false when the lengths differ, so "Agorant" and "Agoran" never
    // match.
    return std::ranges::equal(first, second,
                              [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); });
}

std::string OutboxStateName(std::string_view machine) {
    return "Nats-" + std::string(machine) + ".outbox";
}

std::string InboxMarkName(std::string_view machine) {
    return "Nats-" + std::string(machine) + ".done";
}

bool IsMachineName(std::string_view name) {
    // Uses explicit byte ranges, not locale classification, so a non-ASCII byte always fails.
    return !name.empty() && name.size() <= kMaxMachineName && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

std::string InboxKeptName(std::string_view machine) {
    return "Nats-" + std::string(machine) + ".kept";
}

std::string OriginRecordName(std::string_view machine) {
    return "Nats-" + std::string(machine) + ".origins";
}

std::string SentRecordName(std::string_view machine) {
    return "Nats-" + std::string(machine) + ".sent";
}

std::string HistoryRecordName(std::string_view machine) {
    return "Nats-" + std::string(machine) + ".history";
}

std::string ThreadFileName(unsigned threadNumber) { return HexNumber(threadNumber) + ".Thread"; }

bool IsThreadFileName(std::string_view name) { return IsNumberedName(name, "", ".thread"); }

std::string ScratchFileName(unsigned counter) { return "tmp" + HexNumber(counter) + ".SWP"; }

bool IsScratchFileName(std::string_view name) { return IsNumberedName(name, "tmp", ".swp"); }

std::string SpoolFileName(unsigned long long serial) {
    return "Spool" + HexNumber(serial) + ".POF";
}

// Unlike the thread and scratch tests, the prefix and suffix here are case-sensitive.
std::optional<unsigned long long> SpoolSerial(std::string_view name) {
    constexpr std::string_view kPrefix = "Spool", kSuffix = ".POF";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // Sixteen hex digits fill 64 bits, so a longer run would overflow serial.
    if (digits.empty() || digits.size() > 16) return std::nullopt;
    unsigned long long serial = 0;
    for (char digit : digits) {
        // Only upper-case digits are found, so "Spool1f.POF" is rejected.
        auto at = std::string_view("0123456789ABCDEF").find(digit);
        if (at == std::string_view::npos) return std::nullopt;
        serial = serial * 16 + at;
    }
    // One spelling per serial: no leading zeros.
    if (HexNumber(serial) != digits) return std::nullopt;
    return serial;
}

bool IsInboxName(std::string_view forumName) {
    // The explicit length of 2 keeps the NUL in the set; built from a plain literal, the view
    // would stop at the NUL and hold only "/".
    return !forumName.empty() && forumName != "." && forumName != ".." &&
           forumName.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
           !IsThreadFileName(forumName) && !IsScratchFileName(forumName);
}

std::string InboxPath(const std::string& folder, std::string_view forumName) {
    std::string exact = folder + "/" + std::string(forumName);
    std::error_code error;
    // symlink_status does not follow links, so any entry of the exact name counts, even a dangling
    // link; CheckInbox decides later whether it is usable.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, error))) return exact;
    std::optional<std::string> match;
    for (std::filesystem::directory_iterator file(folder, error), end; !error && file != end;
         file.increment(error)) {
        std::string name = file->path().filename().string();
        // Byte order picks the smallest match: "AGORANT" beats "agorant" because 'A' is 0x41 and
        // 'a' is 0x61.
        if (EqualIgnoringAsciiCase(name, forumName) && (!match || name < *match)) match = name;
    }
    return match ? folder + "/" + *match : exact;
}

Status CheckInbox(const std::string& path) {
    struct stat status;
    // lstat examines the link itself, not its target. Any failure, such as a missing file, returns
    // Ok, since the inbox is still to be created.
    if (::lstat(path.c_str(), &status) != 0) return Status::Ok();
    if (S_ISLNK(status.st_mode)) return Status::Failed("a symbolic link");
    if (!S_ISREG(status.st_mode)) return Status::Failed("not a regular file");
    // 0111 covers the owner, group and other execute bits, so any single one refuses the file.
    if ((status.st_mode & 0111) != 0) return Status::Failed("an executable file");
    return Status::Ok();
}

std::string ThreadFilePath(const std::string& folder, unsigned threadNumber) {
    return folder + "/" + ThreadFileName(threadNumber);
}

}  // namespace forumwright
