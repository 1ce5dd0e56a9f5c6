// A few bytes of state that must survive kill -9 and a power cut: how far
// the relay has come in the stream and in its queue.
//
// The record is rewritten in place by one pwrite() of a fixed size at offset
// 0 followed by fdatasync(), never by a temporary file and a rename: a write
// of less than one disk sector lands whole or not at all, and costs one
// synced write instead of three. The file stays open for the life of the
// value, so each update costs no open() either.
#pragma once

#include <string>
#include <string_view>

#include "storage/FileLock.h"

namespace forumwright {

class StateFile {
  public:
    static constexpr std::size_t kRecordSize = 256;

    // Opens `path`, creating it with mode 0600 when it is missing. Throws
    // std::system_error when it cannot be opened.
    explicit StateFile(const std::string& path);

    // The text last written, without the padding; empty for a new file.
    // Throws std::system_error when the file cannot be read.
    std::string Read() const;

    // Replaces the record by `text` (fewer than kRecordSize bytes, no NUL)
    // and makes it durable before it returns. Throws std::system_error on
    // failure; the record is then either the old one or the new one.
    void Write(std::string_view text);

    // Replaces the record as Write() does without waiting for the disk: the
    // new record outlasts the process at once, a power cut only once Sync()
    // has returned.
    void Record(std::string_view text);
    // Makes the record last written durable. Throws std::system_error.
    void Sync();

  private:
    std::string path_;
    OpenFile file_;
};

}  // namespace forumwright
