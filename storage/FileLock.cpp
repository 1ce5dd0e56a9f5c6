#include "storage/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace forumwright {
namespace {

// A drop that replaces the file between our open and our lock makes us
// start again; this many replacements in a row means something is wrong.
constexpr int kMaxAttempts = 1000;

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
        OpenFile file(::open(path.c_str(), flags | O_CLOEXEC, 0666));
        if (!file) return file;
        int locked;
        do {
            locked = ::flock(file.Get(), lockOperation);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) return OpenFile();
        if (StillNamed(path, file.Get())) return file;
    }
    errno = EAGAIN;
    return OpenFile();
}

}  // namespace forumwright
