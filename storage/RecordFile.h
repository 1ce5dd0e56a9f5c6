// The small durable records of the relay and the program (the spool's mark,
// the kept entry's record, the history's record, the relay's state for the
// program): one owner for how they are opened, written, synced and read,
// each record a format of its own on top of it.
//
// Every record is opened with O_NOFOLLOW, so a link in its place is refused
// and nothing it points at is read or written. A call interrupted by a
// signal is made again, through Retried, the one loop for EINTR.
//
// One rule for when to sync, by what the record must outlast: a record that
// must survive a power cut (Lasts::PowerCut) has its data synced before the
// write returns, and its folder once a name is given or taken; one that need
// only outlast its process (Lasts::Kill, which keeps what reached the page
// cache) is never synced and costs no wait for the disk.
//
// The byte-level calls (WriteAll, WriteAllAt, ReadExactly, SyncFolder) are
// the system-call layer and answer as the calls they wrap do: false, with
// errno saying why. The record-level calls give a Status or a Result, whose
// error() is that errno.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "storage/OpenFile.h"
#include "storage/Status.h"

namespace forumwright {

enum class Lasts {
    Kill,      // outlasts the process; a power cut may undo it
    PowerCut,  // synced before the write returns
};

// A signal that interrupts a call is answered by the call made again; a
// burst without end ends in the error, so that nothing waits for ever.
inline constexpr int kMaxInterruptions = 100;

// Makes `call`, which answers as a system call does (negative with errno
// on failure), again while it is interrupted.
template <typename Call>
auto Retried(Call call) {
    auto result = call();
    for (int again = 0; result < 0 && errno == EINTR && again < kMaxInterruptions; ++again) {
        result = call();
    }
    return result;
}

// Writes all of `bytes` at the file's position, in as many write() calls
// as it takes.
bool WriteAll(int descriptor, std::string_view bytes);

// Writes all of `bytes` from byte `offset` on, with pwrite().
bool WriteAllAt(int descriptor, std::string_view bytes, std::uint64_t offset);

// Reads `length` bytes from `offset` into `bytes`; false on a read error or
// a file that ends before them.
bool ReadExactly(int descriptor, std::uint64_t offset, std::uint64_t length, std::string& bytes);

// "cannot <what> <path>: <the system's words for errno>", carrying errno:
// how a record's failed system call is told.
Status Cannot(const char* what, const std::string& path);

// Makes the names just given or taken away in `folder` durable.
bool SyncFolder(const std::string& folder);

// Opens the record at `path` with `flags` (O_CLOEXEC and O_NOFOLLOW added;
// created with `mode` under O_CREAT). Under Lasts::PowerCut a record found
// empty (made just now, or by a run that ended before its name was made
// durable) has its name made durable.
Result<OpenFile> OpenRecord(const std::string& path, int flags, Lasts lasts, mode_t mode = 0600);

// Makes what was written to the open record durable under Lasts::PowerCut;
// does nothing under Lasts::Kill.
Status SyncRecord(int descriptor, Lasts lasts, const std::string& path);

// The bytes of the plain file at `path`, at most `limit` of them. A missing
// file, a link or anything but a plain file (read without blocking) is a
// failure, with errno ENOENT, ELOOP or EINVAL in error().
Result<std::string> ReadRecord(const std::string& path,
                               std::size_t limit = std::numeric_limits<std::size_t>::max());

// Replaces the record at `path` by `text` in one rename, through the
// scratch file `path` + ".new", made afresh with `mode` (whatever held that
// name, a link included, goes first). A crash leaves the old record or the
// new one, whole; the scratch file goes on failure.
Status ReplaceRecord(const std::string& path, std::string_view text, Lasts lasts,
                     mode_t mode = 0600);

// Rewrites the record at `path` in place, created when missing, and then
// cuts it to the length of `text`; never emptied first, so a kill between
// the two leaves the new text with old bytes behind it, which the format
// must tell apart.
Status RewriteRecord(const std::string& path, std::string_view text, Lasts lasts);

}  // namespace forumwright
