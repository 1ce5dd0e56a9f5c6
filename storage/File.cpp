#include "storage/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>

#include "storage/FileLock.h"
#include "storage/Lines.h"
#include "storage/Names.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// Reads the first entry of the plain file open as `descriptor`, whose
// status is `opened`, into `entry`; true when the next header closes it.
bool ReadFirstEntryOf(int descriptor, const struct stat& opened, FirstEntry& entry) {
    Result<EntryAt> read = ReadEntryAt(descriptor, 0);
    if (!read.ok()) return false;
    entry.text = std::move(read->text);
    entry.length = read->length;
    entry.device = opened.st_dev;
    entry.inode = opened.st_ino;
    return read->closed;
}

}  // namespace

bool IsEntryHeader(std::string_view line) { return line.substr(0, 3) == "---"; }

std::string EntryStamp(unsigned long hundredths) { return HexNumber(hundredths); }

unsigned long HundredthsSinceMidnight() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    ::localtime_r(&now.tv_sec, &local);
    unsigned long seconds = local.tm_hour * 3600UL + local.tm_min * 60UL + local.tm_sec;
    return seconds * 100 + (static_cast<unsigned long>(now.tv_nsec) + 5'000'000) / 10'000'000;
}

std::string EntryBytes(std::string_view text, unsigned long hundredths) {
    std::string entry = "--- Entry " + EntryStamp(hundredths) + "\r\n";
    entry.append(text);
    entry += "\r\n";
    return entry;
}

Status AppendEntry(const std::string& path, std::string_view text) {
    return AppendBytes(path, EntryBytes(text, HundredthsSinceMidnight()));
}

Status AppendBytes(const std::string& path, std::string_view bytes,
                   const std::function<Status(const AppendStart&)>& before) {
    struct stat opened;
    OpenFile file = OpenLocked(path, O_WRONLY | O_APPEND | O_CREAT, LOCK_EX, &opened);
    if (!file) return Status::SystemFailed("AppendEntry " + path);
    if (before) {
        Status told = before({static_cast<std::uint64_t>(opened.st_dev),
                              static_cast<std::uint64_t>(opened.st_ino),
                              static_cast<std::uint64_t>(opened.st_size)});
        if (!told.ok()) return told;
    }
    if (!WriteAll(file.Get(), bytes) || ::fsync(file.Get()) != 0) {
        Status failed = Status::SystemFailed("AppendEntry " + path);
        if (::ftruncate(file.Get(), opened.st_size) == 0) ::fsync(file.Get());
        return failed;
    }
    if (opened.st_size == 0) SyncFolder(FolderOf(path));
    return Status::Ok();
}

// The decision rests on the stamps: a writer that records an append of
// several entries first gives them a stamp no earlier entry of the file
// has, so a file that ends with those entries has them from that append.
// The drop only ever removes the first entry and makes line ends CR LF, so
// after drops the file ends with the append's entries (line ends made CR
// LF) less some at their front, or, when the append never happened, with
// older entries alone. A file the program emptied since cannot tell, and
// the answer is then No: the entries come again rather than be lost.
Landed AppendLanded(const std::string& path, const AppendStart& start, std::string_view bytes) {
    struct stat now;
    OpenFile file = OpenLocked(path, O_RDWR, LOCK_EX, &now);
    if (!file) return errno == ENOENT ? Landed::No : Landed::Unknown;
    std::string normal;
    LineEndWriter lineEnds;
    lineEnds.Add(bytes.data(), bytes.size(), normal);
    lineEnds.Finish(normal);
    auto size = static_cast<std::uint64_t>(now.st_size);
    std::uint64_t length = std::min<std::uint64_t>(size, std::max(normal.size(), bytes.size()));
    std::string tail;
    if (!ReadExactly(file.Get(), size - length, length, tail)) return Landed::Unknown;
    std::string_view end(tail);
    if (!bytes.empty() && end.ends_with(bytes)) return Landed::Yes;
    for (std::size_t at = 0; at < normal.size(); at = normal.find("\r\n", at) + 2) {
        std::string_view rest = std::string_view(normal).substr(at);
        if (IsEntryHeader(rest) && end.ends_with(rest)) return Landed::Yes;
    }
    // Cut short by a kill, on the file the append began on: its start is
    // still in place, and the rest of the file is a part of the bytes.
    bool same = static_cast<std::uint64_t>(now.st_dev) == start.device &&
                static_cast<std::uint64_t>(now.st_ino) == start.inode;
    if (!same || size <= start.size || size - start.size >= bytes.size()) return Landed::No;
    std::string part;
    if (!ReadExactly(file.Get(), start.size, size - start.size, part)) return Landed::Unknown;
    if (!bytes.starts_with(part)) return Landed::No;
    if (::ftruncate(file.Get(), static_cast<off_t>(start.size)) != 0 || ::fsync(file.Get()) != 0) {
        return Landed::Unknown;
    }
    return Landed::No;
}

namespace {

// The entry that starts where `reader` stands; see ReadEntryAt.
EntryAt ReadEntry(LineReader& reader) {
    EntryAt entry;
    std::uint64_t start = reader.Offset();
    std::string line;
    int headers = 0;
    // A header shows in its first three bytes: the second is not read on,
    // however long it is.
    for (;;) {
        bool header = IsEntryHeader(reader.Peek(3));
        if ((header && ++headers == 2) || !reader.Next(line)) break;
        if (!header) (entry.text += line) += "\r\n";
    }
    entry.length = reader.Offset() - start;
    entry.closed = headers == 2;
    return entry;
}

}  // namespace

Result<EntryAt> ReadEntryAt(int descriptor, std::uint64_t offset) {
    LineReader reader(descriptor, offset);
    EntryAt entry = ReadEntry(reader);
    if (reader.Failed()) return Status::SystemFailed("cannot read an entry");
    return entry;
}

Result<std::vector<EntryAt>> ReadEntriesAt(int descriptor, std::uint64_t offset, std::size_t count,
                                           std::size_t bytes) {
    LineReader reader(descriptor, offset);
    std::vector<EntryAt> entries;
    for (std::size_t read = 0; entries.size() < count && read < bytes;) {
        EntryAt entry = ReadEntry(reader);
        if (reader.Failed()) return Status::SystemFailed("cannot read an entry");
        if (entry.length == 0) break;
        read += entry.text.size();
        entries.push_back(std::move(entry));
    }
    return entries;
}

FirstEntry ReadFirstEntry(const std::string& path) {
    FirstEntry entry;
    struct stat opened;
    OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    bool closed = file && ::fstat(file.Get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
                  ReadFirstEntryOf(file.Get(), opened, entry);
    if (!closed && entry.length > 0) {
        entry = FirstEntry();
        file = OpenLocked(path, O_RDONLY, LOCK_SH, &opened);
        if (file) ReadFirstEntryOf(file.Get(), opened, entry);
    }
    // A file that gave no line, or failed half-way, reads as one empty line.
    if (entry.length == 0) entry.text = "\r\n";
    return entry;
}

Result<std::string> ReadAll(const std::string& path) {
    struct stat opened;
    OpenFile file = OpenLocked(path, O_RDONLY, LOCK_SH, &opened);
    if (!file) return Status::SystemFailed("ReadAll " + path);
    constexpr std::size_t kReadSize = 64 * 1024;
    auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
    std::string text;
    // Room for the file and a last line end: most files need no more.
    text.reserve(static_cast<std::size_t>(opened.st_size) + 2);
    LineEndWriter lineEnds;
    for (;;) {
        ssize_t count = Retried([&] { return ::read(file.Get(), buffer.get(), kReadSize); });
        if (count < 0) return Status::SystemFailed("ReadAll " + path);
        if (count == 0) break;
        lineEnds.Add(buffer.get(), static_cast<std::size_t>(count), text);
    }
    lineEnds.Finish(text);
    return text;
}

std::string TidyText(std::string_view text) {
    if (text.ends_with("\r\n")) text.remove_suffix(2);
    std::string_view::size_type first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace forumwright
