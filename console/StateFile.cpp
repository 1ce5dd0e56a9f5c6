#include "console/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "storage/File.h"

namespace forumwright {
namespace {

// A signal that interrupts a call is answered by the call made again; a
// burst without end ends in the error, so that nothing waits for ever.
constexpr int kMaxInterruptions = 100;

template <typename Call>
auto Retried(Call call) {
    auto result = call();
    for (int again = 0; result < 0 && errno == EINTR && again < kMaxInterruptions; ++again) {
        result = call();
    }
    return result;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

}  // namespace

StateFile::StateFile(std::string path, std::size_t size, OpenFile file)
    : path_(std::move(path)), size_(size), file_(std::move(file)) {}

Status StateFile::Open(const std::string& path, std::optional<StateFile>& file, std::size_t size,
                       mode_t mode) {
    auto failed = [&](const std::string& what) {
        return Status::Failed(what + " " + path + ": " + std::strerror(errno));
    };
    OpenFile opened(Retried(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode); }));
    struct stat status;
    if (!opened || ::fstat(opened.Get(), &status) != 0) return failed("cannot open");
    // Empty: made just now, or by a run that ended before the name was
    // made durable.
    if (status.st_size == 0 && !SyncFolder(FolderOf(path))) {
        return failed("cannot sync the folder of");
    }
    file = StateFile(path, size, std::move(opened));
    return Status::Ok();
}

std::string StateFile::Read() const {
    std::string record(size_ + 1, '\0');
    ssize_t count = Retried([&] { return ::pread(file_.Get(), record.data(), record.size(), 0); });
    if (count < 0) Fail("cannot read", path_);
    record.resize(static_cast<std::size_t>(count));
    return record.substr(0, record.find('\0'));
}

void StateFile::Write(std::string_view text) {
    Record(text);
    Sync();
}

void StateFile::Record(std::string_view text) {
    bool fits = text.size() < size_ || (text.size() == size_ && text.ends_with('\n'));
    if (!fits || text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("state record does not fit: " + path_);
    }
    std::string record(text);
    record.resize(size_, '\0');
    ssize_t count = Retried([&] { return ::pwrite(file_.Get(), record.data(), record.size(), 0); });
    if (count != static_cast<ssize_t>(record.size())) {
        if (count >= 0) errno = EIO;
        Fail("cannot write", path_);
    }
}

void StateFile::Sync() {
    if (Retried([&] { return ::fdatasync(file_.Get()); }) != 0) Fail("cannot sync", path_);
}

}  // namespace forumwright
