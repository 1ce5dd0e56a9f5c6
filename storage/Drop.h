// The drop of the first entry of an entry file (File.h), the one operation
// that shortens a file another process may be appending to; its protocol is
// at the head of Drop.cpp.
#pragma once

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

}  // namespace forumwright
