#include "console/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "storage/RecordFile.h"

namespace forumwright {
namespace {

[[noreturn]] void Fail(const Status& status) {
    throw std::system_error(status.error(), std::generic_category(), status.cause());
}

}  // namespace

StateFile::StateFile(std::string path, std::size_t size, OpenFile file)
    : path_(std::move(path)), size_(size), file_(std::move(file)) {}

Status StateFile::Open(const std::string& path, std::optional<StateFile>& file, std::size_t size,
                       mode_t mode) {
    Result<OpenFile> opened = OpenRecord(path, O_RDWR | O_CREAT, Lasts::PowerCut, mode);
    if (!opened.ok()) return opened.status();
    file = StateFile(path, size, std::move(*opened));
    return Status::Ok();
}

std::string StateFile::Read() const {
    std::string record(size_ + 1, '\0');
    ssize_t count = Retried([&] { return ::pread(file_.Get(), record.data(), record.size(), 0); });
    if (count < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path_);
    }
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
    if (!WriteAllAt(file_.Get(), record, 0)) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
    }
}

void StateFile::Sync() {
    if (Status synced = SyncRecord(file_.Get(), Lasts::PowerCut, path_); !synced.ok()) {
        Fail(synced);
    }
}

}  // namespace forumwright
