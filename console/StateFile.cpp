/*
 * Implements the fixed-size record. Open opens or creates the file for power-cut durability. Read
 * asks for one byte more than the record and cuts at the first NUL. Record checks the text, pads
 * it with NULs and writes it at offset 0. Sync makes it durable, and Write is Record followed by
 * Sync.
 */
#include "console/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/RecordFile.h"

namespace forumwright {

StateFile::StateFile(std::string path, std::size_t size, OpenFile file)
    : path_(std::move(path)), size_(size), file_(std::move(file)) {}

Result<StateFile> StateFile::Open(const std::string& path, std::size_t size, mode_t mode) {
    Result<OpenFile> opened = OpenRecord(path, O_RDWR | O_CREAT, Lasts::PowerCut, mode);
    if (!opened.ok()) return opened.status();
    return StateFile(path, size, std::move(*opened));
}

Result<std::string> StateFile::Read() const {
    // With size_ 34 and a 35-byte file, all 35 bytes come back; when there is no NUL, find gives
    // npos and substr keeps everything.
    std::string record(size_ + 1, '\0');
    ssize_t count = Retried([&] { return ::pread(file_.Get(), record.data(), record.size(), 0); });
    if (count < 0) return Cannot("read", path_);
    record.resize(static_cast<std::size_t>(count));
    return record.substr(0, record.find('\0'));
}

Status StateFile::Write(std::string_view text) {
    Status recorded = Record(text);
    // Sync runs only after the record was written; a failed Record returns its own cause unsynced.
    return recorded.ok() ? Sync() : recorded;
}

Status StateFile::Record(std::string_view text) {
    bool fits = text.size() < size_ || (text.size() == size_ && text.ends_with('\n'));
    if (!fits || text.find('\0') != std::string_view::npos) {
        return Status::Failed("state record does not fit: " + path_, EINVAL);
    }
    std::string record(text);
    record.resize(size_, '\0');
    if (!WriteAllAt(file_.Get(), record, 0)) return Cannot("write", path_);
    return Status::Ok();
}

Status StateFile::Sync() { return SyncRecord(file_.Get(), Lasts::PowerCut, path_); }

}  // namespace forumwright
