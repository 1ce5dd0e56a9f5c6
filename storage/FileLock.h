// The lock that keeps appenders and the drop of an entry file apart.
//
// Every writer of an entry file takes an exclusive flock() on the file's own
// descriptor: AppendEntry while it appends, DropFirstEntry while it copies
// the rest of the file and renames the copy over it. A reader takes a shared
// one, unless what it reads is closed by a later header (ReadFirstEntry in
// File.h says why that needs none). flock() rather than fcntl() locks,
// because any close() of the same file in the process silently drops an
// fcntl() lock.
//
// A lock on a descriptor does not survive the rename that replaces the file:
// whoever waited for it would then hold a lock on the old, unlinked file. So
// once the lock is granted, OpenLocked checks that the path still names the
// file it locked (same device and inode, link count not 0) and otherwise
// starts again on the file that the path names now. No lock file is needed,
// and nothing but the entry files themselves lies in the folders.
//
// A holder lets go by closing its descriptor, and a waiter wakes on that
// close (inotify), so the lock passes on at once rather than at the next
// poll; a holder that unlocks without closing is still seen, a few
// milliseconds later.
//
// Any process that appends to an inbox or to the queue must follow this, or
// its entry may land in a file that is being replaced.
#pragma once

#include <sys/file.h>
#include <sys/stat.h>

#include <string>

#include "storage/OpenFile.h"

namespace forumwright {

// Opens `path` with `flags` (O_CLOEXEC and O_NOFOLLOW are added: a link in
// the file's place is refused with ELOOP; mode 0666 when O_CREAT creates
// it), locks it with `lockOperation` (LOCK_SH or LOCK_EX) and makes
// sure the path still names the locked file; `opened`, unless null, then
// holds its status as of the lock. Closing the descriptor releases the
// lock. Anything but a plain file is refused (EISDIR, EINVAL), so that a
// pipe under an inbox's name cannot block. A holder that does not let go is
// waited for a few seconds at most, or not at all when `lockOperation` has
// LOCK_NB. On failure the result is empty and errno says why (EWOULDBLOCK
// when the lock was not granted in time).
OpenFile OpenLocked(const std::string& path, int flags, int lockOperation,
                    struct stat* opened = nullptr);

// Takes a flock() on the folder itself, without waiting: LOCK_EX so that
// one process alone works in it, LOCK_SH to show that it is in use. The
// system releases it when the descriptor closes, however the process ends,
// so a crash never leaves the folder locked, and no lock file lies in the
// folder. On failure the result is empty and errno says why: EWOULDBLOCK
// when another process holds a lock that excludes this one.
OpenFile LockFolder(const std::string& folder, int lockOperation = LOCK_EX);

}  // namespace forumwright
