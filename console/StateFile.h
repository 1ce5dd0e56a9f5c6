// A few bytes of state that must survive kill -9 and a power cut: how far
// the relay has come in the stream, in its queue and in its spools.
//
// The record is rewritten in place by one pwrite() of a fixed size at offset
// 0 followed by fdatasync(), never by a temporary file and a rename: a write
// of less than one disk sector lands whole or not at all, and costs one
// synced write instead of three. The file stays open for the life of the
// value, so each update costs no open() either. A text shorter than the
// record is padded with NULs; one that fills it whole must end a line, so
// that a reader can tell a whole record from a torn one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "storage/OpenFile.h"
#include "storage/Status.h"

namespace forumwright {

class StateFile {
  public:
    static constexpr std::size_t kRecordSize = 256;

    // Opens `path` as a record of `size` bytes, creating it with `mode` when
    // it is missing; a new or empty file's name is made durable. Failed,
    // with the cause, when it cannot be opened.
    static Result<StateFile> Open(const std::string& path, std::size_t size = kRecordSize,
                                  mode_t mode = 0600);

    // The text last written, without the padding; empty for a new file. A
    // file longer than the record shows one byte more than the record, so
    // that it tells as no record this code wrote. Failed when the file
    // cannot be read.
    Result<std::string> Read() const;

    // Replaces the record by `text` (no NUL; shorter than the record, or as
    // long as it and ending in a newline) and makes it durable before it
    // returns. Failed, with the cause, when it cannot be written or synced
    // (the record is then either the old one or the new one) or when `text`
    // does not fit (the record is as it was).
    Status Write(std::string_view text);

    // Replaces the record as Write() does without waiting for the disk: the
    // new record outlasts the process at once, a power cut only once Sync()
    // has returned.
    Status Record(std::string_view text);
    // Makes the record last written durable.
    Status Sync();

  private:
    StateFile(std::string path, std::size_t size, OpenFile file);

    std::string path_;
    std::size_t size_;
    OpenFile file_;
};

}  // namespace forumwright
