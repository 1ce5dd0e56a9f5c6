#include "console/Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// "<16 hex digits> <16 hex digits>\n"
constexpr std::size_t kMarkLength = 34;

std::string Failure(const char* what, const std::string& path) {
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

// The serial and offset of a mark record; nothing when it is not one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseMark(const char* record,
                                                                 std::size_t length) {
    auto hex = [](const char* digits, std::uint64_t& value) {
        value = 0;
        for (const char* at = digits; at != digits + 16; ++at) {
            int digit = *at >= '0' && *at <= '9'   ? *at - '0'
                        : *at >= 'A' && *at <= 'F' ? *at - 'A' + 10
                                                   : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        return true;
    };
    std::pair<std::uint64_t, std::uint64_t> mark;
    if (length != kMarkLength || record[16] != ' ' || record[33] != '\n' ||
        !hex(record, mark.first) || !hex(record + 17, mark.second)) {
        return std::nullopt;
    }
    return mark;
}

}  // namespace

Spool::Spool(std::string queue, std::ostream& log)
    : queue_(std::move(queue)),
      folder_(FolderOf(queue_)),
      spoolPath_(folder_ + "/" + std::string(kSpoolFileName)),
      markPath_(folder_ + "/" + std::string(kSpoolMarkName)),
      log_(&log) {}

Spool::Next Spool::TakeNext() {
    std::string error = mark_ ? "" : LoadMark();
    if (error.empty() && !spool_) error = OpenSpool();
    bool taken = static_cast<bool>(spool_);
    if (error.empty() && !taken) error = TakeQueue(taken);
    if (!error.empty() || !taken) return {std::nullopt, error};
    std::optional<EntryAt> read = ReadEntryAt(spool_.Get(), offset_);
    if (!read) return {std::nullopt, Failure("read", spoolPath_)};
    if (read->length > 0) {
        return {SpooledEntry{serial_, offset_, offset_ + read->length, std::move(read->text)}, ""};
    }
    // Used up: the queue taken next is never empty, so this goes one deep.
    spool_ = OpenFile();
    if (::unlink(spoolPath_.c_str()) != 0) return {std::nullopt, Failure("remove", spoolPath_)};
    return TakeNext();
}

std::string Spool::MarkDone(const SpooledEntry& entry) {
    if (!spool_ || entry.serial != serial_ || entry.offset != offset_) {
        return "cannot mark an entry done that is not the one in hand";
    }
    return WriteMark(serial_, entry.end);
}

// Reads the mark, creating an empty one (serial 0, offset 0) where there is
// none. A damaged mark reads as that too; OpenSpool decides what it means.
std::string Spool::LoadMark() {
    OpenFile mark(::open(markPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!mark) return Failure("open", markPath_);
    char record[kMarkLength + 1];
    ssize_t length = ::pread(mark.Get(), record, sizeof record, 0);
    if (length < 0) return Failure("read", markPath_);
    if (length == 0 && !SyncFolder(folder_)) return Failure("sync", folder_);
    auto parsed = ParseMark(record, static_cast<std::size_t>(length));
    markValid_ = parsed.has_value();
    serial_ = parsed ? parsed->first : 0;
    offset_ = parsed ? parsed->second : 0;
    mark_ = std::move(mark);
    return {};
}

std::string Spool::WriteMark(std::uint64_t serial, std::uint64_t offset) {
    char record[kMarkLength + 1];
    std::snprintf(record, sizeof record, "%016" PRIX64 " %016" PRIX64 "\n", serial, offset);
    if (::pwrite(mark_.Get(), record, kMarkLength, 0) != static_cast<ssize_t>(kMarkLength) ||
        ::fdatasync(mark_.Get()) != 0) {
        return Failure("write", markPath_);
    }
    serial_ = serial;
    offset_ = offset;
    markValid_ = true;
    return {};
}

// Opens the spool an earlier take left, if any.
std::string Spool::OpenSpool() {
    OpenFile spool(::open(spoolPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!spool) return errno == ENOENT ? "" : Failure("open", spoolPath_);
    struct stat status;
    if (::fstat(spool.Get(), &status) != 0) return Failure("read", spoolPath_);
    if (!markValid_ || offset_ > static_cast<std::uint64_t>(status.st_size)) {
        *log_ << "uvo-console: " << markPath_ << " does not fit " << spoolPath_
              << "; delivering it again from its start\n";
        offset_ = 0;
    }
    spool_ = std::move(spool);
    return {};
}

// Renames a queue that holds anything to the spool, under the queue's lock,
// once the serial of the new spool is durable in the mark.
std::string Spool::TakeQueue(bool& taken) {
    OpenFile queue = OpenLocked(queue_, O_RDONLY, LOCK_EX);
    if (!queue) return errno == ENOENT ? "" : Failure("lock", queue_);
    struct stat status;
    if (::fstat(queue.Get(), &status) != 0) return Failure("read", queue_);
    if (status.st_size == 0) return {};
    std::string error = WriteMark(serial_ + 1, 0);
    if (!error.empty()) return error;
    if (::rename(queue_.c_str(), spoolPath_.c_str()) != 0) return Failure("take", queue_);
    if (!SyncFolder(folder_)) return Failure("sync", folder_);
    spool_ = OpenFile(::open(spoolPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!spool_) return Failure("open", spoolPath_);
    taken = true;
    return {};
}

}  // namespace forumwright
