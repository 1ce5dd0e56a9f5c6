// The folders and files that the fault tests work on, and the checks they
// share: what an entry file may hold after an operation that failed or was
// cut short, and which stray files a folder holds.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "storage/Declarations.h"
#include "tests/TestFiles.h"

namespace forumwright::testing {

// A program folder (inboxes, thread files) and a WorkDir (scratch files,
// the queue in "UVOC"), fresh for each test.
class FaultFolders {
  public:
    FaultFolders();

    const Declarations& Where() const { return places_; }
    const std::string& Program() const { return program_.Path(); }
    std::string Inbox() const { return program_ / "Agorant"; }
    std::string Queue() const;
    // The queue's folder, where the relay keeps its spool.
    std::string Uvoc() const { return work_ / "UVOC"; }
    std::string Thread(unsigned number) const;

    // What the relay has still to deliver: its spools in the order of their
    // serials, the one the mark names from the mark's offset (newer ones, or
    // all when the mark is damaged, whole; older ones not at all), then the
    // queue.
    std::string QueueLeft() const;

    // Removes the relay's spools and their mark.
    void RemoveSpools() const;

    // Paths of the files in both folders other than the inbox, the thread files, the
    // queue and "UVOC": what failed or killed operations left behind, and a
    // later drop (of another inbox) did not clean up.
    std::vector<std::string> StraysAfterADrop() const;

    // Removes every stray file, so that the next run starts clean.
    void RemoveStrays() const;

  private:
    std::vector<std::string> Strays() const;

    TempFolder program_;
    TempFolder work_;
    Declarations places_{work_.Path(), QueueFileIn(work_.Path()), program_.Path()};
};

// "" when the unstamped bytes of `path` are one of `allowed`; else a line
// naming the file and its bytes. A missing file reads as "(missing)".
std::string ExpectOneOf(const std::string& path, const std::vector<std::string>& allowed);

// "" when `names` is empty, else a line listing them.
std::string ExpectNone(const std::string& what, const std::vector<std::string>& names);

// A written entry with the stamp made "S", as Unstamped gives it.
std::string Entry(const std::string& text);

inline const std::string kMissing = "(missing)";

// The errors with which an inbox write may fail for a while, each with the
// cause the relay's log gives for it.
struct PassingFailure {
    int error;
    const char* cause;
};
inline constexpr PassingFailure kPassingFailures[] = {
    {ENOSPC, "no space left on device"},
    {EDQUOT, "disk quota exceeded"},
    {EIO, "input/output error"},
    {EROFS, "read-only file system"},
};

// The lines of a log, each without the time in front where it has one.
std::vector<std::string> LogLines(const std::string& log);

// The query entry of a thread "Tea", and an answer "Sure" to it, unstamped:
// the thread store's files before and after an answer.
inline const std::string kTeaQuery = Entry("Query: \r\nTea\r\n");
inline const std::string kSureAnswer = Entry("\r\nAnswer:\r\nSure");

}  // namespace forumwright::testing
