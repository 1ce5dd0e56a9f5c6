#include "storage/Names.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace forumwright {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    std::ranges::transform(upper, upper.begin(), Upper);
    return upper;
}

bool EqualIgnoringAsciiCase(std::string_view first, std::string_view second) {
    return std::ranges::equal(first, second, [](char a, char b) { return Upper(a) == Upper(b); });
}

std::string InboxPath(const std::string& folder, std::string_view forumName) {
    std::string exact = folder + "/" + std::string(forumName);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, error))) return exact;
    std::optional<std::string> match;
    for (std::filesystem::directory_iterator file(folder, error), end; !error && file != end;
         file.increment(error)) {
        std::string name = file->path().filename().string();
        if (EqualIgnoringAsciiCase(name, forumName) && (!match || name < *match)) match = name;
    }
    return match ? folder + "/" + *match : exact;
}

std::string InboxRefusal(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return {};
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    if ((status.st_mode & 0111) != 0) return "an executable file";
    return {};
}

}  // namespace forumwright
