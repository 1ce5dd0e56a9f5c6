/*
 * Keeps the relay's queue in numbered spool files plus a mark of how far they are delivered.
 * TakeNext resumes the oldest spool at the mark, or renames a non-empty queue to the next spool
 * under its lock, and hands out one entry without moving past it; MarkDone records that entry's
 * serial and end offset and only then moves on, so TakeNext before MarkDone gives the same entry
 * again. Spools read through are removed, and the mark is synced when idle, before a spool is
 * removed, and on destruction.
 */
#include "console/Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "storage/File.h"
#include "storage/FileLock.h"
#include "storage/Names.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// "<16 hex digits> <16 hex digits>\n"
constexpr std::size_t kMarkLength = 34;

// The serial and offset of a mark record; nothing when it is not one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseMark(const std::string& record) {
    // Only digits and uppercase A-F count, as WriteMark writes them: "0000000000000003
    // 00000000000001A0\n" gives serial 3, offset 416.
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
    // Exactly 34 bytes with a space at 16 and a newline at 33; anything else, an empty record
    // included, is no mark.
    if (record.size() != kMarkLength || record[16] != ' ' || record[33] != '\n' ||
        !hex(record.data(), mark.first) || !hex(record.data() + 17, mark.second)) {
        return std::nullopt;
    }
    return mark;
}

}  // namespace

Spool::Spool(std::string queue, RelayLog& log)
    : queue_(std::move(queue)),
      folder_(FolderOf(queue_)),
      markPath_(folder_ + "/" + std::string(kSpoolMarkName)),
      log_(&log) {}

Spool::~Spool() {
    // A mark left unsynced costs at most a repeat after a power cut; the
    // log says so, as nothing is left to answer to.
    if (Status synced = SyncMark(); !synced.ok()) log_->Line(synced.cause());
}

Result<std::optional<SpooledEntry>> Spool::TakeNext() {
    if (!mark_) {
        if (Status loaded = LoadMark(); !loaded.ok()) return loaded;
    }
    // Each round hands out an entry, or removes a spool that is used up.
    for (;;) {
        // An open spool is read on; otherwise the oldest one left is opened, and the queue is
        // taken only when none is left.
        Status status = spool_ ? Status::Ok() : OpenOldestSpool();
        if (status.ok() && !spool_) status = TakeQueue();
        if (!status.ok()) return status;
        if (!spool_) {
            if (Status synced = SyncMark(); !synced.ok()) return synced;
            return std::optional<SpooledEntry>();
        }
        Result<EntryAt> read = ReadEntryAt(spool_.Get(), offset_);
        if (!read.ok()) return Cannot("read", spoolPath_);
        if (read->length > 0) {
            // offset_ does not move here: a 60-byte entry at offset 100 spans 100 to 160 until
            // MarkDone accepts it.
            return std::optional<SpooledEntry>(
                SpooledEntry{spoolSerial_, offset_, offset_ + read->length, std::move(read->text)});
        }
        // A zero length means the spool is read through; the mark is synced before the spool is
        // closed and unlinked.
        if (Status synced = SyncMark(); !synced.ok()) return synced;
        spool_ = OpenFile();
        if (::unlink(spoolPath_.c_str()) != 0) return Cannot("remove", spoolPath_);
    }
}

std::vector<SpooledEntry> Spool::EntriesAfter(const SpooledEntry& entry, std::size_t count,
                                              std::size_t bytes) {
    std::vector<SpooledEntry> entries;
    // Look-ahead works only within the spool in hand and from the delivered point on; anything
    // else, or a read error, gives no entries.
    if (!spool_ || entry.serial != spoolSerial_ || entry.offset < offset_) return entries;
    Result<std::vector<EntryAt>> read = ReadEntriesAt(spool_.Get(), entry.end, count, bytes);
    if (!read.ok()) return entries;
    std::uint64_t offset = entry.end;
    for (EntryAt& next : *read) {
        entries.push_back({spoolSerial_, offset, offset + next.length, std::move(next.text)});
        offset += next.length;
    }
    return entries;
}

Status Spool::MarkDone(const SpooledEntry& entry) {
    // An entry from EntriesAfter may be marked, which moves offset_ past the entries before it; an
    // empty entry or one behind offset_ is refused.
    if (!spool_ || entry.serial != spoolSerial_ || entry.offset < offset_ ||
        entry.end <= entry.offset) {
        return Status::Failed("cannot mark an entry done that is not the one in hand or after it");
    }
    // The folder is synced at most once per spool, since opening or taking a spool clears
    // folderSynced_, on the first mark of an entry that does not start at 0.
    if (entry.offset > 0 && !folderSynced_) {
        if (!SyncFolder(folder_)) return Cannot("sync", folder_);
        folderSynced_ = true;
    }
    Status written = WriteMark(spoolSerial_, entry.end);
    // offset_ moves only once the mark is written, so after a failed mark the same entry can be
    // marked again.
    if (written.ok()) offset_ = entry.end;
    return written;
}

// Reads the mark, creating an empty one (serial 0, offset 0) where there is
// none.
Status Spool::LoadMark() {
    Result<StateFile> mark = StateFile::Open(markPath_, kMarkLength, 0644);
    if (!mark.ok()) return mark.status();
    Result<std::string> record = mark->Read();
    if (!record.ok()) return record.status();
    auto parsed = ParseMark(*record);
    // An empty record means no mark yet, serial 0 offset 0; unparseable content is damaged, so
    // OpenOldestSpool counts no spool as done and reads the spool it opens from its start.
    markDamaged_ = !record->empty() && !parsed;
    markSerial_ = parsed ? parsed->first : 0;
    markOffset_ = parsed ? parsed->second : 0;
    mark_ = std::move(*mark);
    return Status::Ok();
}

Status Spool::WriteMark(std::uint64_t serial, std::uint64_t offset) {
    char record[kMarkLength + 1];
    std::snprintf(record, sizeof record, "%016" PRIX64 " %016" PRIX64 "\n", serial, offset);
    if (Status recorded = mark_->Record(std::string_view(record, kMarkLength)); !recorded.ok()) {
        return recorded;
    }
    markSynced_ = false;
    markSerial_ = serial;
    markOffset_ = offset;
    markDamaged_ = false;
    return Status::Ok();
}

Status Spool::SyncMark() {
    if (markSynced_ || !mark_) return Status::Ok();
    if (Status synced = mark_->Sync(); !synced.ok()) return synced;
    markSynced_ = true;
    return Status::Ok();
}

Result<std::vector<std::uint64_t>> SpoolSerials(const std::string& folder) {
    std::vector<std::uint64_t> serials;
    std::error_code error;
    for (std::filesystem::directory_iterator file(folder, error), end; !error && file != end;
         file.increment(error)) {
        if (auto serial = SpoolSerial(file->path().filename().string())) serials.push_back(*serial);
    }
    if (error)
        return Status::Failed("cannot list " + folder + ": " + error.message(), error.value());
    std::sort(serials.begin(), serials.end());
    return serials;
}

// Opens the oldest spool that is not done, removing those that are. The
// folder is listed once: after that, only this value makes spools, and it
// takes each as it makes it.
Status Spool::OpenOldestSpool() {
    if (!listed_) {
        Result<std::vector<std::uint64_t>> listed = SpoolSerials(folder_);
        if (!listed.ok()) return listed.status();
        std::vector<std::uint64_t>& serials = *listed;
        // highestSerial_ takes the largest listed serial so that a new spool never reuses one
        // already on disk.
        if (!serials.empty()) highestSerial_ = std::max(highestSerial_, serials.back());
        left_.assign(serials.begin(), serials.end());
        listed_ = true;
    }
    for (; !left_.empty(); left_.pop_front()) {
        std::uint64_t serial = left_.front();
        std::string path = folder_ + "/" + SpoolFileName(serial);
        // With mark serial 5 and spools 4, 5 and 6, spool 4 is removed, 5 opens at the mark offset
        // and 6 later opens at 0.
        bool done = !markDamaged_ && serial < markSerial_;
        if (done && ::unlink(path.c_str()) != 0 && errno != ENOENT) return Cannot("remove", path);
        if (done) continue;
        OpenFile spool(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat status;
        if (!spool || ::fstat(spool.Get(), &status) != 0) return Cannot("open", path);
        offset_ = serial == markSerial_ ? markOffset_ : 0;
        // A mark offset past the end of the spool cannot belong to it, so the spool is logged and
        // read again from 0.
        if (markDamaged_ || offset_ > static_cast<std::uint64_t>(status.st_size)) {
            log_->Line(markPath_ + " does not fit " + path +
                       "; delivering it again from its start");
            offset_ = 0;
        }
        spool_ = std::move(spool);
        spoolPath_ = path;
        spoolSerial_ = serial;
        folderSynced_ = false;
        // The spool being opened leaves left_ here, because the return skips the loop's own
        // pop_front.
        left_.pop_front();
        return Status::Ok();
    }
    return Status::Ok();
}

// Renames a queue that holds anything to a spool of the next serial, under
// the queue's lock.
Status Spool::TakeQueue() {
    OpenFile queue = OpenLocked(queue_, O_RDONLY, LOCK_EX);
    // A missing queue file means nothing to take; an empty one is left where it is.
    if (!queue) return errno == ENOENT ? Status::Ok() : Cannot("lock", queue_);
    struct stat status;
    if (::fstat(queue.Get(), &status) != 0) return Cannot("read", queue_);
    if (status.st_size == 0) return Status::Ok();
    // The new serial passes both the mark and every spool seen: mark 5 and highest 7 give 8.
    std::uint64_t serial = std::max(markSerial_, highestSerial_) + 1;
    std::string path = folder_ + "/" + SpoolFileName(serial);
    if (::rename(queue_.c_str(), path.c_str()) != 0) return Cannot("take", queue_);
    // highestSerial_ is raised right after the rename, so even if opening the spool fails its
    // serial is not handed out again.
    highestSerial_ = serial;
    spool_ = OpenFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!spool_) return Cannot("open", path);
    spoolPath_ = path;
    spoolSerial_ = serial;
    offset_ = 0;
    folderSynced_ = false;
    return Status::Ok();
}

}  // namespace forumwright
