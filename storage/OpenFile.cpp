/*
 * Owns one descriptor: moves hand it on through Release(), which leaves -1 behind, and destruction
 * closes it.
 */
#include "storage/OpenFile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace forumwright {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        OpenFile old(std::exchange(descriptor_, other.Release()));
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) {
        // Keeps errno naming the call that failed before this close, as SyncFolder's callers read
        // it after this close.
        int saved = errno;
        ::close(descriptor_);
        errno = saved;
    }
}

int OpenFile::Release() { return std::exchange(descriptor_, -1); }

}  // namespace forumwright
