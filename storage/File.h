// Entry files: the one format shared by the console queue, the forum inboxes
// and the thread files.
//
// A file is lines of 8-bit text. A line ends at CR LF or at a CR alone; an LF
// without a CR before it is an ordinary character, and the last line may lack
// its end. A line whose first three characters are "---" is an entry header.
// An entry is a header and the lines after it up to the next header; the
// first entry of a file is everything before its second header.
//
// Every operation opens, uses and closes its files within the one call.
// AppendEntry and ReadAll report failure in a Status whose cause names the
// call, the file and the system's words, with every file they opened closed
// again. ReadFirstEntry and DropFirstEntry
// never throw: a step that fails is skipped, and the file is left as it was.
// The locking that lets the console append while the program drops is
// described in FileLock.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Status.h"

namespace forumwright {

// True when `line` begins with "---". The rest of the line is not looked at.
bool IsEntryHeader(std::string_view line);

// The stamp of a header: hundredths of a second since local midnight, in
// upper-case hexadecimal without leading zeros ("0", "FF", "83D5FF").
std::string EntryStamp(unsigned long hundredths);

// The local time of day in hundredths of a second, rounded to the nearest.
unsigned long HundredthsSinceMidnight();

// Appends "--- Entry " + stamp + CR LF + text + CR LF to the file at `path`,
// creating a missing file (never a folder), and makes it durable. On failure
// the file is truncated back to its former length, so that no half entry
// stays to merge with the next one, and the Status says why
// ("AppendEntry <path>: <strerror>", with errno in error()).
Status AppendEntry(const std::string& path, std::string_view text);

// The bytes AppendEntry writes for `text` when the time is `hundredths`.
std::string EntryBytes(std::string_view text, unsigned long hundredths);

// Where an append began: the file it locked, and that file's size then.
struct AppendStart {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// Appends `bytes`, whole entries as EntryBytes makes them, as AppendEntry
// appends one: under the lock, in one write and one sync, truncated back
// and failed on failure. `before`, unless empty, is told where the append
// begins, under the lock and before any byte is written; a Status from it
// that is not ok() ends the append with the file as it was, and is returned.
Status AppendBytes(const std::string& path, std::string_view bytes,
                   const std::function<Status(const AppendStart&)>& before = {});

enum class Landed { Yes, No, Unknown };

// Whether an append of `bytes` that began at `start` is in the file at
// `path`, for a writer that was killed, or failed, before it knew. Yes when
// the file ends with those bytes, or, once the program's drop has taken
// entries from the front (which also makes line ends CR LF), with the same
// bytes less whole entries at their front. The answer holds only where no
// earlier entry of the file can equal the last entries of `bytes`, stamps
// included. A part of the bytes that a kill cut short, at the end of the
// file the append began on, is truncated away, and the answer is No.
// Unknown, errno saying why, when the file could not be read or repaired.
Landed AppendLanded(const std::string& path, const AppendStart& start, std::string_view bytes);

// What ReadFirstEntry saw, so that DropFirstEntry removes exactly that.
struct FirstEntry {
    // Every line before the second header except the first header, each
    // followed by CR LF. A missing, unreadable or empty file gives one CR LF;
    // a file holding only a header gives the empty text.
    std::string text;
    // How many bytes of the file the text came from: up to the second header,
    // or to the end of the file when there was none.
    std::uint64_t length = 0;
    // The file that was read; both 0 when none could be read.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // The same bytes of the same file: a read that found again an entry
    // whose drop failed.
    bool operator==(const FirstEntry&) const = default;
};

// Reads the first entry of the file at `path`, and nothing past its second
// header, so it costs the same on a huge inbox as on a small one. An entry
// that the next header closes is read without the lock of FileLock.h: the
// bytes before a header are whole, since appends only add after them and a
// drop replaces the file rather than change it. An entry that ends the file,
// which an append may still be writing, is read again under the lock.
FirstEntry ReadFirstEntry(const std::string& path);

enum class DropResult {
    Dropped,        // the entry is gone, and nothing else
    NothingToDrop,  // the read saw nothing, or the file was replaced since
    Failed,         // the file could not be rewritten; it is as it was
};

// One entry of an open file: its text, as ReadFirstEntry gives it, and the
// number of bytes it takes in the file (0 at the end of the file).
struct EntryAt {
    std::string text;
    std::uint64_t length = 0;
    // The next header closes it; false when it runs to the end of the file.
    bool closed = false;
};

// Reads the entry of the plain file `descriptor` that starts at byte
// `offset`, a start of the file or of a header line, by the rule of
// ReadFirstEntry: at the end of the file the text is empty and the length
// 0. The descriptor's position is neither used nor moved. Fails on a read
// error.
Result<EntryAt> ReadEntryAt(int descriptor, std::uint64_t offset);

// The entries that follow one another from byte `offset` on, as
// ReadEntryAt reads each, in one pass: up to `count` of them, and no more
// once their texts hold `bytes`; fewer at the end of the file. Fails on a
// read error.
Result<std::vector<EntryAt>> ReadEntriesAt(int descriptor, std::uint64_t offset, std::size_t count,
                                           std::size_t bytes);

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

// The whole file with every line end made CR LF and a CR LF after the last
// line; the empty file gives the empty text. Failed ("ReadAll <path>:
// <strerror>") when the file cannot be opened or read.
Result<std::string> ReadAll(const std::string& path);

// The folder part of `path`: "." when it names none, "/" for the root.
std::string FolderOf(const std::string& path);

// Removes one trailing CR LF, then the spaces (code 32 only) at both ends.
std::string TidyText(std::string_view text);

}  // namespace forumwright
