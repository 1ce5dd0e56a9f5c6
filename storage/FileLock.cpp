#include "storage/FileLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace forumwright {
namespace {

// A drop that replaces the file between our open and our lock makes us
// start again; this many replacements in a row means something is wrong.
constexpr int kMaxAttempts = 1000;

// A holder that hangs (a stopped console, say) must not freeze the window
// that waits for it: past this the lock fails, and the caller skips or
// reports the operation. Any honest holder is done far sooner; dropping a
// 100 MB inbox takes well under a second.
constexpr std::chrono::seconds kLockPatience{5};
// Holders let go by closing the file, and the wait wakes on that close. The
// close is reported a moment before the lock is released, so a wake that
// finds the lock still held looks again soon, then less and less often; the
// longest pause also bounds the wait for a holder that unlocks without
// closing, or for a waiter without inotify.
constexpr std::chrono::microseconds kFirstPause{50};
constexpr std::chrono::microseconds kLongestPause{20000};

using Clock = std::chrono::steady_clock;

// Watches the file open as `descriptor` (not whatever its path names by
// now) for a close by anyone; empty where inotify cannot be had.
OpenFile WatchCloses(int descriptor) {
    OpenFile closes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (closes && ::inotify_add_watch(closes.Get(), self.c_str(), IN_CLOSE) < 0) {
        return OpenFile();
    }
    return closes;
}

// Sleeps until a close of the watched file or for `pause`, whichever comes
// first; true when a close came.
bool AwaitClose(const OpenFile& closes, std::chrono::microseconds pause) {
    if (!closes) {
        std::this_thread::sleep_for(pause);
        return false;
    }
    struct pollfd waiting = {closes.Get(), POLLIN, 0};
    struct timespec limit = {0, static_cast<long>(pause.count()) * 1000};
    if (::ppoll(&waiting, 1, &limit, nullptr) <= 0) return false;
    char events[4096];
    while (::read(closes.Get(), events, sizeof events) > 0) {
    }
    return true;
}

bool TryLock(int descriptor, int lockOperation, bool& failed) {
    if (::flock(descriptor, lockOperation | LOCK_NB) == 0) return true;
    failed = errno != EWOULDBLOCK && errno != EINTR;
    return false;
}

bool Lock(int descriptor, int lockOperation) {
    bool failed = false;
    if (TryLock(descriptor, lockOperation, failed)) return true;
    if (failed || (lockOperation & LOCK_NB) != 0) return false;
    Clock::time_point deadline = Clock::now() + kLockPatience;
    OpenFile closes = WatchCloses(descriptor);
    std::chrono::microseconds pause = kFirstPause;
    // A close between the first try and the watch would go unseen: try again
    // before the first wait.
    while (!TryLock(descriptor, lockOperation, failed)) {
        if (failed) return false;
        Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::chrono::microseconds wait =
            std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(left));
        pause = AwaitClose(closes, wait) ? kFirstPause : std::min(2 * pause, kLongestPause);
    }
    return true;
}

// Entry files are plain files. A pipe or a device under an inbox's name
// would block whoever reads or writes it, so it is refused; O_NONBLOCK keeps
// the open itself from waiting for the other end of a pipe.
bool IsPlainFile(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

bool StillNamed(const std::string& path, const struct stat& opened) {
    struct stat named;
    return ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

OpenFile OpenLocked(const std::string& path, int flags, int lockOperation, struct stat* opened) {
    struct stat status;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        OpenFile file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666));
        if (!file) return file;
        if (!Lock(file.Get(), lockOperation) || ::fstat(file.Get(), &status) != 0 ||
            !IsPlainFile(status)) {
            return OpenFile();
        }
        if (StillNamed(path, status)) {
            if (opened != nullptr) *opened = status;
            return file;
        }
    }
    errno = EAGAIN;
    return OpenFile();
}

OpenFile LockFolder(const std::string& folder, int lockOperation) {
    OpenFile lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock && ::flock(lock.Get(), lockOperation | LOCK_NB) != 0) {
        int error = errno;
        lock = OpenFile();
        errno = error;
    }
    return lock;
}

}  // namespace forumwright
