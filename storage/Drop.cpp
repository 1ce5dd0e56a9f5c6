// Entry files: the drop of the first entry, and the entries put before the
// rest, declared in Drop.h.
//
// The drop is the one delicate operation of the entry files. The inbox it shortens has a
// second writer, the console, and the program may be killed at any moment,
// so the rest of the file is never deleted before its copy is safe:
//
//   1. Lock the inbox exclusively (FileLock.h) and check that it is still
//      the file the read saw; otherwise an entry arrived in a new file and
//      nothing may be dropped.
//   2. Copy everything after the entry that was read to a scratch file,
//      making line ends CR LF, fsync it, and copy again whatever grew
//      meanwhile (an appender that ignores the lock).
//   3. Rename the copy over the inbox in one step, fsync the folder.
//
// A crash before step 3 leaves the inbox as it was (the same first entry is
// read again); after it, the entry is gone and nothing else. The scratch file
// gets its name only once the copy is durable, so a kill during the copy
// leaves no file behind where the file system has O_TMPFILE; one left by a
// kill between naming and rename, or by an unlink that failed, holds no lock
// and is removed by the next drop that meets its name. The scratch file lies
// in the scratch folder the caller names (WorkDir); where that cannot hold
// one or is on another file system (another device, or rename gives EXDEV
// between two mounts of one), the copy is made beside the inbox instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/FileLock.h"
#include "storage/Lines.h"
#include "storage/Names.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// The drop reads the rest of the file in pieces this large only to look at
// its line ends; what needs no change goes across inside the kernel, so a
// larger buffer would buy little time for its memory.
constexpr std::size_t kScanSize = 32 * 1024;
// The kernel copies this much at a time and then starts writing it to the
// disk, so that the fsync at the end finds most of the copy written.
constexpr std::uint64_t kKernelCopySize = 8 << 20;
// Scratch names held by other drops are passed over, up to this many.
constexpr unsigned kMaxScratchNames = 4096;

struct ScratchFile {
    std::string path;  // empty while the file has no name
    OpenFile file;
};

// A scratch file is locked by its drop for as long as the drop runs. One
// that nobody holds, that is ours and that holds what a drop copies (an
// entry file: empty, or starting with a header) was left by a drop that
// ended without removing it (killed, or its unlink failed). It is removed,
// so that such files do not pile up; any other file of that name in the
// shared WorkDir is passed over.
bool RemoveLeftScratch(const std::string& path) {
    OpenFile left = OpenLocked(path, O_RDONLY, LOCK_EX | LOCK_NB);
    struct stat status;
    char start[3];
    return left && ::fstat(left.Get(), &status) == 0 && status.st_uid == ::geteuid() &&
           (status.st_size == 0 || (::pread(left.Get(), start, sizeof start, 0) == sizeof start &&
                                    IsEntryHeader(std::string_view(start, sizeof start)))) &&
           ::unlink(path.c_str()) == 0;
}

// Gives the first free scratch file name in `folder` to `claim`, which takes
// the name or fails with errno; a name held by a left scratch file is freed
// first. The search ends at the first failure that is not a taken name, and
// after kMaxScratchNames names.
std::string ClaimScratchName(const std::string& folder,
                             const std::function<bool(const std::string&)>& claim) {
    for (unsigned counter = 1; counter <= kMaxScratchNames; ++counter) {
        std::string path = folder + "/" + ScratchFileName(counter);
        if (claim(path)) return path;
        if (errno != EEXIST) break;
        if (RemoveLeftScratch(path) && claim(path)) return path;
    }
    return {};
}

// A scratch file in `folder`, locked, that has no name yet where the file
// system allows it (O_TMPFILE), so that a drop killed during its copy
// leaves nothing behind; elsewhere a named one.
ScratchFile CreateScratchFile(const std::string& folder) {
    ScratchFile scratch{{},
                        OpenFile(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600))};
    if (!scratch.file && (errno == EOPNOTSUPP || errno == EISDIR)) {
        scratch.path = ClaimScratchName(folder, [&scratch](const std::string& path) {
            scratch.file =
                OpenFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            return static_cast<bool>(scratch.file);
        });
    }
    if (scratch.file && ::flock(scratch.file.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (!scratch.path.empty()) ::unlink(scratch.path.c_str());
        return {};
    }
    return scratch;
}

// Gives a scratch file made by O_TMPFILE its name in `folder`.
bool NameScratchFile(ScratchFile& scratch, const std::string& folder) {
    if (!scratch.path.empty()) return true;
    std::string self = "/proc/self/fd/" + std::to_string(scratch.file.Get());
    scratch.path = ClaimScratchName(folder, [&self](const std::string& path) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    return !scratch.path.empty();
}

// Whether copy_file_range failed because this file system cannot copy in
// the kernel (some network and FUSE file systems), not because of the files.
bool KernelCannotCopy(int error) {
    return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Appends `length` bytes of `from`, from `offset` on, to `to` inside the
// kernel, with no buffer of ours; where the file system cannot, through a
// buffer.
bool CopyInKernel(int from, std::uint64_t offset, std::uint64_t length, int to) {
    off_t at = static_cast<off_t>(offset);
    std::unique_ptr<char[]> buffer;  // only once the kernel has refused
    while (length > 0) {
        std::uint64_t piece = std::min(length, kKernelCopySize);
        ssize_t count;
        if (!buffer) {
            count = Retried([&] { return ::copy_file_range(from, &at, to, nullptr, piece, 0); });
            if (count < 0 && KernelCannotCopy(errno)) {
                buffer = std::make_unique_for_overwrite<char[]>(kScanSize);
                continue;
            }
        } else {
            count = Retried([&] {
                return ::pread(from, buffer.get(), std::min<std::uint64_t>(piece, kScanSize), at);
            });
            if (count > 0 && !WriteAll(to, {buffer.get(), static_cast<std::size_t>(count)})) {
                return false;
            }
            if (count > 0) at += count;
        }
        // None copied before the end: the file shrank under the lock.
        if (count <= 0) return false;
        length -= static_cast<std::uint64_t>(count);
        // Only a head start: a write that fails here fails the fsync too.
        ::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

// Copies the file from `offset` to its end into `to`, line ends made CR LF,
// and makes the copy durable. What an appender that ignores the lock adds
// meanwhile is copied too, up to the moment the copy is durable, so that
// only the instant before the rename is left to it.
bool CopyRest(int from, std::uint64_t offset, int to) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kScanSize);
    std::string changed;
    LineEndWriter lineEnds;
    // The bytes from `copied` to `offset` need no change and are copied in
    // one go once a change or the end is met.
    std::uint64_t copied = offset;
    for (;;) {
        ssize_t count = Retried(
            [&] { return ::pread(from, buffer.get(), kScanSize, static_cast<off_t>(offset)); });
        if (count < 0) return false;
        if (count == 0) {
            struct stat now;
            if (!CopyInKernel(from, copied, offset - copied, to) || ::fsync(to) != 0 ||
                ::fstat(from, &now) != 0) {
                return false;
            }
            copied = offset;
            if (static_cast<std::uint64_t>(now.st_size) > offset) continue;
            changed.clear();
            lineEnds.Finish(changed);
            return changed.empty() || (WriteAll(to, changed) && ::fsync(to) == 0);
        }
        // A CR that ends the read is left for the next one, which finds its
        // LF: a file of CR LF lines then needs no change anywhere.
        std::size_t size = static_cast<std::size_t>(count);
        if (size > 1 && buffer[size - 1] == '\r') --size;
        std::string_view chunk(buffer.get(), size);
        std::string_view out = lineEnds.Convert(chunk, changed);
        if (out.data() != chunk.data()) {
            if (!CopyInKernel(from, copied, offset - copied, to) || !WriteAll(to, out)) {
                return false;
            }
            copied = offset + size;
        }
        offset += size;
    }
}

// Replaces the file at `path` (open and locked as `locked`) by `head` and
// its content from `offset` on, through a scratch file in `folder`. On
// failure the file is unchanged and the scratch file gone. A scratch file on
// another file system is given up before the copy, since rename could not
// move it.
bool ReplaceWithRest(const std::string& path, int locked, std::string_view head,
                     std::uint64_t offset, const std::string& folder) {
    ScratchFile scratch = CreateScratchFile(folder);
    if (!scratch.file) return false;
    struct stat original, copy;
    bool done = ::fstat(locked, &original) == 0 && ::fstat(scratch.file.Get(), &copy) == 0 &&
                copy.st_dev == original.st_dev &&
                ::fchmod(scratch.file.Get(), original.st_mode & 07777) == 0 &&
                WriteAll(scratch.file.Get(), head) &&
                CopyRest(locked, offset, scratch.file.Get()) && NameScratchFile(scratch, folder) &&
                ::rename(scratch.path.c_str(), path.c_str()) == 0;
    if (!done) {
        if (!scratch.path.empty()) ::unlink(scratch.path.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

}  // namespace

DropResult DropFirstEntry(const std::string& path, const FirstEntry& seen,
                          const std::string& scratchFolder) {
    struct stat now;
    OpenFile file = OpenLocked(path, O_RDONLY | O_CREAT, LOCK_EX, &now);
    if (!file) return DropResult::Failed;
    if (seen.length == 0 || static_cast<std::uint64_t>(now.st_dev) != seen.device ||
        static_cast<std::uint64_t>(now.st_ino) != seen.inode ||
        static_cast<std::uint64_t>(now.st_size) < seen.length) {
        return DropResult::NothingToDrop;
    }
    for (const std::string& folder : {scratchFolder, FolderOf(path)}) {
        if (!folder.empty() && ReplaceWithRest(path, file.Get(), {}, seen.length, folder)) {
            return DropResult::Dropped;
        }
    }
    return DropResult::Failed;
}

namespace {

// How many entries the bytes of an entry file that opens with a header
// hold: one per header.
std::size_t EntriesIn(std::string_view bytes) {
    std::size_t entries = 0;
    bool lineStart = true;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (lineStart && IsEntryHeader(bytes.substr(at, 3))) ++entries;
        // A line ends at CR LF or at a CR alone.
        lineStart = bytes[at] == '\r' ? at + 1 >= bytes.size() || bytes[at + 1] != '\n'
                                      : bytes[at] == '\n' && at > 0 && bytes[at - 1] == '\r';
    }
    return entries;
}

}  // namespace

Status PutBeforeEntries(const std::string& path,
                        const std::function<std::string(std::size_t held)>& head,
                        const std::string& scratchFolder) {
    auto failed = [&path](int error) {
        return Status::Failed("PutBeforeEntries " + path + ": " + std::strerror(error), error);
    };
    OpenFile file = OpenLocked(path, O_RDONLY | O_CREAT, LOCK_EX);
    if (!file) return failed(errno);
    std::string bytes;
    char buffer[kScanSize];
    for (ssize_t count;
         (count = Retried([&] {
              return ::pread(file.Get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
          })) != 0;) {
        if (count < 0) return failed(errno);
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    // Text before the first header would join the last entry put before it.
    if (!bytes.empty() && !IsEntryHeader(std::string_view(bytes).substr(0, 3))) {
        return failed(EINVAL);
    }
    std::string before = head(EntriesIn(bytes));
    if (before.empty()) return Status::Ok();
    errno = 0;
    for (const std::string& folder : {scratchFolder, FolderOf(path)}) {
        if (!folder.empty() && ReplaceWithRest(path, file.Get(), before, 0, folder)) {
            return Status::Ok();
        }
    }
    return failed(errno != 0 ? errno : EIO);
}

}  // namespace forumwright
