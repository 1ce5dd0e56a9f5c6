/*
 * Runs test bodies in forked children and provides the sandboxing steps a child can take on
 * itself. ChildProcess owns the child's pid until Wait or Kill reaps it; after that pid_ is -1, so
 * the destructor does nothing. FolderHolder and RunInChild are built on ChildProcess. RunInChild
 * passes the child's report back through a pipe and its kind through the exit status, and reads
 * the pipe only after the child has ended. The mount, user and fill helpers are meant to run
 * inside a child, and those that need privilege throw ChildSkipped when the machine refuses.
 */
#include "tests/ChildProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "storage/FileLock.h"
#include "tests/TestFiles.h"

namespace forumwright::testing {
namespace {

// The exit status by which a child says it was skipped; RunInChild turns it into outcome.skipped.
constexpr int kSkippedStatus = 77;
// A child's report travels through a pipe that the parent reads only after
// the child has ended, so it must fit in the pipe.
constexpr std::size_t kMaxReport = 4096;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// In the child, any exception from the body becomes status 1, and _exit ends the process. The
// child therefore never returns into the test's code or runs the parent's atexit handlers.
ChildProcess::ChildProcess(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(ErrnoText("fork"));
    if (pid_ == 0) {
        int status = 0;
        try {
            body();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
}

ChildProcess::~ChildProcess() { Kill(); }

// Polls with WNOHANG about once a millisecond instead of blocking, so that the limit can be
// enforced. Past the deadline the child is killed and reaped, and -1 is returned.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status;
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return status;
        }
        // EINTR only retries. Any other error gives -1 without killing the child, and pid_ keeps
        // its value for the destructor.
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is reaped, retrying only on EINTR, so no zombie process is
    // left behind.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

FolderHolder::FolderHolder(const std::string& folder)
    : child_([&folder] {
          // When the lock is taken, the child waits in pause until it is killed. When it is not,
          // the child exits with status 0 and the parent's wait below runs out.
          OpenFile held = LockFolder(folder);
          if (held) ::pause();
      }) {
    // The parent takes the child as holding the lock once its own shared attempt fails with
    // EWOULDBLOCK, checked by WaitUntil for up to 10 seconds.
    bool held =
        WaitUntil([&folder] { return !LockFolder(folder, LOCK_SH) && errno == EWOULDBLOCK; },
                  std::chrono::seconds(10));
    if (!held) throw std::runtime_error("the child did not take the lock of " + folder);
}

ChildOutcome RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe"));
    ChildProcess child([&] {
        ::close(ends[0]);
        std::string report;
        int status = 0;
        try {
            report = body();
            status = report.empty() ? 0 : 1;
        } catch (const ChildSkipped& skipped) {
            report = skipped.what();
            status = kSkippedStatus;
        } catch (const std::exception& error) {
            report = std::string("threw: ") + error.what();
            status = 1;
        }
        // Cut to kMaxReport so that the whole report fits in the pipe, because the parent reads
        // only after the child has ended.
        report.resize(std::min(report.size(), kMaxReport));
        if (::write(ends[1], report.data(), report.size()) < 0) status = 1;
        ::_exit(status);
    });
    ::close(ends[1]);
    // The parent closed its copy of the write end before waiting, so once the child has ended the
    // read below returns what was written, or end of file, instead of blocking.
    int status = child.Wait(limit);
    std::vector<char> buffer(kMaxReport);
    ssize_t count = ::read(ends[0], buffer.data(), buffer.size());
    ::close(ends[0]);
    ChildOutcome outcome;
    outcome.message.assign(buffer.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
    // Wait gives -1 both on a timeout and when waitpid fails, and both are reported as a run past
    // the time limit, replacing any text the child wrote.
    if (status == -1) {
        outcome.message = "the child ran past its time limit";
    } else if (!WIFEXITED(status)) {
        outcome.message = "the child died of signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == kSkippedStatus) {
        outcome.skipped = true;
    } else if (WEXITSTATUS(status) != 0 && outcome.message.empty()) {
        outcome.message = "the child failed without a word";
    }
    return outcome;
}

void EnterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) throw ChildSkipped(ErrnoText("unshare(CLONE_NEWNS)"));
    // Mounts are made private recursively; otherwise mounts made in the new namespace could still
    // propagate to shared mounts outside it.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw ChildSkipped(ErrnoText("making / private"));
    }
}

void MountTmpfs(const std::string& folder, std::size_t bytes, bool readOnly) {
    std::string options = "size=" + std::to_string(bytes);
    unsigned long flags = readOnly ? MS_RDONLY : 0;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        throw ChildSkipped(ErrnoText("mounting a tmpfs on " + folder));
    }
}

// MNT_DETACH unmounts lazily, so a file system still in use is detached anyway; the result is
// ignored.
Unmount::~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }

void BindMount(const std::string& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw ChildSkipped(ErrnoText("bind-mounting " + source));
    }
}

void BecomeNobody() {
    // The group is set before the user, because after giving up the root user id the process could
    // no longer change its group.
    if (::geteuid() != 0) return;
    if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        throw ChildSkipped(ErrnoText("becoming user " + std::to_string(kNobody)));
    }
}

long long IoCount(const std::string& name) {
    // The file is read as pairs of a field name, colon included, and a number, so `name` must
    // carry the colon. -1 is also given when the file cannot be opened.
    std::ifstream io("/proc/self/io");
    std::string field;
    long long value;
    while (io >> field >> value) {
        if (field == name) return value;
    }
    return -1;
}

void FillFileSystem(const std::string& folder) {
    std::string path = folder + "/filler";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error(ErrnoText("creating " + path));
    std::vector<char> block(4096, 'f');
    // Block writes end at the first write that fails or writes nothing, whatever the error.
    while (::write(file, block.data(), block.size()) > 0) {
    }
    // The last pages may still take a few bytes at a time.
    while (::write(file, block.data(), 1) > 0) {
    }
    ::close(file);
}

}  // namespace forumwright::testing
