/*
 * Carries out the record layer: Whole and Retried loop write, pwrite and pread until every byte is
 * moved, opens add O_NOFOLLOW, and Lasts decides whether fdatasync and a folder sync run. New text
 * is stored either by ReplaceRecord, which writes a fresh scratch file and renames it over the
 * record, or by RewriteRecord, which writes in place and then truncates.
 */
#include "storage/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "storage/Names.h"

namespace forumwright {
namespace {

// Moves `length` bytes in as many calls of `piece` as it takes, each
// given how many are done and answering as read() and write() do; false
// on an error, or on a file that ends (0) before them.
template <typename Piece>
bool Whole(std::size_t length, Piece piece) {
    for (std::size_t done = 0; done < length;) {
        // Passing done lets each call resume after a short read or write; a 0 fails, since done
        // would never grow and the loop would never end.
        ssize_t count = Retried([&] { return piece(done); });
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

Status Cannot(const char* what, const std::string& path) {
    return Status::SystemFailed(std::string("cannot ") + what + " " + path);
}

bool WriteAll(int descriptor, std::string_view bytes) {
    return Whole(bytes.size(), [&](std::size_t done) {
        return ::write(descriptor, bytes.data() + done, bytes.size() - done);
    });
}

bool WriteAllAt(int descriptor, std::string_view bytes, std::uint64_t offset) {
    return Whole(bytes.size(), [&](std::size_t done) {
        return ::pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset + done));
    });
}

bool ReadExactly(int descriptor, std::uint64_t offset, std::uint64_t length, std::string& bytes) {
    // Sized first so pread has room; on false, the tail past what was read is not the file's.
    bytes.resize(length);
    return Whole(bytes.size(), [&](std::size_t done) {
        return ::pread(descriptor, bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(offset + done));
    });
}

bool SyncFolder(const std::string& folder) {
    OpenFile directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory && ::fsync(directory.Get()) == 0;
}

Result<OpenFile> OpenRecord(const std::string& path, int flags, Lasts lasts, mode_t mode) {
    OpenFile file(
        Retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode); }));
    if (!file) return Cannot("open", path);
    struct stat status;
    if (lasts == Lasts::PowerCut) {
        if (::fstat(file.Get(), &status) != 0) return Cannot("open", path);
        // Only an empty file can be one this open just created, so the folder sync is paid then
        // and not on every open.
        if (status.st_size == 0 && !SyncFolder(FolderOf(path))) {
            return Cannot("sync the folder of", path);
        }
    }
    return file;
}

Status SyncRecord(int descriptor, Lasts lasts, const std::string& path) {
    if (lasts == Lasts::Kill || Retried([&] { return ::fdatasync(descriptor); }) == 0) {
        return Status::Ok();
    }
    return Cannot("sync", path);
}

Result<std::string> ReadRecord(const std::string& path, std::size_t limit) {
    OpenFile file(Retried(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW); }));
    struct stat opened;
    if (!file || ::fstat(file.Get(), &opened) != 0) return Cannot("read", path);
    if (!S_ISREG(opened.st_mode)) {
        errno = EINVAL;
        return Cannot("read", path);
    }
    std::string text;
    char buffer[64 * 1024];
    while (text.size() < limit) {
        // A limit of 0 skips the loop and gives an empty text; a limit of 70'000 reads 65536
        // bytes, then 4464.
        std::size_t wanted = std::min(sizeof buffer, limit - text.size());
        ssize_t count = Retried([&] { return ::read(file.Get(), buffer, wanted); });
        if (count < 0) return Cannot("read", path);
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

Status ReplaceRecord(const std::string& path, std::string_view text, Lasts lasts, mode_t mode) {
    std::string scratch = path + ".new";
    // Only the record's one writer writes here; a scratch file left by one
    // that was killed, or put there by anyone, is replaced.
    if (::unlink(scratch.c_str()) != 0 && errno != ENOENT) return Cannot("remove", scratch);
    // O_EXCL, right after the unlink, fails if something took the name meanwhile; Lasts::Kill
    // because lasts decides the sync below.
    Result<OpenFile> file = OpenRecord(scratch, O_WRONLY | O_CREAT | O_EXCL, Lasts::Kill, mode);
    if (!file.ok()) return Cannot("create", scratch);
    Status status = Status::Ok();
    if (!WriteAll(file->Get(), text)) {
        status = Cannot("write", path);
    } else if (status = SyncRecord(file->Get(), lasts, path); status.ok()) {
        // The file is closed through Release so its failure is seen and the destructor does not
        // close it again; rename then swaps in the whole new record at once.
        if (::close(file->Release()) != 0 || ::rename(scratch.c_str(), path.c_str()) != 0) {
            status = Cannot("replace", path);
        } else if (lasts == Lasts::PowerCut && !SyncFolder(FolderOf(path))) {
            return Cannot("sync the folder of", path);
        }
    }
    // The scratch file may still be there after a failed write, sync, close or rename.
    if (!status.ok()) ::unlink(scratch.c_str());
    return status;
}

Status RewriteRecord(const std::string& path, std::string_view text, Lasts lasts) {
    Result<OpenFile> file = OpenRecord(path, O_WRONLY | O_CREAT, lasts);
    if (!file.ok()) return file.status();
    if (!WriteAllAt(file->Get(), text, 0)) return Cannot("write", path);
    // Cuts what a longer old record left past the text: a 24-byte record rewritten as "short\n"
    // keeps 6.
    if (::ftruncate(file->Get(), static_cast<off_t>(text.size())) != 0) {
        return Cannot("write", path);
    }
    return SyncRecord(file->Get(), lasts, path);
}

}  // namespace forumwright
