#include "console/StateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace forumwright {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// Makes a new name in `path`'s folder durable.
void SyncFolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    OpenFile handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle || ::fsync(handle.Get()) != 0) Fail("cannot sync the folder of", path);
}

}  // namespace

StateFile::StateFile(const std::string& path)
    : path_(path),
      file_(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (file_) {
        SyncFolderOf(path_);
        return;
    }
    if (errno == EEXIST) file_ = OpenFile(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!file_) Fail("cannot open", path_);
}

std::string StateFile::Read() const {
    std::string record(kRecordSize, '\0');
    ssize_t count;
    do {
        count = ::pread(file_.Get(), record.data(), record.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count < 0) Fail("cannot read", path_);
    record.resize(static_cast<std::size_t>(count));
    return record.substr(0, record.find('\0'));
}

void StateFile::Write(std::string_view text) {
    Record(text);
    Sync();
}

void StateFile::Record(std::string_view text) {
    if (text.size() >= kRecordSize || text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("state record does not fit: " + path_);
    }
    std::string record(text);
    record.resize(kRecordSize, '\0');
    ssize_t count;
    do {
        count = ::pwrite(file_.Get(), record.data(), record.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(record.size())) {
        if (count >= 0) errno = EIO;
        Fail("cannot write", path_);
    }
}

void StateFile::Sync() {
    if (::fdatasync(file_.Get()) != 0) Fail("cannot sync", path_);
}

}  // namespace forumwright
