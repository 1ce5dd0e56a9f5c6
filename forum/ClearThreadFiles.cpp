// The exit deletion. It runs find on the program folder, with the folder as
// an argument of its own and no shell between, so a folder name holding
// spaces, quotes, semicolons or a leading dash can only ever name that
// folder. The deleter is started through a middle process that leaves at
// once: init adopts it, nothing is left to reap, and the caller never waits
// for the deletion itself.
#include "forum/ClearThreadFiles.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// The names both deletions take, matched ignoring case.
constexpr char kThreadFilesPattern[] = "*.thread";

// The folder as find takes it: a path that starts with "/" or "./", so that
// no folder name can pass for an option or an expression.
std::string StartingPoint(const std::string& folder) {
    if (folder.empty()) return "/";
    return folder.front() == '/' ? folder : "./" + folder;
}

// Runs in the forked middle process: starts the deleter in a new session and
// leaves at once, so that init adopts the deleter and reaps it. A failure to
// start is written to `report`; a successful exec closes it unwritten.
[[noreturn]] void StartDeleter(char* const arguments[], int report) {
    setsid();
    pid_t deleter = fork();
    if (deleter == 0) {
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execvp(arguments[0], arguments);
    }
    if (deleter <= 0) {
        int error = errno;
        (void)!write(report, &error, sizeof error);
    }
    _exit(0);
}

// What the middle process wrote to `report`: nothing (0) when the deleter
// started, else the errno of its fork or exec; EIO when it cannot be read.
int Reported(int report) {
    int error = 0;
    ssize_t got = Retried([&] { return read(report, &error, sizeof error); });
    if (got == 0) return 0;
    return got == static_cast<ssize_t>(sizeof error) && error != 0 ? error : EIO;
}

}  // namespace

Status ClearThreadFiles(const std::string& programDir) {
    constexpr char kWhat[] = "cannot start the deletion of the thread files";
    std::string folder = StartingPoint(programDir);
    const char* arguments[] = {"find", folder.c_str(), "-maxdepth",         "1",       "-type",
                               "f",    "-iname",       kThreadFilesPattern, "-delete", nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Status::SystemFailed(kWhat);
    pid_t middle = fork();
    if (middle == 0) StartDeleter(const_cast<char* const*>(arguments), report[1]);
    int error = errno;  // of the fork, when it failed
    close(report[1]);
    if (middle > 0) {
        Retried([&] { return waitpid(middle, nullptr, 0); });
        error = Reported(report[0]);
    }
    close(report[0]);
    return error == 0 ? Status::Ok() : Status::SystemFailed(kWhat, error);
}

void RemoveThreadFiles(const std::string& programDir) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator file(programDir.empty() ? "/" : programDir, error), end;
         !error && file != end; file.increment(error)) {
        std::string name = file->path().filename().string();
        std::error_code ignored;
        if (fnmatch(kThreadFilesPattern, name.c_str(), FNM_CASEFOLD) == 0 &&
            file->symlink_status(ignored).type() == fs::file_type::regular) {
            fs::remove(file->path(), ignored);
        }
    }
}

}  // namespace forumwright
