/*
 * Implements the file helpers the tests share: a temporary folder that removes itself, whole-file
 * reads and writes that throw on failure, sorted folder listings, splitting entry files into
 * entries and blanking their stamps, spotting an inotify watch through /proc, and polling for a
 * condition. The functions are independent of each other: each works only on the paths or bytes it
 * is given, and none keeps state between calls.
 */
#include "tests/TestFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "storage/File.h"

namespace forumwright::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "forumwright-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so afterwards the string
    // names the created folder; a failure throws instead of leaving the test without a folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Owner permissions are added first so that remove_all can enter folders a test made
    // unreadable or unwritable; errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Binary mode keeps the CR LF pairs byte for byte.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing here makes a failed write show at once instead of being lost when the stream
    // closes.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool EmptyOrGone(const std::string& path) {
    std::error_code error;
    // Any error, such as a file taken away between looks, gives true, as an empty file does.
    std::uintmax_t size = std::filesystem::file_size(path, error);
    return error || size == 0;
}

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator yields names in no set order, so they are sorted to make lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> EntryTexts(const std::string& bytes) {
    std::vector<std::string> texts;
    for (std::string::size_type start = 0; start < bytes.size();) {
        std::string::size_type end = bytes.find("\r\n", start);
        // Each line runs through its CR LF, and a tail without one runs to the end: "--- A\r\none"
        // gives "--- A\r\n" and "one".
        end = end == std::string::npos ? bytes.size() : end + 2;
        std::string_view line(bytes.data() + start, end - start);
        // A header opens a new, empty entry and is not kept; lines before any header are dropped.
        if (IsEntryHeader(line)) {
            texts.emplace_back();
        } else if (!texts.empty()) {
            texts.back() += line;
        }
        start = end;
    }
    return texts;
}

std::string Unstamped(const std::string& bytes) {
    // Only the hex stamp changes, e.g. "--- Entry 1F\r\n" becomes "--- Entry S\r\n".
    return std::regex_replace(bytes, std::regex("--- Entry [0-9A-F]+\r\n"), "--- Entry S\r\n");
}

bool WatchedForCloses(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    std::ostringstream inode;
    // Spaces on both sides stop the hex inode "1a" from matching inside "1ab".
    inode << " ino:" << std::hex << status.st_ino << " ";
    std::error_code ignored;
    // An inotify descriptor's fdinfo lists one "inotify" line per watch, with the watched inode.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", ignored)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("inotify ") && line.find(inode.str()) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // done is tried at least once, even with a zero limit; the 5 ms sleep keeps the loop from
    // spinning.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace forumwright::testing
