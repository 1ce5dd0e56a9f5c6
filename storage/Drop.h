// The drop of the first entry of an entry file (File.h), the one operation
// that shortens a file another process may be appending to; its protocol is
// at the head of Drop.cpp.
#pragma once

#include <functional>
#include <string>

#include "storage/File.h"

namespace forumwright {

enum class DropResult {
    Dropped,        // the entry is gone, and nothing else
    NothingToDrop,  // the read saw nothing, or the file was replaced since
    Failed,         // the file could not be rewritten; it is as it was
};

// Removes from the file at `path` the entry that `seen` describes, keeping
// every line after it with its end made CR LF. An entry appended after the
// read is never removed: if the file was replaced since, or the read saw
// nothing, the file is left as it is. A missing file is created empty.
//
// The file is replaced in one atomic rename by a complete, durable copy made
// under the lock of FileLock.h, through a scratch file (ScratchFileName) in
// `scratchFolder`, or beside the file when `scratchFolder` cannot hold one or
// lies on another file system. A drop that cannot complete leaves the file
// exactly as it was and no scratch file behind.
DropResult DropFirstEntry(const std::string& path, const FirstEntry& seen,
                          const std::string& scratchFolder);

// Puts whole entries before every entry of the file at `path`, as one
// replacement made like DropFirstEntry's, under the same lock: `head` is
// told how many entries the file holds then (one per header) and gives the
// bytes to put first, entries as EntryBytes makes them; nothing is written
// when it gives none. A missing file is created. Failed
// ("PutBeforeEntries <path>: <strerror>", errno in error()) with the file
// as it was; EINVAL for a file that does not open with a header, whose
// first lines would join the last entry put before them.
Status PutBeforeEntries(const std::string& path,
                        const std::function<std::string(std::size_t held)>& head,
                        const std::string& scratchFolder);

}  // namespace forumwright
