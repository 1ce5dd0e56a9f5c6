#include "storage/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
constexpr std::chrono::microseconds kLongestPause{4000};

bool Lock(int descriptor, int lockOperation) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + kLockPatience;
    for (std::chrono::microseconds pause{100};; pause = std::min(2 * pause, kLongestPause)) {
        if (::flock(descriptor, lockOperation | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || (lockOperation & LOCK_NB) != 0) {
            return false;
        }
        if (Clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
}

// Entry files are plain files. A pipe or a device under an inbox's name
// would block whoever reads or writes it, so it is refused; O_NONBLOCK keeps
// the open itself from waiting for the other end of a pipe.
bool IsPlainFile(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return false;
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

bool StillNamed(const std::string& path, int descriptor) {
    struct stat opened, named;
    if (::fstat(descriptor, &opened) != 0) return false;
    if (::stat(path.c_str(), &named) != 0) return false;
    return opened.st_nlink > 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        OpenFile old(std::exchange(descriptor_, other.Release()));
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) {
        int saved = errno;
        ::close(descriptor_);
        errno = saved;
    }
}

int OpenFile::Release() { return std::exchange(descriptor_, -1); }

OpenFile OpenLocked(const std::string& path, int flags, int lockOperation) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        OpenFile file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
        if (!file) return file;
        if (!IsPlainFile(file.Get())) return OpenFile();
        if (!Lock(file.Get(), lockOperation)) return OpenFile();
        if (StillNamed(path, file.Get())) return file;
    }
    errno = EAGAIN;
    return OpenFile();
}

}  // namespace forumwright
